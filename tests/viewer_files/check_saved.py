#!/usr/bin/python3
"""Reads the files the viewer saved through its save dialog (viewer_files_tests)
with independent decoders and compares them with the picture shown.

Every entry of manifest.txt (file, list entry, options asked for) must decode
with ImageMagick to the reference picture, within what its format keeps, and
the options asked for must be in the file (read with Pillow). A missing
folder, manifest or decoder fails.
"""
import io
import subprocess
import sys
from pathlib import Path

from PIL import Image

CONVERT = "/usr/bin/convert-im6.q16"

# What each format keeps of the reference (41 x 30, red x*5, green y*7, blue 77).
#   exact: every sample equal     mean N: mean absolute difference at most N
#   gray: the gray levels         bilevel: only black and white, right size
#   size: only the size (the format resizes or rasterises; see the reason)
TOLERANCE = {
    "jpg": ("mean", 6),        # lossy; quality 55 asked
    "gif": ("mean", 6),        # 1230 colours reduced to 256
    "pbm": ("bilevel", None),  # one bit per pixel
    "wbmp": ("bilevel", None), # one bit per pixel
    "pgm": ("gray", 2),        # gray levels, rounding of the gray formula
    "ico": ("size", (64, 64)), # icons are written at their directory's sizes (64 x 64 by default)
}
# Formats decoded through a page description: only recognised, not compared.
PAGES = {"ps", "eps", "pdf"}


def decode(path):
    """The first image of the file as 8-bit RGB, by ImageMagick."""
    out = subprocess.run([CONVERT, f"{path}[0]", "-alpha", "off", "-depth", "8", "ppm:-"],
                         check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(out)).convert("RGB")


def gray(rgb):
    r, g, b = rgb
    return (r * 21 + g * 71 + b * 8) // 100


def compare(name, kind, limit, image, reference):
    if kind == "size":
        return [] if image.size == limit else [f"{name}: size {image.size}, expected {limit}"]
    if image.size != reference.size:
        return [f"{name}: size {image.size}, expected {reference.size}"]
    got, want = list(image.getdata()), list(reference.getdata())
    if kind == "bilevel":
        bad = [p for p in got if p not in ((0, 0, 0), (255, 255, 255))]
        return [f"{name}: {len(bad)} pixels neither black nor white"] if bad else []
    if kind == "gray":
        worst = max(abs(p[0] - gray(q)) for p, q in zip(got, want))
        return [f"{name}: gray level off by {worst}"] if worst > limit else []
    total = sum(abs(a - b) for p, q in zip(got, want) for a, b in zip(p, q))
    mean = total / (len(got) * 3)
    if kind == "exact" and total:
        return [f"{name}: differs (mean {mean:.2f})"]
    if kind == "mean" and mean > limit:
        return [f"{name}: mean difference {mean:.2f} over {limit}"]
    return []


def check_options(name, options, path):
    problems = []
    asked = [option for option in options.split(",") if option]
    info = Image.open(path).info if asked else {}
    for option in asked:
        key, _, value = option.partition("=")
        if key == "quality":
            q = subprocess.run([CONVERT[:-len("convert-im6.q16")] + "identify-im6.q16", "-format", "%Q", str(path)],
                               check=True, capture_output=True, text=True).stdout.strip()
            if q != value:
                problems.append(f"{name}: JPEG quality {q}, asked {value}")
        elif key == "progressive":
            if not info.get("progressive"):
                problems.append(f"{name}: not progressive")
        elif key == "interlace":
            if info.get("interlace") != 1:
                problems.append(f"{name}: not interlaced")
        elif key == "compression":
            if info.get("compression") != f"tiff_{value}":
                problems.append(f"{name}: compression {info.get('compression')}, asked {value}")
        else:
            problems.append(f"{name}: unknown option {option}")
    return problems


def main():
    folder = Path(sys.argv[1])
    manifest = folder / "manifest.txt"
    reference = Image.open(folder / "reference.ppm").convert("RGB")
    entries = [line.split("\t") for line in manifest.read_text(encoding="utf-8").splitlines() if line]
    if not entries:
        print("no saved files listed")
        return 1
    problems = []
    for name, description, options in entries:
        path = folder / name
        extension = path.suffix[1:].lower()
        if extension in PAGES:
            header = path.read_bytes()[:5]
            if not header.startswith(b"%!PS" if extension != "pdf" else b"%PDF"):
                problems.append(f"{name}: not a {extension} file")
            continue
        kind, limit = TOLERANCE.get(extension, ("exact", None))
        try:
            image = decode(path)
        except subprocess.CalledProcessError as error:
            problems.append(f"{name} ({description}): ImageMagick cannot read it: {error.stderr.decode()[:200]}")
            continue
        problems += compare(f"{name} ({description})", kind, limit, image, reference)
        problems += check_options(name, options, path)
    for problem in problems:
        print(problem)
    print(f"checked {len(entries)} saved files: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
