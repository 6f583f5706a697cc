#!/usr/bin/python3
"""Binarisation quality, as the document image binarisation contests (DIBCO)
score it, on two kinds of pages made here.

Scanned pages: text rendered with DejaVu fonts (Pillow), under uneven light
(a gradient, a soft shadow), on paper with texture and noise, slightly
blurred as a scanner would; the ground truth is the rendered ink (coverage
above one half). The pages stand for body text scanned at 300 dpi: 8 to 14
pt, which is 33 to 58 pixels of font size. (Smaller print, 4 to 9 pt at 300
dpi, loses its thin strokes to the blur: there even a threshold that knows
the exact light, paper and ink levels stays below an F-measure of 0.9 on
some pages.) The table has fixed settings of Quarnel's methods and the
peers, then every method at the tool's default.

Photographed pages (photo_pages.py): prose in twelve font families at 8 to
12 pt, photographed at about 300 dpi or 150 to 240 dpi, under a vignette, a
curling page's shadow, a hand's shadow, a lamp's hot spot and glare,
show-through, blur, noise and JPEG. The table is over the held-aside half
(binarisation_tuning.py sweeps the tuning half): every Quarnel method at
the tool's default and at its best over a grid, flattening then Otsu,
flattening then one fixed level, each global method, beside the peers at
their best over their grids (OpenCV's adaptive mean and Gaussian
thresholds, scikit-image's Sauvola, Niblack and Otsu; a peer that is not
installed is left out). Then, page by page, Quarnel's best method at its
default against the best-tuned peer, and the best Quarnel setting of the
page against the best peer setting of the page.

Scores, per page:
  F-measure  2 P R / (P + R), with P and R the precision and recall of the
             ink pixels (text is the foreground);
  PSNR       10 log10(1 / MSE), MSE the share of pixels that differ.
Tables give the mean over the pages and the worst page's F-measure.

The grids are scored through the reference implementations of
quarnel_reference.py (one window sum serves many settings); each row of the
table runs through quarnel-cli where it takes the options, otherwise through
the reference, marked "ref". Where both run, the tool's pixels are compared
with the reference's and any difference is listed at the end.

    /usr/bin/python3 bench/imaging/binarisation_quality.py [--cli build/src/cli/quarnel-cli] [--pages 12]
        [--part scanned|photo|both] [--half held|tuning] [--photo-pages N]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

try:  # the peers: their rows are left out where they are absent
    import cv2
except ImportError:
    cv2 = None
try:
    import skimage
    from skimage import filters
except ImportError:
    skimage = filters = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import photo_pages  # noqa: E402
import quarnel_reference as ref  # noqa: E402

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
        ("Quarnel Sauvola k=0.5", lambda p, g: q(p, ["--local", "sauvola", "-k", "0.5"] + r)),
        ("Quarnel Sauvola k=0.2", lambda p, g: q(p, ["--local", "sauvola", "-k", "0.2"] + r)),
        ("Quarnel Phansalkar k=0.25", lambda p, g: q(p, ["--local", "phansalkar", "-k", "0.25"] + r)),
        ("Quarnel Phansalkar k=0.35", lambda p, g: q(p, ["--local", "phansalkar", "-k", "0.35"] + r)),
        ("Quarnel Niblack k=-0.2", lambda p, g: q(p, ["--local", "niblack", "-k", "-0.2"] + r)),
        ("Quarnel Mean C=10", lambda p, g: q(p, ["--local", "mean", "-C", "10"] + r)),
        ("Quarnel Mean C=0", lambda p, g: q(p, ["--local", "mean", "-C", "0"] + r)),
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


def scanned_part(args, runner):
    """The scanned pages: the fixed settings above, then every method at the
    tool's default (ref.DEFAULTS) through `runner`."""
    chosen = [(name, setting) for name, setting in ref.DEFAULTS.items()]
    with tempfile.TemporaryDirectory() as folder:
        table = None
        for index in range(args.pages):
            gray, truth = render_page(index)
            path = os.path.join(folder, "page.bmp")
            Image.fromarray(np.stack([gray] * 3, axis=-1)).save(path)  # 24-bit BMP
            runs = [run for run in methods(args.cli, folder) if available(run[0])]
            pic = ref.Picture(gray)
            for method, setting in chosen:
                runs.append(("%s (default)%s" % (title(method, setting), runner.mark(method, setting)),
                             lambda p, g, m=method, s=setting: runner.run(m, s, [(p, pic)])[0]))
            if table is None:
                table = {name: [] for name, _ in runs}
            for name, run in runs:
                table[name].append(scores(run(path, gray), truth))
    print("Scanned pages: %d pages of %d x %d pixels, windows %d x %d unless the name says otherwise" % (
        args.pages, WIDTH, HEIGHT, 2 * RADIUS + 1, 2 * RADIUS + 1))
    print("%-60s %10s %14s %10s" % ("method", "F-measure", "worst page F", "PSNR dB"))
    for name, rows in table.items():
        f = [row[0] for row in rows]
        psnr = [row[1] for row in rows]
        print("%-60s %10.2f %14.2f %10.2f" % (name, np.mean(f), np.min(f), np.mean(psnr)))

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


# ---- photographed pages -------------------------------------------------------

# The radii of the grids here, for Quarnel and the peers alike; the tuning
# (binarisation_tuning.py, full grids) chose the defaults over TUNING_RADII.
RADII = [3, 5, 7, 10, 15, 20, 30]
TUNING_RADII = [5, 7, 10, 15, 20, 30]
LOCAL = ["mean", "gaussian", "niblack", "sauvola", "phansalkar", "wolfjolion"]
GLOBAL = ["otsu", "triangle", "li", "yen", "isodata", "mean", "minimum", "maxentropy"]
FLATTEN_REACHES = [16, 24, 40, 64, 100]
FLATTEN_LEVELS = [176, 184, 192, 200, 208, 216, 224]
# auto's grid: reaches and radii about the defaults of each step, specks up to
# a few pixels of ink (a 300 dpi full stop is about 20).
AUTO_REACHES = [24, 40, 64]
AUTO_RADII = [10, 15, 20]
AUTO_DESPECKLE = [0, 4, 9, 16]
FIXED_LEVEL = {"flatten": 40, "level": 208}  # flattening at its default reach, then one level for every page


def quarnel_grid(method, full=True):
    """The settings (binarise's arguments) over which a Quarnel method's best
    is found: the radius and the method's numbers; with `full` (the tuning)
    also R and C where the method takes them beside k."""
    out = []
    if method == "flatten+otsu":
        return [{"flatten": reach} for reach in FLATTEN_REACHES]
    if method == "flatten+level":
        return [{"flatten": reach, "level": level} for reach in FLATTEN_REACHES for level in FLATTEN_LEVELS]
    if method == "auto":
        # Flattening, the Gaussian-weighted mean less C, despeckling: every
        # step's number together, since each moves what the others should be.
        reaches = AUTO_REACHES if full else (40,)
        return [{"flatten": reach, "radius": r, "C": c, "despeckle": n}
                for reach in reaches for r in AUTO_RADII for c in range(12, 31, 2) for n in AUTO_DESPECKLE]
    for r in TUNING_RADII if full else RADII:
        if method in ("mean", "gaussian"):
            out += [{"radius": r, "C": c} for c in range(0, 31, 2)]
        elif method == "niblack":
            out += [{"radius": r, "k": k, "C": c} for k in (-0.4, -0.3, -0.2, -0.1, 0.0, 0.1) for c in range(0, 25, 4)]
        elif method == "sauvola":
            ks = (0.04, 0.05, 0.06, 0.065, 0.07, 0.075, 0.08, 0.09, 0.1, 0.12, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5)
            rs = (96.0, 128.0, 192.0) if full else (128.0,)
            cs = (-4, 0, 4) if full else (0,)
            out += [{"radius": r, "k": k, "R": R, "C": c} for k in ks for R in rs for c in cs]
        elif method == "phansalkar":
            rs = (0.4, 0.5, 0.6) if full else (0.5,)
            out += [{"radius": r, "k": k, "R": R} for k in (0.04, 0.06, 0.08, 0.1, 0.12, 0.15, 0.2, 0.25, 0.35)
                    for R in rs]
        elif method == "wolfjolion":
            out += [{"radius": r, "k": k} for k in (0.1, 0.2, 0.3, 0.4, 0.5, 0.6)]
    return out


def title(method, setting):
    """`method` and its numbers, as the table shows them."""
    names = {"flatten+otsu": "flatten + Otsu", "flatten+level": "flatten + level", "wolfjolion": "Wolf-Jolion",
             "auto": "auto"}
    words = [names.get(method, method.capitalize())]
    for key in ("radius", "k", "C", "R", "level", "flatten", "despeckle"):
        if setting and key in setting:
            words.append("%s=%s" % ({"radius": "r", "flatten": "F", "despeckle": "N"}.get(key, key),
                                    "%g" % setting[key]))
    return " ".join(words)


def cli_arguments(method, setting):
    """quarnel-cli's arguments for `method` at `setting` (None: the tool's own defaults)."""
    plain = {"flatten+otsu": "otsu", "flatten+level": "level"}.get(method, method)
    return ref.cli_arguments(plain, setting or {})


def run_reference(method, setting, pic):
    """The black pixels of `method` at `setting` (None: the tool's default) by the reference."""
    s = dict(ref.DEFAULTS.get(method, {}) if setting is None else setting)
    if method == "flatten+otsu":
        return ref.binarise(pic, "otsu", **s)
    if method == "flatten+level":
        return ref.binarise(pic, "level", **s)
    return ref.binarise(pic, method, **s)


class Runner:
    """Runs Quarnel settings on pages through quarnel-cli where the tool
    takes the setting's options, else through the reference
    implementation. Where both run, their pixels are compared: the reference
    is the definition the tool must meet."""

    def __init__(self, cli, folder):
        self.cli, self.folder = cli, folder
        self._supported = {}
        self.disagreements = []
        probe = os.path.join(folder, "probe.png")
        Image.fromarray(np.tile(np.arange(64, dtype=np.uint8) * 4, (48, 1))).save(probe)
        self.probe = probe

    def supports(self, method, setting):
        """Whether the tool takes these options (a usage error says it does not)."""
        key = tuple(cli_arguments(method, setting))
        if key not in self._supported:
            out = os.path.join(self.folder, "probe-out.png")
            done = subprocess.run([self.cli] + list(key) + [self.probe, out], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            self._supported[key] = done.returncode == 0
        return self._supported[key]

    def mark(self, method, setting):
        return "" if self.supports(method, setting) else " [ref]"

    def reference(self, method, setting, pic):
        return run_reference(method, setting, pic)

    def run(self, method, setting, pages):
        """The black pixels of each page ((path, ref.Picture) pairs)."""
        if not self.supports(method, setting):
            return [self.reference(method, setting, pic) for _, pic in pages]
        out = fresh_folder(os.path.join(self.folder, "out"))
        subprocess.run([self.cli] + cli_arguments(method, setting) + ["-o", out] + [path for path, _ in pages],
                       check=True, stdout=subprocess.DEVNULL)
        results = []
        for path, pic in pages:
            black = np.asarray(Image.open(os.path.join(out, os.path.basename(path))).convert("L")) == 0
            # A setting of None (the tool's defaults) is checked against ref.DEFAULTS.
            differ = int(np.count_nonzero(black != self.reference(method, setting, pic)))
            if differ:
                self.disagreements.append("%s on %s: %d pixels differ from the reference" % (
                    title(method, setting or ref.DEFAULTS.get(method)), os.path.basename(path), differ))
            results.append(black)
        return results


def available(name):
    """Whether the peer a row's name starts with is installed."""
    return not ((name.startswith("OpenCV") and cv2 is None) or (name.startswith("scikit-image") and filters is None))


def peer_grids(g):
    """Each peer's settings on picture g: {(peer, setting text): black}, lazily."""
    out = []
    if cv2 is None:
        return out
    for r in RADII:
        block = 2 * r + 1
        for c in range(0, 31, 2):
            out.append(("OpenCV adaptive mean", "block %d C=%d" % (block, c),
                        lambda b=block, c=c: cv2.adaptiveThreshold(g, 255, cv2.ADAPTIVE_THRESH_MEAN_C,
                                                                   cv2.THRESH_BINARY, b, c) == 0))
            out.append(("OpenCV adaptive Gaussian", "block %d C=%d" % (block, c),
                        lambda b=block, c=c: cv2.adaptiveThreshold(g, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C,
                                                                   cv2.THRESH_BINARY, b, c) == 0))
    return out


def _mean_std(g, window):
    """scikit-image's window mean and deviation (its own helper when it has one)."""
    try:
        from skimage.filters.thresholding import _mean_std as helper
        return helper(g, window)
    except ImportError:
        return None


def score_peers(g, truth):
    """{(peer, setting): (F, PSNR)} over each peer's grid on one page."""
    out = {}
    for peer, setting, run in peer_grids(g):
        out[(peer, setting)] = scores(run(), truth)
    if filters is None:
        return out
    for r in RADII:
        block = 2 * r + 1
        ms = _mean_std(g, block)
        for k in (0.04, 0.06, 0.08, 0.1, 0.12, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5):
            t = ms[0] * (1 + k * ((ms[1] / 127.5) - 1)) if ms else filters.threshold_sauvola(g, block, k=k)
            out[("scikit-image Sauvola", "window %d k=%g" % (block, k))] = scores(~(g > t), truth)
        for k in (-0.6, -0.4, -0.2, 0.0, 0.2, 0.4):
            t = ms[0] - k * ms[1] if ms else filters.threshold_niblack(g, block, k=k)
            out[("scikit-image Niblack", "window %d k=%g" % (block, k))] = scores(~(g > t), truth)
    out[("scikit-image Otsu", "")] = scores(~(g > filters.threshold_otsu(g)), truth)
    return out


def photo_part(args, runner):
    seeds = photo_pages.HELD_ASIDE if args.half == "held" else photo_pages.TUNING
    if args.photo_pages:
        seeds = seeds[:args.photo_pages]
    pages, truths, infos = [], [], []
    for seed in seeds:
        gray, truth, info, rgb = photo_pages.page(seed)
        path = os.path.join(runner.folder, "photo%02d.png" % seed)
        Image.fromarray(rgb).save(path)  # the tool finds the gray levels itself
        pages.append((path, ref.Picture(gray)))
        truths.append(truth)
        infos.append(info)
    count = len(seeds)
    print("\nPhotographed pages (photo_pages.py), the %s half: seeds %s" % (
        "held-aside" if args.half == "held" else "tuning", seeds))
    for info in infos:
        print("  %(seed)2d %(font)-22s %(dpi)3d dpi %(pt)4.1f pt (%(px)2d px), %(faults)s; show-through %(show-through)s, "
              "ink %(ink)s, blur %(blur)s, JPEG %(jpeg)s" % info)

    # Every Quarnel setting of the grids and every peer setting, through the
    # reference and the peers, page by page.
    quarnel = {}  # (method, frozen setting) -> [(F, PSNR)] per page
    grids = {m: quarnel_grid(m, full=False) for m in LOCAL + ["auto", "flatten+otsu", "flatten+level"]}
    peers = {}
    for i, ((path, pic), truth) in enumerate(zip(pages, truths)):
        for method, settings in grids.items():
            for setting in settings:
                black = runner.reference(method, setting, pic)
                quarnel.setdefault((method, tuple(sorted(setting.items()))), []).append(scores(black, truth))
        pic.forget()
        for key, value in score_peers(pic.g, truth).items():
            peers.setdefault(key, []).append(value)
        print("  page %d of %d scored" % (i + 1, count), flush=True)

    def mean_f(rows):
        return np.mean([row[0] for row in rows])

    rows = []  # (label, via, [(F, PSNR)] per page)

    def add(label, method, setting):
        results = runner.run(method, setting, pages)
        rows.append((label, "cli" if runner.supports(method, setting) else "ref",
                     [scores(black, truth) for black, truth in zip(results, truths)]))
        return rows[-1]

    defaults = []
    for method in ["auto"] + LOCAL:
        defaults.append(add("%s, the tool's default" % title(method, ref.DEFAULTS[method]), method, None))
        best = max((key for key in quarnel if key[0] == method), key=lambda key: mean_f(quarnel[key]))
        add("%s (best here)" % title(method, dict(best[1])), method, dict(best[1]))
    defaults.append(add("%s, the tool's default reach" % title("flatten+otsu", ref.DEFAULTS["flatten+otsu"]),
                        "flatten+otsu", ref.DEFAULTS["flatten+otsu"]))
    add("%s (fixed)" % title("flatten+level", FIXED_LEVEL), "flatten+level", FIXED_LEVEL)
    for method in ("flatten+otsu", "flatten+level"):
        best = max((key for key in quarnel if key[0] == method), key=lambda key: mean_f(quarnel[key]))
        add("%s (best here)" % title(method, dict(best[1])), method, dict(best[1]))
    for method in GLOBAL:
        results = subprocess_global(runner, method, pages)
        rows.append(("global %s" % method.capitalize(), "cli", [scores(b, t) for b, t in zip(results, truths)]))
    peer_best = {}
    for peer in sorted(set(key[0] for key in peers)):
        best = max((key for key in peers if key[0] == peer), key=lambda key: mean_f(peers[key]))
        peer_best[peer] = best
        rows.append(("%s %s (best here)" % best, "peer", peers[best]))

    print("\n%-58s %4s %9s %9s %9s" % ("Quarnel method / peer", "via", "mean F", "worst F", "PSNR dB"))
    for label, via, results in rows:
        f = [row[0] for row in results]
        print("%-58s %4s %9.2f %9.2f %9.2f" % (label, via, np.mean(f), np.min(f), np.mean([row[1] for row in results])))
    print("via: cli = quarnel-cli's pixels (checked against the reference); ref = the reference implementation "
          "(quarnel_reference.py); peer = OpenCV %s, scikit-image %s. 'best here': the best mean F over the grid "
          "on these pages." % (cv2.__version__ if cv2 else "absent", skimage.__version__ if skimage else "absent"))

    if runner.disagreements:
        print("\nquarnel-cli DISAGREES with the reference:")
        for line in runner.disagreements:
            print("  " + line)
    if not peer_best:
        return
    # Page by page: auto, the recommended setting, at its defaults against the
    # best-tuned peer (goal: at least its mean F, and within 1 F on every
    # page); the best Quarnel setting of each page against the best peer
    # setting there.
    ours_row = defaults[0]
    peer_key = max(peer_best.values(), key=lambda key: mean_f(peers[key]))
    peer_rows = peers[peer_key]
    print("\npage  %-36s  best-tuned peer (%s %s)  difference   best Quarnel setting of the page"
          "  best peer setting of the page" % ((ours_row[0],) + peer_key))
    beats = True
    worst_gap = 0.0
    for i in range(count):
        ours, theirs = ours_row[2][i][0], peer_rows[i][0]
        qbest = max(quarnel, key=lambda key: quarnel[key][i][0])
        pbest = max(peers, key=lambda key: peers[key][i][0])
        qf, pf = quarnel[qbest][i][0], peers[pbest][i][0]
        beats &= qf >= pf - TIE
        worst_gap = min(worst_gap, qf - pf)
        print("%4d  %36.2f  %33.2f  %+10.2f   %6.2f %-30s %6.2f %s" % (
            seeds[i], ours, theirs, ours - theirs, qf, title(qbest[0], dict(qbest[1])), pf, " ".join(pbest)))
    gaps = [ours_row[2][i][0] - peer_rows[i][0] for i in range(count)]
    print("\n%s: mean F %.2f, the best-tuned peer %.2f: %s; within 1 F of it on every page: %s (worst %+.2f)" % (
        ours_row[0], mean_f(ours_row[2]), mean_f(peer_rows),
        "at least as good" if mean_f(ours_row[2]) >= mean_f(peer_rows) else "BELOW",
        "yes" if min(gaps) >= -1 else "NO", min(gaps)))
    print("the best Quarnel setting of each page ties (within %.2f) or beats the best peer setting there: %s "
          "(smallest margin %+.2f)" % (TIE, "yes" if beats else "NO", worst_gap))


TIE = 0.05  # F points within which two scores are a tie


def subprocess_global(runner, method, pages):
    """A global method's black pixels through quarnel-cli, one run for all pages."""
    out = fresh_folder(os.path.join(runner.folder, "out"))
    subprocess.run([runner.cli, "binary", "-q", "--threshold", method, "-o", out] + [p for p, _ in pages],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [np.asarray(Image.open(os.path.join(out, os.path.basename(p))).convert("L")) == 0 for p, _ in pages]


def fresh_folder(path):
    """An empty folder at `path` (the tool does not replace results of earlier runs)."""
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    return path


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=os.path.join(here, "..", "..", "build", "src", "cli", "quarnel-cli"))
    parser.add_argument("--pages", type=int, default=12, help="scanned pages")
    parser.add_argument("--part", choices=("scanned", "photo", "both"), default="both")
    parser.add_argument("--photo-pages", type=int, default=0, help="only the first N pages of the half (0: all)")
    parser.add_argument("--half", choices=("held", "tuning"), default="held",
                        help="which half of the photographed pages (held: the check; tuning: for comparison)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        runner = Runner(args.cli, folder)
        if args.part in ("scanned", "both"):
            scanned_part(args, runner)
        if args.part in ("photo", "both"):
            photo_part(args, runner)


if __name__ == "__main__":
    main()
