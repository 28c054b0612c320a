/*
 * Turns one decoded TIFF row of chunky samples into pixels of the bitmap, plus optional 8-bit
 * alpha. Setup must run first: it keeps a pointer to the image, sorts the photometric
 * interpretation into a kind, and picks the output format, the alpha sample and the bilevel and
 * gray adjustments. Convert first tries ConvertFast, which copies or lightly rewrites 1-bit and
 * 8-bit rows directly. Otherwise Unpack scales every sample to 16 bits into samples_, keeping
 * stored values in raw_ for palette and Lab. ConvertGeneric then writes each kind from those
 * buffers; scratch_ holds bytes for the shared colour-space row conversions.
 */
#include "codecs/tiff/tiff_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageio/byteorder.h"
#include "imageio/colorconv.h"

namespace lumora {

namespace {

// A 16-bit level as 8 bits, rounded (exact for levels made from 8 bits).
inline uint8_t To8(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32895) >> 16); }

// Rounds to the nearest integer, then clamps to 0..255: -3.4 gives 0, 255.6 rounds to 256 and is
// clamped to 255.
inline uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Rebuilds the IEEE binary32 bit pattern from a binary16 one: the sign moves from bit 15 to bit
// 31, the exponent is rebiased from 15 to 127, and the 10 mantissa bits shift up by 13.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise it
      // Starts one step above the rebiased minimum and shifts until the implicit bit 0x400
      // appears, losing one exponent step per shift: mantissa 1 needs 10 shifts, giving exponent
      // 103, i.e. 2^-24.
      exponent = 127 - 15 + 1;
      while (!(mantissa & 0x400)) {
        mantissa <<= 1;
        --exponent;
      }
      bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
    }
  } else if (exponent == 31) {
    // Infinity and NaN keep an all-ones exponent; a NaN payload carries over.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Reads the `index`-th sample of `bits` bits (most significant bit first)
// from a row; for 16, 24 and 32 bits in the file's byte order.
inline uint32_t SampleAt(const uint8_t* row, size_t index, uint16_t bits, bool bigEndian) {
  switch (bits) {
    case 8: return row[index];
    case 16: return bigEndian ? ReadBE16(row + 2 * index) : ReadLE16(row + 2 * index);
    case 32: return bigEndian ? ReadBE32(row + 4 * index) : ReadLE32(row + 4 * index);
    case 24: {
      const uint8_t* p = row + 3 * index;
      return bigEndian ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                       : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    default: {
      // Packed samples are read bit by bit, most significant first: a 4-bit sample at index 3
      // starts at bit 12, the high nibble of byte 1.
      const uint64_t bit = uint64_t{index} * bits;
      uint32_t v = 0;
      for (uint16_t b = 0; b < bits; ++b) {
        const uint64_t at = bit + b;
        v = (v << 1) | ((row[at >> 3] >> (7 - (at & 7))) & 1u);
      }
      return v;
    }
  }
}

}  // namespace

// Must precede every Convert, since all later methods read image_ and the fields set here.
bool TTiffPixelConverter::Setup(const TTiffImage& image, bool native, bool wantAlpha, std::string& why) {
  image_ = &image;
  const uint16_t spp = image.SamplesPerPixel;
  const uint16_t bits = image.BitsPerSample;
  alphaSample_ = -1;
  associatedAlpha_ = false;
  switch (image.Photometric) {
    case ptWhiteIsZero:
    case ptBlackIsZero:
    case ptMask:
      kind_ = TKind::Gray;
      colorSamples_ = 1;
      break;
    case ptRGB:
      // RGB with fewer than three samples is shown as gray from its first sample.
      kind_ = spp >= 3 ? TKind::RGB : TKind::Gray;
      colorSamples_ = spp >= 3 ? 3 : 1;
      break;
    case ptPalette:
      if (image.ColorMap.empty() || image.SampleFormat == sfFloat || bits > 16) {
        why = "palette image without a colour map";
        return false;
      }
      kind_ = TKind::Palette;
      colorSamples_ = 1;
      break;
    case ptSeparated:
      kind_ = TKind::CMYK;
      // Fewer than four samples leave the missing inks at zero ink when the row is converted.
      colorSamples_ = std::min<int>(spp, 4);
      break;
    case ptYCbCr:
      if (spp < 3 || bits != 8) {
        why = "YCbCr data other than 8-bit unsupported";
        return false;
      }
      kind_ = TKind::YCbCr;
      colorSamples_ = 3;
      break;
    case ptCIELab:
    case ptICCLab:
    case ptITULab:
      if (spp < 3 || (bits != 8 && bits != 16)) {
        why = "Lab data other than 8 or 16-bit colour unsupported";
        return false;
      }
      kind_ = TKind::Lab;
      colorSamples_ = 3;
      break;
    default:
      why = "photometric interpretation unsupported";
      return false;
  }
  // Only a single 1-bit integer sample becomes Bilevel; 1-bit gray with extra samples goes through
  // the Gray path.
  if (kind_ == TKind::Gray && bits == 1 && spp == 1 && image.SampleFormat != sfFloat) kind_ = TKind::Bilevel;
  whiteIsZero_ = image.Photometric == ptWhiteIsZero;

  // Alpha: the first sample past the colour, whatever ExtraSamples says of
  // it (unspecified or missing too), as ImageMagick takes it.
  if (spp > colorSamples_) {
    // The alpha index is the first sample after the colour, e.g. 3 for RGB with four samples.
    alphaSample_ = colorSamples_;
    associatedAlpha_ = !image.ExtraSamples.empty() && image.ExtraSamples[0] == esAssociatedAlpha;
  }
  // With alpha off, the colour lambda also stops dividing premultiplied colours, since it checks
  // alphaSample_.
  if (!wantAlpha) alphaSample_ = -1;

  switch (kind_) {
    case TKind::Bilevel: format_ = pf1g; break;
    case TKind::Gray: format_ = !native ? pf24RGB : bits > 8 ? pf16g : pf8g; break;
    case TKind::Palette: format_ = native && bits <= 8 ? pf8p : pf24RGB; break;
    case TKind::RGB: format_ = native && bits > 8 ? pfRGB48 : pf24RGB; break;
    case TKind::CMYK: format_ = native && spp >= 4 ? pfCMYK : pf24RGB; break;
    default: format_ = pf24RGB; break;
  }
  // Bilevel data keep black and white as stored: 1 is white for
  // black-is-zero; fax decoders always deliver 1 as white, which the
  // black-is-zero interpretation then turns round, as libtiff does.
  const bool ccitt = image.Compression >= 2 && image.Compression <= 4;
  // Uncompressed black-is-zero data keep their bits; CCITT black-is-zero data are flipped, as are
  // uncompressed white-is-zero data.
  invertBilevel_ = ccitt ? !whiteIsZero_ : whiteIsZero_;
  // Only 16-bit gray with this Software prefix is shifted; Normalize then turns 4095 into 65520.
  grayShift_ = kind_ == TKind::Gray && bits == 16 && image.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 0;
  return true;
}

// Scales a stored sample to 0..65535 by its bit depth. For example, 8-bit 200 becomes 51400, and
// 4-bit 7 becomes (458745 + 7) / 15 = 30583. Depths above 16 use 64-bit arithmetic so that raw *
// 65535 does not overflow.
uint16_t TTiffPixelConverter::Normalize(uint32_t raw) const {
  // Signed samples are shown by their bits, as libtiff and ImageMagick
  // show them; ImageMagick alone moves 16-bit gray ones up by half the
  // range, which we follow so that the same file looks the same.
  const uint16_t bits = image_->BitsPerSample;
  // Flipping the top bit maps -32768..32767 onto 0..65535, so a stored 0 becomes 32768.
  if (image_->SampleFormat == sfSigned && bits == 16 && kind_ == TKind::Gray) raw ^= 0x8000;
  if (bits == 16) return static_cast<uint16_t>(grayShift_ ? std::min<uint32_t>(raw << grayShift_, 65535) : raw);
  if (bits == 8) return static_cast<uint16_t>(raw * 257);
  if (bits < 16) {
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint16_t>((raw * 65535u + max / 2) / max);
  }
  const uint64_t max = (uint64_t{1} << bits) - 1;
  return static_cast<uint16_t>((uint64_t{raw} * 65535u + max / 2) / max);
}

// Fills samples_ with count * SamplesPerPixel normalised values. Palette and Lab also keep the
// stored values in raw_, because indexes and Lab bytes must not be rescaled.
void TTiffPixelConverter::Unpack(const uint8_t* src, uint32_t count) {
  const TTiffImage& image = *image_;
  const size_t total = size_t{count} * image.SamplesPerPixel;
  const bool keepRaw = kind_ == TKind::Palette || kind_ == TKind::Lab;
  if (keepRaw) {
    raw_.resize(total);
    for (size_t i = 0; i < total; ++i) raw_[i] = SampleAt(src, i, image.BitsPerSample, image.BigEndian);
  }
  samples_.resize(total);
  if (image.SampleFormat == sfFloat) {
    const double low = image.MinSampleValue;
    // A missing or inverted range falls back to a span of 1, so floats are then read as
    // low..low+1.
    const double span = image.MaxSampleValue > low ? image.MaxSampleValue - low : 1.0;
    for (size_t i = 0; i < total; ++i) {
      double f = 0;
      switch (image.BitsPerSample) {
        case 16: f = HalfToFloat(static_cast<uint16_t>(SampleAt(src, i, 16, image.BigEndian))); break;
        case 32: {
          const uint32_t bits = SampleAt(src, i, 32, image.BigEndian);
          float v;
          std::memcpy(&v, &bits, 4);
          f = v;
          break;
        }
        case 64: {
          const uint64_t bits = image.BigEndian ? ReadBE64(src + 8 * i) : ReadLE64(src + 8 * i);
          std::memcpy(&f, &bits, 8);
          break;
        }
        default: break;  // 24-bit floats: left black
      }
      // NaN becomes 0. With low 0 and span 1, 0.5 gives lround(32767.5) = 32768.
      const double level = std::isnan(f) ? 0.0 : std::clamp((f - low) / span, 0.0, 1.0);
      samples_[i] = static_cast<uint16_t>(std::lround(level * 65535.0));
    }
    return;
  }
  for (size_t i = 0; i < total; ++i)
    samples_[i] = Normalize(keepRaw ? raw_[i] : SampleAt(src, i, image.BitsPerSample, image.BigEndian));
}

// Returns true only when it has written the pixels itself. Bilevel rows are always handled here,
// which is why ConvertGeneric skips them.
bool TTiffPixelConverter::ConvertFast(const uint8_t* src, uint32_t count, uint8_t* dst, uint32_t x) {
  const TTiffImage& image = *image_;
  if (kind_ == TKind::Bilevel) {
    // At an unaligned x, each bit is merged into dst on its own so neighbouring pixels survive: x
    // 3 with i 0 sets mask 0x10 of byte 0.
    if (x % 8 != 0) {
      for (uint32_t i = 0; i < count; ++i) {
        const bool white = ((src[i >> 3] >> (7 - (i & 7))) & 1) != invertBilevel_;
        const uint32_t at = x + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (at & 7));
        dst[at >> 3] = white ? (dst[at >> 3] | mask) : (dst[at >> 3] & ~mask);
      }
      return true;
    }
    // Whole bytes, rounded up: 10 pixels copy 2 bytes.
    const size_t bytes = (size_t{count} + 7) / 8;
    uint8_t* out = dst + x / 8;
    if (invertBilevel_)
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~src[i]);
    else
      std::memcpy(out, src, bytes);
    return true;
  }
  // Alpha, float, shifted gray and signed 16-bit data need per-sample work, so they take the
  // generic path.
  if (alphaSample_ >= 0 || image.SampleFormat == sfFloat || grayShift_ ||
      (image.SampleFormat == sfSigned && image.BitsPerSample == 16))
    return false;
  if (image.BitsPerSample == 8) {
    const uint16_t spp = image.SamplesPerPixel;
    // Byte RGB only needs reordering into the bitmap's BGR.
    if (kind_ == TKind::RGB && spp == 3 && format_ == pf24RGB) {
      ConvertRow(src, clRGB, dst + size_t{x} * 3, count, clBGR);
      return true;
    }
    if (kind_ == TKind::Gray && spp == 1) {
      if (format_ == pf8g) {
        uint8_t* out = dst + x;
        if (whiteIsZero_)
          for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(255 - src[i]);
        else
          std::memcpy(out, src, count);
      } else {
        uint8_t* out = dst + size_t{x} * 3;
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t g = whiteIsZero_ ? static_cast<uint8_t>(255 - src[i]) : src[i];
          out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = g;
        }
      }
      return true;
    }
    // Indexes go to the bitmap unchanged; Setup chose pf8p only for native data of at most 8 bits.
    if (kind_ == TKind::Palette && spp == 1 && format_ == pf8p) {
      std::memcpy(dst + x, src, count);
      return true;
    }
  }
  return false;
}

// Unpack must run before ConvertGeneric, which reads samples_ and raw_.
void TTiffPixelConverter::Convert(const uint8_t* src, uint32_t count, uint8_t* dst, uint32_t x, uint8_t* alpha) {
  if (ConvertFast(src, count, dst, x)) return;
  Unpack(src, count);
  ConvertGeneric(count, dst, x, alpha);
}

// Reads the buffers filled by the last Unpack, stepping SamplesPerPixel per pixel.
void TTiffPixelConverter::ConvertGeneric(uint32_t count, uint8_t* dst, uint32_t x, uint8_t* alpha) {
  const TTiffImage& image = *image_;
  const size_t spp = image.SamplesPerPixel;
  const uint16_t* s = samples_.data();

  if (alpha && alphaSample_ >= 0)
    for (uint32_t i = 0; i < count; ++i) alpha[x + i] = To8(s[i * spp + alphaSample_]);
  // Associated (premultiplied) alpha: the colours are divided by it again.
  auto colour = [&](uint32_t i, int c) -> uint32_t {
    const uint32_t v = s[i * spp + c];
    if (!associatedAlpha_ || alphaSample_ < 0) return v;
    const uint32_t a = s[i * spp + alphaSample_];
    // Divides a premultiplied colour by alpha, rounding and capping at 65535: v 16384 with a 32768
    // gives 32768; alpha 0 gives 0.
    return a == 0 ? 0 : std::min<uint32_t>(65535, (v * 65535 + a / 2) / a);
  };

  switch (kind_) {
    case TKind::Bilevel:
      break;  // ConvertFast handled it
    case TKind::Gray:
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t g = colour(i, 0);
        // The inversion is done at 16 bits, before narrowing, for every gray output format.
        if (whiteIsZero_) g = 65535 - g;
        switch (format_) {
          case pf8g: dst[x + i] = To8(g); break;
          case pf16g: WriteLE16(dst + 2 * (size_t{x} + i), static_cast<uint16_t>(g)); break;
          default: {
            uint8_t* p = dst + 3 * (size_t{x} + i);
            p[0] = p[1] = p[2] = To8(g);
          }
        }
      }
      break;
    case TKind::Palette: {
      const std::vector<TLmRGBTriple>& map = image.ColorMap;
      for (uint32_t i = 0; i < count; ++i) {
        // The index is the pixel's first stored sample; out-of-range indexes get a
        // value-initialised triple.
        const uint32_t index = raw_[i * spp];
        if (format_ == pf8p) {
          dst[x + i] = static_cast<uint8_t>(index);
          continue;
        }
        const TLmRGBTriple c = index < map.size() ? map[index] : TLmRGBTriple{};
        uint8_t* p = dst + 3 * (size_t{x} + i);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
      break;
    }
    case TKind::RGB:
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = colour(i, 0), g = colour(i, 1), b = colour(i, 2);
        if (format_ == pfRGB48) {
          uint8_t* p = dst + 6 * (size_t{x} + i);
          WriteLE16(p, static_cast<uint16_t>(r));
          WriteLE16(p + 2, static_cast<uint16_t>(g));
          WriteLE16(p + 4, static_cast<uint16_t>(b));
        } else {
          uint8_t* p = dst + 3 * (size_t{x} + i);
          p[0] = To8(b), p[1] = To8(g), p[2] = To8(r);
        }
      }
      break;
    case TKind::CMYK: {
      // pfCMYK holds 255 - ink; RGB goes through the I/O layer's CMYK
      // conversion from those bytes.
      uint8_t* out = format_ == pfCMYK ? dst + 4 * size_t{x} : nullptr;
      if (!out) {
        scratch_.resize(size_t{count} * 4);
        out = scratch_.data();
      }
      for (uint32_t i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c)
          out[4 * i + c] = c < colorSamples_ ? static_cast<uint8_t>(255 - To8(s[i * spp + c])) : 255;
      if (format_ != pfCMYK) ConvertRow(out, clCMYK, dst + 3 * size_t{x}, count, clBGR);
      break;
    }
    case TKind::YCbCr: {
      // TIFF 6.0: the reference black and white set each component's range,
      // the luma coefficients turn the result into red, green and blue.
      const auto& rb = image.ReferenceBlackWhite;
      const double lr = image.YCbCrCoefficients[0], lg = image.YCbCrCoefficients[1],
                   lb = image.YCbCrCoefficients[2];
      // Each component's black and white levels set its scale: with 0, 255, 128, 255, 128, 255 the
      // scales are 1, 1 and 1, and chroma becomes sample - 128.
      const double yScale = rb[1] != rb[0] ? 255.0 / (rb[1] - rb[0]) : 1.0;
      const double cbScale = rb[3] != rb[2] ? 127.0 / (rb[3] - rb[2]) : 1.0;
      const double crScale = rb[5] != rb[4] ? 127.0 / (rb[5] - rb[4]) : 1.0;
      for (uint32_t i = 0; i < count; ++i) {
        const double y = (To8(s[i * spp]) - rb[0]) * yScale;
        const double cb = (To8(s[i * spp + 1]) - rb[2]) * cbScale;
        const double cr = (To8(s[i * spp + 2]) - rb[4]) * crScale;
        // Red and blue come from the luma coefficients, and green from Y = lr R + lg G + lb B
        // solved for G; with lr 0.299, y 100 and cr 50, red is 170.1.
        const double r = y + cr * (2 - 2 * lr);
        const double b = y + cb * (2 - 2 * lb);
        const double g = lg != 0 ? (y - lb * b - lr * r) / lg : y;
        uint8_t* p = dst + 3 * (size_t{x} + i);
        p[0] = Clamp8(b), p[1] = Clamp8(g), p[2] = Clamp8(r);
      }
      break;
    }
    case TKind::Lab: {
      // The pfCIELab bytes: L scaled to 0..255, a and b signed.
      scratch_.resize(size_t{count} * 3);
      // 16-bit Lab keeps only the high byte of each value.
      const bool wide = image.BitsPerSample == 16;
      const bool offsetAB = image.Photometric != ptCIELab;  // ICC and ITU Lab store a and b with an offset
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t l = raw_[i * spp], a = raw_[i * spp + 1], b = raw_[i * spp + 2];
        if (wide) l >>= 8, a >>= 8, b >>= 8;
        // Flipping the top bit turns offset-encoded a and b into signed bytes: 128 becomes 0 and 0
        // becomes -128.
        if (offsetAB) a ^= 0x80, b ^= 0x80;
        scratch_[3 * i] = static_cast<uint8_t>(l);
        scratch_[3 * i + 1] = static_cast<uint8_t>(a);
        scratch_[3 * i + 2] = static_cast<uint8_t>(b);
      }
      ConvertRow(scratch_.data(), clCIELab, dst + 3 * size_t{x}, count, clBGR);
      break;
    }
  }
}

}  // namespace lumora
