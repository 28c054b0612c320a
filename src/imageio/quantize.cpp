/*
 * Builds a palette of at most 256 colours for an image and maps colours to palette indices. The
 * TLmQuantizer constructor chooses one method, in this order: the image's own palette for pf8p, a
 * grey ramp for grey or empty images, the exact colours when no more are present than asked for,
 * box splitting below 128 colours, and the NeuQuant network otherwise. Index then answers through
 * the chosen method. TColorRows feeds 24-bit rows to every scan. The bilevel functions turn images
 * of one or two colours into 1-bit images with the darker colour as bit 0.
 */
#include "imageio/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imageio/byteorder.h"
#include "imageio/colorconv.h"

namespace lumora {

// Uses the sum of absolute channel differences, so the largest distance is 765. Ties keep the
// lower index, and a count of 0 answers 0.
int NearestPaletteEntry(TLmRGBTriple color, const TLmRGBTriple* palette, int count) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const TLmRGBTriple& p = palette[i];
    int d = std::abs(p.r - color.r) + std::abs(p.g - color.g) + std::abs(p.b - color.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

namespace {

bool IsColorImageFormat(TLmPixelFormat f) {
  return f == pf24RGB || f == pf32RGB || f == pfRGB48 || f == pfCMYK || f == pfCIELab;
}

// Reads an image's rows as 24-bit colour, converting when the format is not
// pf24RGB, and remembers the last row so that samplers that stay on a row
// do not fetch it again.
class TColorRows {
 public:
  // The conversion buffer is allocated only for formats that need conversion: width * 3 bytes.
  explicit TColorRows(const TLmBitmap& image)
      : image_(image), direct_(image.PixelFormat() == pf24RGB), buffer_(direct_ ? 0 : image.Width() * 3u) {}

  const TLmRGBTriple* Row(int y) {
    // Direct rows are fetched on every call, and converted rows only when y changes. A converted
    // row's pointer stays valid only until Row converts another row.
    if (y != row_ || direct_) {
      const uint8_t* src = image_.ScanLine(y);
      if (direct_) {
        current_ = reinterpret_cast<const TLmRGBTriple*>(src);
      } else {
        PixelRowToBGR(image_.PixelFormat(), src, buffer_.data(), image_.Width(), image_.Palette(),
                      image_.PaletteLength());
        current_ = reinterpret_cast<const TLmRGBTriple*>(buffer_.data());
      }
      row_ = y;
    }
    return current_;
  }

 private:
  const TLmBitmap& image_;
  bool direct_;
  std::vector<uint8_t> buffer_;
  const TLmRGBTriple* current_ = nullptr;  // not owned: the image's row or buffer_
  int row_ = -1;
};

// A palette image counts as grey when every palette entry is grey, without looking at pixels.
// RGB48 compares the three 16-bit little-endian samples. Other colour formats are judged after
// conversion to 24-bit. Any remaining format counts as grey.
bool ImageIsGray(const TLmBitmap& image) {
  const int w = image.Width(), h = image.Height();
  switch (image.PixelFormat()) {
    case pf8p:
      for (int i = 0; i < image.PaletteLength(); ++i) {
        TLmRGBTriple c = image.GetPaletteColor(i);
        if (c.r != c.g || c.g != c.b) return false;
      }
      return true;
    case pfRGB48:
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = image.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 6)
          if (ReadLE16(p) != ReadLE16(p + 2) || ReadLE16(p + 2) != ReadLE16(p + 4)) return false;
      }
      return true;
    case pf24RGB:
    case pf32RGB:
    case pfCMYK:
    case pfCIELab: {
      TColorRows rows(image);
      for (int y = 0; y < h; ++y) {
        const TLmRGBTriple* p = rows.Row(y);
        for (int x = 0; x < w; ++x)
          if (p[x].r != p[x].g || p[x].g != p[x].b) return false;
      }
      return true;
    }
    default: return true;
  }
}

// 0 marks an empty slot in the exact table. The added 1 keeps a colour whose ToColor is 0 from
// reading as empty.
uint32_t ColorKey(TLmRGBTriple c) { return c.ToColor() + 1; }

constexpr size_t kExactSlots = 1024;  // power of two, over twice the 257 colours it may hold

// Open addressing with linear probing. Returns the slot holding key, or the first empty slot on
// its probe path. The table never fills, so probing always ends.
size_t ExactSlot(const std::vector<uint32_t>& keys, uint32_t key) {
  size_t slot = (key * 2654435761u) & (kExactSlots - 1);
  while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
  return slot;
}

// Rounding to nearest with ties to even, as the reduction methods define it.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

// Example: 150000 pixels give (148000 * 13 / 148000) + 2 = 15, and exactly 2000 give 2. From about
// 315000 pixels the factor stays at 30.
int NeuQuantSamplingFactor(int64_t pixels) {
  if (pixels < 2000) return 1;
  return std::clamp(RoundEven((static_cast<double>(pixels) - 2000) * 13 / 148000 + 2), 1, 30);
}

// ---- Box splitting ------------------------------------------------------------

class TLmQuantizer::TBoxSplitter {
 public:
  // Counts pixels in a 32 x 32 x 32 histogram of the top five bits of each channel. Starting from
  // one box over the whole cube, it splits the box with the highest score until there are n boxes
  // or none has a positive score. Each cell is then mapped to its box, and each box's mean becomes
  // a palette entry.
  TBoxSplitter(const TLmBitmap& image, int n, TLmRGBTriple* palette) : hist_(32768, 0) {
    const int w = image.Width(), h = image.Height();
    TColorRows rows(image);
    for (int y = 0; y < h; ++y) {
      const TLmRGBTriple* p = rows.Row(y);
      for (int x = 0; x < w; ++x) ++hist_[Cell(p[x].r >> 3, p[x].g >> 3, p[x].b >> 3)];
    }
    totalPixels_ = static_cast<double>(w) * h;

    TBox first;
    for (int c = 0; c < 3; ++c) {
      first.low[c] = 0;
      first.high[c] = 32;
    }
    Recount(first, false);
    boxes_.push_back(first);

    while (static_cast<int>(boxes_.size()) < n) {
      int chosen = -1;
      double best = 0;
      for (size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i].score > best) {
          best = boxes_[i].score;
          chosen = static_cast<int>(i);
        }
      // Boxes that could not be cut have score 0 and are never chosen, so the loop ends even below
      // n.
      if (chosen < 0) break;
      Split(static_cast<size_t>(chosen));
    }

    // Cells trimmed out of every box, which hold no pixels, keep box 0. Box indices fit uint8_t
    // because n stays below 128 here.
    cellBox_.fill(0);
    for (size_t i = 0; i < boxes_.size(); ++i) {
      const TBox& b = boxes_[i];
      for (int r = b.low[0]; r < b.high[0]; ++r)
        for (int g = b.low[1]; g < b.high[1]; ++g)
          for (int bl = b.low[2]; bl < b.high[2]; ++bl) cellBox_[Cell(r, g, bl)] = static_cast<uint8_t>(i);
      // Levels are five-bit, so a mean of 12.5 rounds to 12 and gives 96; the largest value is 31
      // * 8 = 248.
      palette[i] = TLmRGBTriple::FromRGB(static_cast<uint8_t>(RoundEven(b.mean[0]) * 8),
                                         static_cast<uint8_t>(RoundEven(b.mean[1]) * 8),
                                         static_cast<uint8_t>(RoundEven(b.mean[2]) * 8));
    }
  }

  int Index(TLmRGBTriple c) const { return cellBox_[Cell(c.r >> 3, c.g >> 3, c.b >> 3)]; }
  int Count() const { return static_cast<int>(boxes_.size()); }

 private:
  // The result given to a channel that cannot be cut.
  static constexpr double kFailedCut = 17523.6;

  struct TBox {
    int low[3] = {0, 0, 0}, high[3] = {0, 0, 0};  // [low, high) per channel: red, green, blue
    uint64_t w = 0;
    uint64_t marginal[3][32] = {};
    double mean[3] = {0, 0, 0};
    double score = 0;
  };

  static int Cell(int r, int g, int b) { return (r << 10) | (g << 5) | b; }

  // Marginal histograms, count, optional shrinking to the occupied levels,
  // means and score of a box from the cell histogram.
  void Recount(TBox& box, bool shrink) const {
    // Rebuilds the box's per-channel marginals and weight from the cells it covers.
    std::memset(box.marginal, 0, sizeof box.marginal);
    box.w = 0;
    for (int r = box.low[0]; r < box.high[0]; ++r)
      for (int g = box.low[1]; g < box.high[1]; ++g)
        for (int b = box.low[2]; b < box.high[2]; ++b) {
          uint32_t count = hist_[Cell(r, g, b)];
          if (!count) continue;
          box.marginal[0][r] += count;
          box.marginal[1][g] += count;
          box.marginal[2][b] += count;
          box.w += count;
        }
    // An empty box keeps the means and score copied from its parent; TryCut rejects such parts.
    if (box.w == 0) return;
    if (shrink) {
      for (int c = 0; c < 3; ++c) {
        int lo = box.low[c], hi = box.high[c];
        while (lo < hi && box.marginal[c][lo] == 0) ++lo;
        while (hi > lo && box.marginal[c][hi - 1] == 0) --hi;
        box.low[c] = lo;
        box.high[c] = hi;
      }
    }
    double score = 0;
    const double w = static_cast<double>(box.w);
    for (int c = 0; c < 3; ++c) {
      double sum = 0, squares = 0;
      for (int l = box.low[c]; l < box.high[c]; ++l) {
        double count = static_cast<double>(box.marginal[c][l]);
        sum += l * count;
        squares += static_cast<double>(l) * l * count;
      }
      box.mean[c] = sum / w;
      // squares - mean² * w equals the sum of (level - mean)² * count. The score is the box's
      // summed squared deviation over all channels, relative to the whole image.
      score += squares - box.mean[c] * box.mean[c] * w;
    }
    box.score = score / totalPixels_;
  }

  // Tries a cut of `box` on channel `c`; fills the two parts and answers the
  // sum of their scores, or kFailedCut.
  double TryCut(const TBox& box, int c, TBox& lower, TBox& upper) const {
    // Candidate cuts lie between the midpoint of low and mean and the midpoint of mean and high.
    // Example: low 0, high 32 and mean 10 give levels 5 through 21. A channel one level wide
    // cannot be cut.
    const int low = box.low[c], high = box.high[c];
    if (high - low <= 1) return kFailedCut;
    const double mean = box.mean[c];
    const double w = static_cast<double>(box.w);
    const int first = RoundEven((low + mean) / 2), last = RoundEven((mean + high) / 2);
    uint64_t below = 0;
    for (int l = low; l < first; ++l) below += box.marginal[c][l];
    double count = static_cast<double>(below), moment = 0, bestValue = -1;
    int bestK = -1;
    for (int k = first; k <= last && k < high; ++k) {
      const double atK = static_cast<double>(box.marginal[c][k]);
      count += atK;
      // Once every pixel is at or below k, the upper part would be empty, so later levels cannot
      // help.
      if (count == w) break;
      moment += atK * k / w;
      const double value = count / (w - count) * (mean - moment) * (mean - moment);
      if (value > bestValue) {
        bestValue = value;
        bestK = k;
      }
    }
    if (bestK < 0) return kFailedCut;
    lower = box;
    upper = box;
    // The cut falls after bestK. Both parts are shrunk to their occupied levels and rescored.
    lower.high[c] = bestK + 1;
    upper.low[c] = bestK + 1;
    Recount(lower, true);
    Recount(upper, true);
    if (lower.w == 0 || upper.w == 0) return kFailedCut;
    return lower.score + upper.score;
  }

  // Tries all three channels and keeps the cut whose parts have the lowest summed score. The lower
  // part replaces the box in place and the upper part is appended. With no valid cut, score 0
  // retires the box.
  void Split(size_t index) {
    TBox parts[3][2];
    double results[3];
    int chosen = -1;
    for (int c = 0; c < 3; ++c) {
      results[c] = TryCut(boxes_[index], c, parts[c][0], parts[c][1]);
      if (results[c] < kFailedCut && (chosen < 0 || results[c] < results[chosen])) chosen = c;
    }
    if (chosen < 0) {
      boxes_[index].score = 0;
      return;
    }
    boxes_[index] = parts[chosen][0];
    boxes_.push_back(parts[chosen][1]);
  }

  std::vector<uint32_t> hist_;           // 32 x 32 x 32 cells, red major
  std::array<uint8_t, 32768> cellBox_;   // box of each cell
  std::vector<TBox> boxes_;
  double totalPixels_ = 1;
};

// ---- NeuQuant ------------------------------------------------------------------
//
// NeuQuant neural-net colour quantization (Anthony Dekker, 1994) with its
// published constants; the network has n neurons instead of a fixed 256.

class TLmQuantizer::TNeuralNet {
 public:
  // Runs Init, Learn and Unbias, writes the palette from the neurons in their original order, and
  // only then sorts them with BuildIndex. Slot 3 keeps each neuron's original index, so Search
  // answers palette positions.
  TNeuralNet(const TLmBitmap& image, int n, TLmRGBTriple* palette) : n_(n), network_(static_cast<size_t>(n)) {
    const int64_t pixels = static_cast<int64_t>(image.Width()) * image.Height();
    samplingFactor_ = NeuQuantSamplingFactor(pixels);
    Init();
    Learn(image, pixels);
    Unbias();
    for (int i = 0; i < n_; ++i)
      palette[i] = TLmRGBTriple::FromRGB(static_cast<uint8_t>(network_[i][2]), static_cast<uint8_t>(network_[i][1]),
                                         static_cast<uint8_t>(network_[i][0]));
    BuildIndex();
  }

  // Writers ask for every pixel and photos repeat their colours: answers are
  // remembered in a direct-mapped table keyed by the whole colour, so a hit
  // gives exactly what the search would.
  int Index(TLmRGBTriple c) const {
    // The high 16 bits of the product pick the slot. A new colour overwrites whatever the slot
    // held, and a key of colour + 1 never matches an empty slot.
    const uint32_t key = c.ToColor() + 1;
    const size_t slot = (key * 2654435761u) >> (32 - kCacheBits);
    if (cacheKeys_[slot] == key) return cacheValues_[slot];
    const int index = Search(c);
    cacheKeys_[slot] = key;
    cacheValues_[slot] = static_cast<uint8_t>(index);
    return index;
  }

 private:
  static constexpr int kCacheBits = 16;

  // NeuQuant's search: neurons sorted by green, Manhattan distance.
  int Search(TLmRGBTriple c) const {
    const int b = c.b, g = c.g, r = c.r;
    // 1000 exceeds the largest distance, 765, so the first neuron considered becomes best.
    int bestDistance = 1000, best = -1;
    // Walks outwards from the neuron nearest in green, both ways at once;
    // a direction ends once its green distance alone is no better.
    auto consider = [&](const auto& p, int greenDistance) {
      if (greenDistance >= bestDistance) return false;
      int dist = std::abs(greenDistance) + std::abs(p[0] - b);
      // Red is added only while the partial sum still beats the best. best takes p[3], the
      // neuron's palette position.
      if (dist < bestDistance) {
        dist += std::abs(p[2] - r);
        if (dist < bestDistance) {
          bestDistance = dist;
          best = p[3];
        }
      }
      return true;
    };
    int i = netIndex_[g], j = i - 1;
    while (i < n_ || j >= 0) {
      if (i < n_) i = consider(network_[i], network_[i][1] - g) ? i + 1 : n_;
      if (j >= 0) j = consider(network_[j], g - network_[j][1]) ? j - 1 : -1;
    }
    return std::max(best, 0);
  }

  static constexpr int kCycles = 100;
  static constexpr int kNetBiasShift = 4;  // colour components kept with 4 extra bits
  static constexpr int kIntBiasShift = 16;
  static constexpr int kIntBias = 1 << kIntBiasShift;
  static constexpr int kGammaShift = 10;
  static constexpr int kBetaShift = 10;
  static constexpr int kBeta = kIntBias >> kBetaShift;
  static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
  static constexpr int kRadiusBiasShift = 6;
  static constexpr int kRadiusBias = 1 << kRadiusBiasShift;
  static constexpr int kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10;
  static constexpr int kInitAlpha = 1 << kAlphaBiasShift;
  static constexpr int kRadBiasShift = 8;
  static constexpr int kRadBias = 1 << kRadBiasShift;
  static constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);
  static constexpr int kPrimes[4] = {499, 491, 487, 503};

  void Init() {
    freq_.assign(static_cast<size_t>(n_), kIntBias / n_);
    bias_.assign(static_cast<size_t>(n_), 0);
    for (int i = 0; i < n_; ++i) {
      // Neurons start spread along the grey diagonal in 12-bit fixed point. Example: n 256 and i
      // 128 give 2048, which is 128 after unbiasing.
      int v = (i << (kNetBiasShift + 8)) / n_;
      network_[i] = {v, v, v, 0};
    }
  }

  // Runs once per learning step over every neuron, which makes it nearly all
  // of the learning's time: the loop works on plain pointers.
  int Contest(int b, int g, int r) {
    // Finds both the plain nearest neuron and the nearest after subtracting its bias. Each
    // neuron's frequency then decays by 1/1024, with its bias raised to match. The plain winner
    // gains frequency and loses bias, so often-winning neurons lose later biased contests. The
    // biased winner is returned and moved.
    int bestDistance = 0x7FFFFFFF, bestBiasDistance = 0x7FFFFFFF, bestPos = 0, bestBiasPos = 0;
    const std::array<int, 4>* net = network_.data();
    int* freq = freq_.data();
    int* bias = bias_.data();
    for (int i = 0; i < n_; ++i) {
      const int* p = net[i].data();
      const int dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
      if (dist < bestDistance) {
        bestDistance = dist;
        bestPos = i;
      }
      const int biasDist = dist - (bias[i] >> (kIntBiasShift - kNetBiasShift));
      if (biasDist < bestBiasDistance) {
        bestBiasDistance = biasDist;
        bestBiasPos = i;
      }
      const int betaFreq = freq[i] >> kBetaShift;
      freq[i] -= betaFreq;
      bias[i] += betaFreq << kGammaShift;
    }
    freq[bestPos] += kBeta;
    bias[bestPos] -= kBetaGamma;
    return bestBiasPos;
  }

  void AlterSingle(int alpha, int i, int b, int g, int r) {
    auto& p = network_[i];
    // Example: alpha starts at kInitAlpha, so the first sample moves the chosen neuron fully onto
    // it; later, smaller alphas move it part way.
    p[0] -= alpha * (p[0] - b) / kInitAlpha;
    p[1] -= alpha * (p[1] - g) / kInitAlpha;
    p[2] -= alpha * (p[2] - r) / kInitAlpha;
  }

  void AlterNeighbours(int rad, int i, int b, int g, int r) {
    // Neighbours are by index, not colour. lo and hi are exclusive bounds clamped to the network.
    // q is the distance from i, which picks the pull strength from radPower_.
    int lo = std::max(i - rad, -1), hi = std::min(i + rad, n_);
    int j = i + 1, k = i - 1, q = 0;
    while (j < hi || k > lo) {
      const int a = radPower_[static_cast<size_t>(++q)];
      if (j < hi) {
        auto& p = network_[j++];
        // The product of pull and difference is kept in 64 bits before dividing.
        p[0] -= static_cast<int>(static_cast<int64_t>(a) * (p[0] - b) / kAlphaRadBias);
        p[1] -= static_cast<int>(static_cast<int64_t>(a) * (p[1] - g) / kAlphaRadBias);
        p[2] -= static_cast<int>(static_cast<int64_t>(a) * (p[2] - r) / kAlphaRadBias);
      }
      if (k > lo) {
        auto& p = network_[k--];
        p[0] -= static_cast<int>(static_cast<int64_t>(a) * (p[0] - b) / kAlphaRadBias);
        p[1] -= static_cast<int>(static_cast<int64_t>(a) * (p[1] - g) / kAlphaRadBias);
        p[2] -= static_cast<int>(static_cast<int64_t>(a) * (p[2] - r) / kAlphaRadBias);
      }
    }
  }

  // The pull falls quadratically with distance. Example: rad 4 and alpha 1024 give entry 1 = 1024
  // * (15 * 256 / 16) = 245760, about 0.94 of a full move. The vector keeps at least two entries.
  void SetRadPower(int rad, int alpha) {
    radPower_.assign(static_cast<size_t>(std::max(rad, 1)) + 1, 0);
    for (int i = 0; i < rad; ++i)
      radPower_[static_cast<size_t>(i)] =
          static_cast<int>(static_cast<int64_t>(alpha) * (((rad * rad - i * i) * kRadBias) / (rad * rad)));
  }

  void Learn(const TLmBitmap& image, int64_t pixels) {
    const int width = image.Width();
    // Example: sampling factor 1 gives alphaDec 30 and factor 30 gives 39. The initial radius
    // covers n / 8 neurons, so 256 neurons start with rad 32.
    const int alphaDec = 30 + (samplingFactor_ - 1) / 3;
    const int64_t samplePixels = pixels / samplingFactor_;
    const int64_t delta = std::max<int64_t>(samplePixels / kCycles, 1);
    int alpha = kInitAlpha;
    int radius = (n_ >> 3) * kRadiusBias;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    SetRadPower(rad, alpha);

    // A prime that does not divide 3 * pixels does not divide pixels either. Stepping by it modulo
    // pixels therefore visits every pixel before repeating. 503 is used unchecked when the other
    // three all divide.
    int step = kPrimes[3];
    for (int i = 0; i < 3; ++i)
      if ((3 * pixels) % kPrimes[i] != 0) {
        step = kPrimes[i];
        break;
      }

    TColorRows rows(image);
    int64_t pos = 0;
    for (int64_t i = 0; i < samplePixels;) {
      const TLmRGBTriple c = rows.Row(static_cast<int>(pos / width))[pos % width];
      const int b = c.b << kNetBiasShift, g = c.g << kNetBiasShift, r = c.r << kNetBiasShift;
      const int j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad) AlterNeighbours(rad, j, b, g, r);
      // A small image may be shorter than the step: wrap as often as needed.
      pos = (pos + step) % pixels;
      ++i;
      if (i % delta == 0) {
        // After each of the roughly 100 cycles of delta samples, alpha and the radius shrink and
        // the neighbour pulls are recomputed.
        alpha -= alpha / alphaDec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        SetRadPower(rad, alpha);
      }
    }
  }

  void Unbias() {
    for (int i = 0; i < n_; ++i) {
      for (int c = 0; c < 3; ++c)
        network_[i][c] = std::clamp((network_[i][c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
      network_[i][3] = i;
    }
  }

  // Sorts the neurons by green and records where each green level starts.
  void BuildIndex() {
    // Selection-sorts the neurons by green. netIndex_[v] is where a search for green v starts: the
    // middle of the neurons with that green. Greens with no neuron point at the first neuron above
    // them, and greens past the largest point at the last neuron.
    int previous = 0, start = 0;
    const int maxPos = n_ - 1;
    for (int i = 0; i < n_; ++i) {
      int smallPos = i, smallVal = network_[i][1];
      for (int j = i + 1; j < n_; ++j)
        if (network_[j][1] < smallVal) {
          smallPos = j;
          smallVal = network_[j][1];
        }
      if (i != smallPos) std::swap(network_[i], network_[smallPos]);
      if (smallVal != previous) {
        netIndex_[previous] = (start + i) >> 1;
        for (int j = previous + 1; j < smallVal; ++j) netIndex_[j] = i;
        previous = smallVal;
        start = i;
      }
    }
    netIndex_[previous] = (start + maxPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) netIndex_[j] = maxPos;
  }

  int n_;
  int samplingFactor_ = 1;
  std::vector<std::array<int, 4>> network_;  // blue, green, red, original index
  std::vector<int> freq_, bias_, radPower_;
  std::array<int, 256> netIndex_{};
  mutable std::vector<uint32_t> cacheKeys_ = std::vector<uint32_t>(size_t{1} << kCacheBits, 0);  // colour + 1
  mutable std::vector<uint8_t> cacheValues_ = std::vector<uint8_t>(size_t{1} << kCacheBits, 0);
};

// ---- TLmQuantizer ------------------------------------------------------------

TLmQuantizer::TLmQuantizer(const TLmBitmap& image, int colorCount, TLmRGBTriple* palette) try
    : n_(std::clamp(colorCount, 2, 256)) {
  // n_ is clamped to 2..256 first, so every method sizes itself from it.
  const TLmPixelFormat format = image.PixelFormat();
  gray_ = ImageIsGray(image);
  if (format == pf8p) {
    method_ = TLmQuantizeMethod::ImagePalette;
    // The palette is copied as it is, truncated to n_, and kept whole for lookups.
    filled_ = std::min(n_, image.PaletteLength());
    imagePalette_.assign(image.Palette(), image.Palette() + image.PaletteLength());
    std::copy_n(imagePalette_.begin(), filled_, palette);
    return;
  }
  if (gray_ || image.IsEmpty()) {
    method_ = TLmQuantizeMethod::GrayRamp;
    gray_ = true;
    for (int i = 0; i < n_; ++i) {
      // Example: n 4 gives levels 0, 64, 128 and 192; Index maps grey 200 to 200 * 4 / 256 = 3.
      auto level = static_cast<uint8_t>(256 * i / n_);
      palette[i] = TLmRGBTriple::FromRGB(level, level, level);
    }
    filled_ = n_;
    return;
  }
  // Formats outside the colour list leave with no palette entry written and filled_ unchanged.
  if (!IsColorImageFormat(format)) return;

  // At most n distinct colours: keep them in the order first met.
  exactKeys_.assign(kExactSlots, 0);
  exactSlotIndex_.assign(kExactSlots, 0);
  bool fits = true;
  TColorRows rows(image);
  for (int y = 0; y < image.Height() && fits; ++y) {
    const TLmRGBTriple* p = rows.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      if (x > 0 && p[x] == p[x - 1]) continue;  // runs of one colour are common; look each up once
      const uint32_t key = ColorKey(p[x]);
      const size_t slot = ExactSlot(exactKeys_, key);
      if (exactKeys_[slot] == key) continue;
      // Reaching n_ + 1 distinct colours ends the scan at once.
      if (static_cast<int>(exact_.size()) == n_) {
        fits = false;
        break;
      }
      exactKeys_[slot] = key;
      // Slot indices are below n_, at most 255, so they fit uint8_t.
      exactSlotIndex_[slot] = static_cast<uint8_t>(exact_.size());
      exact_.push_back(p[x]);
    }
  }
  if (fits) {
    method_ = TLmQuantizeMethod::ExactColors;
    std::copy(exact_.begin(), exact_.end(), palette);
    filled_ = static_cast<int>(exact_.size());
    return;
  }
  exact_.clear();
  exactKeys_.clear();
  exactSlotIndex_.clear();
  // Box splitting may return fewer than n_ colours; the network always fills all n_.
  if (n_ < 128) {
    method_ = TLmQuantizeMethod::BoxSplitting;
    boxes_ = std::make_unique<TBoxSplitter>(image, n_, palette);
    filled_ = boxes_->Count();
  } else {
    method_ = TLmQuantizeMethod::NeuralNet;
    net_ = std::make_unique<TNeuralNet>(image, n_, palette);
    filled_ = n_;
  }
} catch (const std::bad_alloc&) {
  // The function try block turns any allocation failure during the choice into ELmOutOfMemory;
  // members built so far are destroyed first.
  throw ELmOutOfMemory("Not enough memory to reduce the colours of the image");
}

TLmQuantizer::~TLmQuantizer() = default;

int TLmQuantizer::Index(TLmRGBTriple color) const {
  // Checks run in this order, so gray_ decides before any other method except exact colours. A
  // colour outside the exact set answers -1.
  if (method_ == TLmQuantizeMethod::ExactColors) {
    const uint32_t key = ColorKey(color);
    const size_t slot = ExactSlot(exactKeys_, key);
    return exactKeys_[slot] == key ? exactSlotIndex_[slot] : -1;
  }
  if (gray_) return RGBToGray(color) * n_ / 256;
  if (boxes_) return boxes_->Index(color);
  if (net_) return net_->Index(color);
  if (method_ == TLmQuantizeMethod::ImagePalette) {
    for (size_t i = 0; i < imagePalette_.size(); ++i)
      if (imagePalette_[i] == color) return static_cast<int>(i);
    return NearestPaletteEntry(color, imagePalette_.data(), static_cast<int>(imagePalette_.size()));
  }
  // Reached only when the constructor chose no method.
  return 0;
}

// ---- TwoColorToBilevel -----------------------------------------------------------

namespace {
// round((R*21 + G*71 + B*8) / 100), ties to even.
int BilevelLevel(TLmRGBTriple c) {
  // Example: v 150 gives q 1 and rest 50, and q is odd, so q rounds to 2. v 250 stays 2.
  const int v = c.r * 21 + c.g * 71 + c.b * 8;
  int q = v / 100;
  const int rest = v % 100;
  if (rest > 50 || (rest == 50 && (q & 1))) ++q;
  return q;
}
}  // namespace

namespace {

// The scan of TwoColorToBilevel: bit 1 wherever a pixel is not the first
// colour met (`a`); `colors` counts the colours met, 3 meaning more (the
// scan stops after the row in which a third appears, answering null).
std::unique_ptr<TLmBitmap> SplitTwoColors(const TLmBitmap& image, TLmRGBTriple& a, TLmRGBTriple& b, int& colors) {
  colors = 0;
  if (image.IsEmpty()) return nullptr;
  const int w = image.Width(), h = image.Height();
  auto result = std::make_unique<TLmBitmap>();
  if (!result->Allocate(w, h, pf1g)) return nullptr;
  result->SetAccess(accWrite);
  TColorRows rows(image);
  for (int y = 0; y < h; ++y) {
    const TLmRGBTriple* p = rows.Row(y);
    uint8_t* d = result->ScanLine(y);
    // Rows start cleared, so only non-first colours need bits set.
    std::memset(d, 0, result->RowLen());
    for (int x = 0; x < w; ++x) {
      const TLmRGBTriple c = p[x];
      if (colors == 0) {
        a = c;
        colors = 1;
      }
      if (c == a) continue;
      if (colors == 1) {
        b = c;
        colors = 2;
      } else if (!(c == b)) {
        colors = 3;  // the rest of this row does not matter any more
        break;
      }
      // Bits run most significant first. Example: x 10 sets 0x20 in byte 1.
      d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    if (colors > 2) return nullptr;
  }
  result->SetAccess(accReadWrite);
  return result;
}

void InvertBits(TLmBitmap& bilevel) {
  // Only the bytes that cover the width are inverted.
  const size_t bytes = (static_cast<size_t>(bilevel.Width()) + 7) / 8;
  for (int y = 0; y < bilevel.Height(); ++y) {
    uint8_t* d = bilevel.ScanLine(y);
    for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
  }
  bilevel.FlushRow();
}

// Two colours, the darker as bit 0.
std::unique_ptr<TLmBitmap> OrderTwoColors(std::unique_ptr<TLmBitmap> bilevel, TLmRGBTriple& a, TLmRGBTriple& b) {
  // Equal levels keep the order in which the colours were met.
  if (BilevelLevel(b) < BilevelLevel(a)) {
    std::swap(a, b);
    InvertBits(*bilevel);
  }
  return bilevel;
}

}  // namespace

std::unique_ptr<TLmBitmap> TwoColorToBilevel(const TLmBitmap& image, TLmRGBTriple& first, TLmRGBTriple& second) try {
  TLmRGBTriple a, b;
  int colors = 0;
  std::unique_ptr<TLmBitmap> bilevel = SplitTwoColors(image, a, b, colors);
  // One colour, more than two colours, or a failed allocation all answer null.
  if (!bilevel || colors != 2) return nullptr;
  bilevel = OrderTwoColors(std::move(bilevel), a, b);
  first = a;
  second = b;
  return bilevel;
} catch (const std::bad_alloc&) {
  return nullptr;
} catch (const ELmIOError&) {
  return nullptr;  // a temporary-file error on the way
}

bool TLmBilevel::IsBlackAndWhite() const {
  return Colors[0] == TLmRGBTriple{} && Colors[1] == TLmRGBTriple::FromRGB(255, 255, 255);
}

TLmBilevel MakeBilevel(const TLmBitmap& image) {
  const TLmRGBTriple black{}, white = TLmRGBTriple::FromRGB(255, 255, 255);
  TLmBilevel result;
  result.Colors[0] = black;
  result.Colors[1] = white;
  // A pf1g image is used without a copy, so the caller must keep it alive while the result is
  // used.
  if (image.PixelFormat() == pf1g) {
    result.Image = &image;
    return result;
  }
  try {
    TLmRGBTriple a, b;
    int colors = 0;
    std::unique_ptr<TLmBitmap> split = SplitTwoColors(image, a, b, colors);
    if (split && colors == 2) {
      result.Owned = OrderTwoColors(std::move(split), a, b);
      result.Colors[0] = a;
      result.Colors[1] = b;
    } else if (split && colors == 1) {
      // Every bit is 0; black and white stay a plain black-and-white image.
      result.Owned = std::move(split);
      // A white image is inverted so every bit is 1. A colour that is neither black nor white
      // fills both entries, so any bit shows it.
      if (a == white) InvertBits(*result.Owned);
      if (!(a == black) && !(a == white)) result.Colors[0] = result.Colors[1] = a;
    }
  } catch (const std::bad_alloc&) {
  } catch (const ELmIOError&) {
  }
  // Reached after a failure or more than two colours. A copy is converted to pf1g by
  // SetPixelFormat, keeping the black and white entries.
  if (!result.Owned) {
    result.Owned = std::make_unique<TLmBitmap>();
    result.Owned->Assign(image);
    result.Owned->RemoveAlphaChannel(false);
    result.Owned->SetPixelFormat(pf1g);
  }
  result.Image = result.Owned.get();
  return result;
}

}  // namespace lumora
