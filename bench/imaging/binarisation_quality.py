#!/usr/bin/python3
"""Binarisation quality on synthetic scanned pages, as the document image
binarisation contests (DIBCO) score it.

Renders pages of text with DejaVu fonts (Pillow), under uneven light (a
gradient, a soft shadow), on paper with texture and noise, slightly blurred
as a scanner would; the ground truth is the rendered ink (coverage above one
half). The pages stand for body text scanned at 300 dpi, the case the
default window radius is chosen for: 8 to 14 pt, which is 33 to 58 pixels
of font size. (Smaller print, 4 to 9 pt at 300 dpi, loses its thin strokes
to the blur: there even a threshold that knows the exact light, paper and
ink levels stays below an F-measure of 0.9 on some pages.) Each method's result is scored against it:
  F-measure  2 P R / (P + R), with P and R the precision and recall of the
             ink pixels (text is the foreground);
  PSNR       10 log10(1 / MSE), MSE the share of pixels that differ.
The table gives the mean over the pages, and the worst page's F-measure.

Quarnel's methods run through quarnel-cli (binary --local METHOD and
binary --threshold METHOD on a BMP file), beside OpenCV's adaptiveThreshold
and scikit-image's Sauvola and Otsu on the same pages. After the table, one
line a page sets Quarnel's best local method against the best of the peers
on that page, and global Otsu's score.

    /usr/bin/python3 bench/imaging/binarisation_quality.py [--cli build/src/cli/quarnel-cli] [--pages 12]
"""
import argparse
import os
import random
import subprocess
import tempfile

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage
from skimage import filters

FONTS = "/usr/share/fonts/truetype/dejavu/"
FONT_FILES = ["DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf",
              "DejaVuSansCondensed.ttf", "DejaVuSerif-Italic.ttf"]
WIDTH, HEIGHT = 1000, 1400
RADIUS = 15  # 31 x 31 windows for every local method


def words(rng, count):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
    out = []
    for _ in range(count):
        word = "".join(rng.choices(letters, weights, k=rng.randint(1, 9)))
        if rng.random() < 0.15:
            word = word.capitalize()
        if rng.random() < 0.1:
            word += rng.choice(",.;:")
        out.append(word)
    return out


def render_page(index):
    """(observed 8-bit gray page, ink mask) for page `index`."""
    rng = random.Random(index)
    nrng = np.random.default_rng(index)
    font_file = [f for f in FONT_FILES if os.path.exists(FONTS + f)][index % len(FONT_FILES)]
    size = 33 + (index * 7) % 26  # 8 to 14 pt at 300 dpi
    font = ImageFont.truetype(FONTS + font_file, size)
    coverage = Image.new("L", (WIDTH, HEIGHT), 0)
    draw = ImageDraw.Draw(coverage)
    y = 60
    while y < HEIGHT - 60 - size:
        line, x = words(rng, 40), 60
        for word in line:
            w = draw.textlength(word + " ", font=font)
            if x + w > WIDTH - 60:
                break
            draw.text((x, y), word, fill=255, font=font)
            x += w
        y += int(size * 1.5)
    alpha = np.asarray(coverage, dtype=np.float64) / 255
    truth = alpha > 0.5

    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH] / max(WIDTH, HEIGHT)
    angle = rng.uniform(0, 2 * np.pi)
    light = 1 - rng.uniform(0.25, 0.55) * (0.5 + 0.5 * np.cos(angle) * (xx - 0.5) * 2 + 0.5 * np.sin(angle) * (yy - 0.5))
    cy, cx, spread = rng.uniform(0.2, 0.8), rng.uniform(0.2, 0.7), rng.uniform(0.1, 0.25)
    light *= 1 - rng.uniform(0.25, 0.5) * np.exp(-((yy - cy) ** 2 + (xx - cx) ** 2) / (2 * spread ** 2))
    texture = ndimage.gaussian_filter(nrng.normal(0, 1, (HEIGHT, WIDTH)), 3) * 25
    paper = (225 + texture) * light
    ink = rng.uniform(25, 90) * light
    page = paper * (1 - alpha) + ink * alpha
    page = ndimage.gaussian_filter(page, rng.uniform(0.5, 1.0)) + nrng.normal(0, rng.uniform(3, 9), page.shape)
    return np.clip(np.round(page), 0, 255).astype(np.uint8), truth


def scores(ink, truth):
    tp = np.count_nonzero(ink & truth)
    fp = np.count_nonzero(ink & ~truth)
    fn = np.count_nonzero(~ink & truth)
    precision = tp / (tp + fp) if tp + fp else 0.0
    recall = tp / (tp + fn) if tp + fn else 0.0
    f = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    mse = np.count_nonzero(ink != truth) / ink.size
    return 100 * f, 10 * np.log10(1 / mse) if mse else float("inf")


def quarnel(cli, folder):
    def run(page_path, args):
        out = os.path.join(folder, "out.bmp")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run([cli, "binary"] + args + [page_path, out], check=True, stdout=subprocess.DEVNULL)
        return np.asarray(Image.open(out).convert("L")) == 0  # black is ink
    return run


PEERS = ("OpenCV", "scikit-image")


def methods(cli, folder):
    q = quarnel(cli, folder)
    r = ["--radius", str(RADIUS)]
    block = 2 * RADIUS + 1
    return [
        ("Quarnel Sauvola k=0.5 (default)", lambda p, g: q(p, ["--local", "sauvola"] + r)),
        ("Quarnel Sauvola k=0.2", lambda p, g: q(p, ["--local", "sauvola", "-k", "0.2"] + r)),
        ("Quarnel Phansalkar k=0.25", lambda p, g: q(p, ["--local", "phansalkar"] + r)),
        ("Quarnel Phansalkar k=0.35", lambda p, g: q(p, ["--local", "phansalkar", "-k", "0.35"] + r)),
        ("Quarnel Niblack k=-0.2", lambda p, g: q(p, ["--local", "niblack"] + r)),
        ("Quarnel Mean C=10", lambda p, g: q(p, ["--local", "mean", "-C", "10"] + r)),
        ("Quarnel Mean C=0", lambda p, g: q(p, ["--local", "mean"] + r)),
        ("Quarnel global Otsu", lambda p, g: q(p, ["--threshold", "otsu"])),
        ("Quarnel global Li", lambda p, g: q(p, ["--threshold", "li"])),
        ("Quarnel global MaxEntropy", lambda p, g: q(p, ["--threshold", "maxentropy"])),
        ("OpenCV adaptive mean C=10",
         lambda p, g: cv2.adaptiveThreshold(g, 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY, block, 10) == 0),
        ("OpenCV adaptive Gaussian C=10",
         lambda p, g: cv2.adaptiveThreshold(g, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY, block, 10) == 0),
        ("scikit-image Sauvola k=0.2", lambda p, g: ~(g > filters.threshold_sauvola(g, block, k=0.2))),
        ("scikit-image Sauvola k=0.5 r=128", lambda p, g: ~(g > filters.threshold_sauvola(g, block, k=0.5, r=128))),
        ("scikit-image Otsu", lambda p, g: ~(g > filters.threshold_otsu(g))),
    ]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(here, "..", "..", "build", "src", "cli", "quarnel-cli"))
    parser.add_argument("--pages", type=int, default=12)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        table = None
        for index in range(args.pages):
            gray, truth = render_page(index)
            path = os.path.join(folder, "page.bmp")
            Image.fromarray(np.stack([gray] * 3, axis=-1)).save(path)  # 24-bit BMP
            runs = methods(args.cli, folder)
            if table is None:
                table = {name: [] for name, _ in runs}
            for name, run in runs:
                table[name].append(scores(run(path, gray), truth))
    print("%d pages of %d x %d pixels, windows %d x %d" % (args.pages, WIDTH, HEIGHT, 2 * RADIUS + 1, 2 * RADIUS + 1))
    print("%-34s %10s %14s %10s" % ("method", "F-measure", "worst page F", "PSNR dB"))
    for name, rows in table.items():
        f = [row[0] for row in rows]
        psnr = [row[1] for row in rows]
        print("%-34s %10.2f %14.2f %10.2f" % (name, np.mean(f), np.min(f), np.mean(psnr)))

    # Quarnel's best local method (the best mean F-measure) page by page,
    # against the best peer on each page and global Otsu; and the best of
    # Quarnel's local settings on each page.
    local = [name for name in table if name.startswith("Quarnel") and "global" not in name]
    best = max(local, key=lambda name: np.mean([row[0] for row in table[name]]))
    peers = [name for name in table if name.startswith(PEERS)]
    otsu = "Quarnel global Otsu"
    print()
    print("page  %-28s %-36s %12s  %s" % ("F " + best[8:], "best peer", "global Otsu", "best Quarnel local setting"))
    not_below_peers = page_best_not_below_peers = high_where_otsu_fails = True
    for page in range(args.pages):
        ours = table[best][page][0]
        peer = max(peers, key=lambda name: table[name][page][0])
        theirs = table[peer][page][0]
        otsu_f = table[otsu][page][0]
        page_best = max(local, key=lambda name: table[name][page][0])
        page_best_f = table[page_best][page][0]
        not_below_peers &= ours >= theirs
        page_best_not_below_peers &= page_best_f >= theirs
        if otsu_f < 75:
            high_where_otsu_fails &= ours >= 90
        print("%4d  %-28.2f %-36s %12.2f  %.2f %s" % (page, ours, "%.2f %s" % (theirs, peer), otsu_f,
                                                    page_best_f, page_best[8:]))
    print()
    print("%s at least as good as the best peer on every page: %s" % (best, "yes" if not_below_peers else "NO"))
    print("The best Quarnel local setting of each page at least as good as the best peer there: %s"
          % ("yes" if page_best_not_below_peers else "NO"))
    print("F >= 90 on every page where global Otsu scores below 75: %s" % ("yes" if high_where_otsu_fails else "NO"))


if __name__ == "__main__":
    main()
