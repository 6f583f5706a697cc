#!/usr/bin/python3
"""Reference implementations, in numpy, of Quarnel's binarisation rules.

Each function gives exactly the pixels the rule defines (True where the
result is black: the ink), for an 8-bit gray picture `g` (Quarnel's gray
levels). The local methods the batch tool has now (mean, niblack, sauvola,
phansalkar, wolfjolion) agree with quarnel-cli pixel for pixel (`--check`
runs them side by side); the new rules (the Gaussian-weighted mean, its use
as m in Sauvola, flattening, despeckling, R and C for Sauvola, Niblack and
Phansalkar) are the definitions of notes/issue27-definitions.md, written so
that an integer or IEEE double C++ implementation gives the same bits:
integers wherever a rule can be integer, doubles evaluated operation by
operation in the order the formula is written (no fused multiply-adds).

    /usr/bin/python3 bench/imaging/quarnel_reference.py --check [--cli build/src/cli/quarnel-cli]
"""
import math

import numpy as np
from scipy import ndimage

# ---- the square window, clipped to the picture -----------------------------


def window_sums(g, r):
    """(n, S, Q): pixel count, sum of levels and sum of squared levels of the
    square window of side 2r + 1 around each pixel, clipped to the picture
    (int64, exact)."""
    h, w = g.shape
    a = g.astype(np.int64)
    out = []
    for values in (a, a * a):
        c = np.zeros((h + 1, w), np.int64)
        np.cumsum(values, axis=0, out=c[1:])
        y = np.arange(h)
        rows = c[np.minimum(y + r + 1, h)] - c[np.maximum(y - r, 0)]
        c2 = np.zeros((h, w + 1), np.int64)
        np.cumsum(rows, axis=1, out=c2[:, 1:])
        x = np.arange(w)
        out.append(c2[:, np.minimum(x + r + 1, w)] - c2[:, np.maximum(x - r, 0)])
    y, x = np.arange(h), np.arange(w)
    n = ((np.minimum(y + r + 1, h) - np.maximum(y - r, 0))[:, None]
         * (np.minimum(x + r + 1, w) - np.maximum(x - r, 0))[None, :]).astype(np.int64)
    return n, out[0], out[1]


def mean_deviation(n, s, q):
    """m = S / n and s = sqrt(n Q - S^2) / n in double, as local_threshold.cpp computes them."""
    nd = n.astype(np.float64)
    return s.astype(np.float64) / nd, np.sqrt((n * q - s * s).astype(np.float64)) / nd


class Windows:
    """The window sums of one picture at one radius, computed once for many settings."""

    def __init__(self, g, r):
        self.g, self.r = g, r
        self.n, self.s, self.q = window_sums(g, r)
        self.m, self.d = mean_deviation(self.n, self.s, self.q)


# ---- the rules: True where black --------------------------------------------


def mean_rule(g, win, c=0):
    """Mean: white where n (g + C) > S (exact in integers): T = m - C."""
    return ~(win.n * (g.astype(np.int64) + c) > win.s)


def niblack_rule(g, win, k=-0.2, c=0):
    """Niblack: T = m + k s - C."""
    t = win.m + k * win.d
    if c:
        t = t - c
    return ~(g.astype(np.float64) > t)


def sauvola_rule(g, win, k=0.5, R=128.0, c=0, m=None):
    """Sauvola: T = m (1 + k (s / R - 1)) - C; m may be another mean (the Gaussian one)."""
    m = win.m if m is None else m
    t = m * (1 + k * (win.d / R - 1))
    if c:
        t = t - c
    return ~(g.astype(np.float64) > t)


def phansalkar_rule(g, win, k=0.25, R=127.5):
    """Phansalkar on levels divided by 255: T = m (1 + 2 e^(-10 m) + k (s / (R / 255) - 1)).
    R = 127.5 gives the current rule's 0.5 exactly. The exponential is glibc's
    (std::exp): numpy's may differ in the last bit, which can matter only for
    levels within a hair of T, so those are decided again with math.exp."""
    m = win.m / 255.0
    s = win.d / 255.0
    r = R / 255.0
    level = g.astype(np.float64) / 255.0

    def threshold(e):
        return m * (1 + 2 * e + k * (s / r - 1))

    t = threshold(np.exp(-10 * m))
    close = np.abs(level - t) <= 1e-9
    if close.any():
        mc = m[close]
        e = np.array([math.exp(v) for v in (-10 * mc).tolist()])
        t[close] = mc * (1 + 2 * e + k * (s[close] / r - 1))
    return ~(level > t)


def wolfjolion_rule(g, win, k=0.5):
    """Wolf-Jolion: T = m - k (1 - s / R) (m - M), M the lowest level, R the largest s."""
    darkest = float(g.min())
    largest = float(win.d.max())
    ratio = win.d / largest if largest > 0 else np.zeros_like(win.d)
    t = win.m - k * (1 - ratio) * (win.m - darkest)
    return ~(g.astype(np.float64) > t)


# ---- the Gaussian-weighted mean: three boxes -------------------------------


def gaussian_box_radius(r):
    """a, the radius of each of the three boxes (width 2a + 1) for the window radius r:
    the nearest whole number to 0.3 r, at least 1. The kernel's sigma is sqrt(a (a + 1))."""
    return max(1, (3 * r + 5) // 10)


def box3_kernel(a):
    """The 1-D kernel K of three boxes of width 2a + 1: K[j + 3a] for j = -3a..3a,
    whole numbers adding up to (2a + 1)^3: (3 (2a + 1)^2 + 1) / 4 - j^2 for
    |j| <= a, (3a + 1 - |j|) (3a + 2 - |j|) / 2 for a <= |j| <= 3a."""
    box = np.ones(2 * a + 1, np.int64)
    return np.convolve(np.convolve(box, box), box)


def _smooth_axis(values, a, axis):
    """sum_j K[j] v[i + j] along `axis`, levels outside the picture taken as 0,
    by three running box sums (uint64, modulo 2^64) over the line extended by
    3a zeros at each end (the first two sums reach beyond the picture)."""
    v = np.moveaxis(values.astype(np.uint64), axis, 0)
    length = v.shape[0]
    v = np.concatenate([np.zeros((3 * a,) + v.shape[1:], np.uint64), v,
                        np.zeros((3 * a,) + v.shape[1:], np.uint64)])
    extended = length + 6 * a
    i = np.arange(extended)
    for _ in range(3):
        c = np.zeros((extended + 1,) + v.shape[1:], np.uint64)
        np.cumsum(v, axis=0, out=c[1:])
        v = c[np.minimum(i + a + 1, extended)] - c[np.maximum(i - a, 0)]
    return np.moveaxis(v[3 * a:3 * a + length], 0, axis)


def gaussian_sums(g, r):
    """(N, V): the weight of the clipped kernel and the weighted sum of levels
    around each pixel, uint64 (exact: V <= 255 (2a + 1)^6 < 2^64 for r <= 1000)."""
    a = gaussian_box_radius(r)
    h, w = g.shape
    v = _smooth_axis(_smooth_axis(g, a, 0), a, 1)
    wy = _smooth_axis(np.ones((h, 1), np.uint64), a, 0)
    wx = _smooth_axis(np.ones((1, w), np.uint64), a, 1)
    return wy * wx, v


class GaussianWindows:
    """The Gaussian sums of one picture at one radius."""

    def __init__(self, g, r):
        self.g, self.r = g, r
        self.n, self.v = gaussian_sums(g, r)
        self.m = self.v.astype(np.float64) / self.n.astype(np.float64)  # double(V) / double(N): V < 2^53 for r <= 60


def gaussian_rule(g, gwin, c=0):
    """Gaussian mean: white where (g + C) N > V, T = V / N - C, decided in integers
    (g + C <= 0: black; g + C >= 256: white; else the product, which fits 64 bits)."""
    gc = g.astype(np.int64) + c
    inside = np.clip(gc, 0, 255).astype(np.uint64)
    white = np.where(gc <= 0, False, np.where(gc >= 256, True, inside * gwin.n > gwin.v))
    return ~white


# ---- flattening -------------------------------------------------------------


def cell_levels(g, cell, rank=205):
    """The reduced light estimate: for each cell of cell x cell pixels (the
    last row and column of cells cut short by the picture), the smallest
    level L with 256 count(level <= L) >= rank n, n the cell's pixel count
    (rank 256: the brightest level; 205: about the 80th percentile)."""
    h, w = g.shape
    rows, cols = -(-h // cell), -(-w // cell)
    grid = np.zeros((rows, cols), np.int64)
    for i in range(rows):
        band = g[i * cell:(i + 1) * cell]
        for j in range(cols):
            block = band[:, j * cell:(j + 1) * cell]
            counts = np.cumsum(np.bincount(block.ravel(), minlength=256))
            grid[i, j] = int(np.argmax(counts * 256 >= rank * block.size))
    return grid


def smooth_grid(grid):
    """One round of the [1 2 1] x [1 2 1] / 16 average over the grid, its
    edge cells repeated beyond it, rounded half up: (sum + 8) >> 4."""
    p = np.pad(grid, 1, mode="edge")
    rows = p[:-2] + 2 * p[1:-1] + p[2:]
    both = rows[:, :-2] + 2 * rows[:, 1:-1] + rows[:, 2:]
    return (both + 8) >> 4


def interpolate_light(grid, cell, h, w):
    """The light at every pixel, a whole number of levels, at least 1:
    bilinear between cell centres, constant beyond the outer centres, in
    integers. Along x, cell j's centre is at x = j cell + (cell - 1) / 2;
    with p = 2x - (cell - 1), j0 = floor(p / 2cell) and t = p - 2cell j0
    (0 <= t < 2cell), the pixel lies between centres j0 and j0 + 1 (each
    clamped to the grid; t = 0 where j0 < 0 or j0 + 1 > the last cell), and
    the same along y. L = (sum of the four cells' levels times
    (2cell - tx or tx) (2cell - ty or ty) + 2cell^2) div (4 cell^2)."""
    def along(length, cells):
        p = 2 * np.arange(length) - (cell - 1)
        j0 = np.floor_divide(p, 2 * cell)
        t = p - j0 * 2 * cell
        t = np.where((j0 < 0) | (j0 >= cells - 1), 0, t)
        return np.clip(j0, 0, cells - 1), np.clip(j0 + 1, 0, cells - 1), t
    y0, y1, ty = along(h, grid.shape[0])
    x0, x1, tx = along(w, grid.shape[1])
    d = 2 * cell
    top = grid[y0][:, x0] * (d - tx) + grid[y0][:, x1] * tx
    bottom = grid[y1][:, x0] * (d - tx) + grid[y1][:, x1] * tx
    total = top * (d - ty)[:, None] + bottom * ty[:, None]
    return np.maximum((total + d * d // 2) // (d * d), 1)


def light(g, cell, rank=205, smooth=True):
    """The paper's light at every pixel (cell_levels, smooth_grid, interpolate_light)."""
    grid = cell_levels(g, cell, rank)
    if smooth:
        grid = smooth_grid(grid)
    return interpolate_light(grid, cell, *g.shape)


def flatten(g, cell, rank=205, smooth=True):
    """The gray levels divided by the light: f = min(255, (255 g + L div 2) div L)."""
    lit = light(g, cell, rank, smooth)
    return np.minimum(255, (255 * g.astype(np.int64) + lit // 2) // lit).astype(np.uint8)


# ---- despeckling ------------------------------------------------------------

EIGHT = np.ones((3, 3), bool)
FOUR = ndimage.generate_binary_structure(2, 1)


def despeckle(black, n, holes=True):
    """Black 8-connected components of fewer than n pixels become white and
    (with `holes`) white 4-connected components of fewer than n pixels become
    black, both found on the rule's result (the two sets are disjoint)."""
    if n <= 1:
        return black
    out = black.copy()
    labels, count = ndimage.label(black, structure=EIGHT)
    sizes = np.bincount(labels.ravel(), minlength=count + 1)
    small = sizes < n
    small[0] = False
    out[small[labels]] = False
    if holes:
        labels, count = ndimage.label(~black, structure=FOUR)
        sizes = np.bincount(labels.ravel(), minlength=count + 1)
        small = sizes < n
        small[0] = False
        out[small[labels]] = True
    return out


# ---- global levels ----------------------------------------------------------


def otsu_level(g):
    """Quarnel's Otsu level t (pixels above t are white), exact: the t that
    maximises (s1 n - s n1)^2 / (n1 n2), the smallest t at ties; None for a
    picture of one level."""
    h = np.bincount(g.ravel(), minlength=256).astype(object)
    n = int(h.sum())
    s = int((h * np.arange(256)).sum())
    if np.count_nonzero(h) < 2:
        return None
    best, best_num, best_den = None, 0, 1
    n1 = s1 = 0
    for t in range(255):
        n1 += int(h[t])
        s1 += int(h[t]) * t
        if n1 == 0 or n1 == n:
            continue
        num = (s1 * n - s * n1) ** 2
        den = n1 * (n - n1)
        if best is None or num * best_den > best_num * den:
            best, best_num, best_den = t, num, den
    return best


# ---- the chosen defaults ----------------------------------------------------

# Every method's default setting (binarise's arguments), as
# binarisation_tuning.py chose them on the tuning half of the photographed
# pages; notes/issue27-definitions.md gives the figures.
DEFAULTS = {
    "mean": {"radius": 15, "C": 0},
    "gaussian": {"radius": 15, "C": 10},
    "niblack": {"radius": 15, "k": -0.2, "C": 0},
    "sauvola": {"radius": 15, "k": 0.5, "R": 128.0, "C": 0},
    "smoothsauvola": {"radius": 15, "k": 0.2, "R": 128.0, "C": 0},
    "phansalkar": {"radius": 15, "k": 0.25, "R": 127.5},
    "wolfjolion": {"radius": 15, "k": 0.5},
    "auto": {"radius": 5, "k": 0.075, "flatten": 16, "cap": 192, "despeckle": 4},
    "flatten+otsu": {"flatten": 16},
    "flatten+level": {"flatten": 16, "level": 208},
}


# ---- the methods by name, with their caches ---------------------------------


class Picture:
    """One gray picture and what the rules compute from it, kept for many settings."""

    def __init__(self, g):
        self.g = g
        self._windows, self._gaussian, self._flat = {}, {}, {}

    def windows(self, r):
        if r not in self._windows:
            self._windows[r] = Windows(self.g, r)
        return self._windows[r]

    def gaussian(self, r):
        if r not in self._gaussian:
            self._gaussian[r] = GaussianWindows(self.g, r)
        return self._gaussian[r]

    def flattened(self, cell):
        if cell not in self._flat:
            self._flat[cell] = Picture(flatten(self.g, cell))
        return self._flat[cell]

    def forget(self):
        """Drops what was kept (a few hundred MB for a page at several radii)."""
        self._windows, self._gaussian, self._flat = {}, {}, {}


def flattened_histogram(g, cell, rank=205):
    """The first pass's histogram of the flattened levels, each cell's
    pixels divided by that cell's own level P (cell_levels, before
    smoothing): count[min(255, (255 v + P div 2) div max(P, 1))] += the cell's
    count of level v."""
    grid = cell_levels(g, cell, rank)
    out = np.zeros(256, np.int64)
    v = np.arange(256)
    for i in range(grid.shape[0]):
        for j in range(grid.shape[1]):
            counts = np.bincount(g[i * cell:(i + 1) * cell, j * cell:(j + 1) * cell].ravel(), minlength=256)
            p = max(int(grid[i, j]), 1)
            np.add.at(out, np.minimum(255, (255 * v + p // 2) // p), counts)
    return out


def otsu_level_of_histogram(hist):
    """otsu_level for a histogram (256 counts)."""
    levels = np.repeat(np.arange(256, dtype=np.uint8), hist)
    return otsu_level(levels.reshape(1, -1)) if levels.size else None


def auto_dark_level(g, cell, cap):
    """D: the Otsu level of flattened_histogram, at most `cap`; -1 (no pixel
    forced black) when the histogram has one level."""
    t = otsu_level_of_histogram(flattened_histogram(g, cell))
    return -1 if t is None else min(t, cap)


def local_rule(pic, method, radius, k=None, C=0, R=None):
    """The black pixels of a local method at these parameters (None: the method's own default R)."""
    g = pic.g
    if method == "mean":
        return mean_rule(g, pic.windows(radius), C)
    if method == "gaussian":
        return gaussian_rule(g, pic.gaussian(radius), C)
    if method == "niblack":
        return niblack_rule(g, pic.windows(radius), k, C)
    if method == "sauvola":
        return sauvola_rule(g, pic.windows(radius), k, 128.0 if R is None else R, C)
    if method == "smoothsauvola":
        return sauvola_rule(g, pic.windows(radius), k, 128.0 if R is None else R, C, m=pic.gaussian(radius).m)
    if method == "phansalkar":
        return phansalkar_rule(g, pic.windows(radius), k, 127.5 if R is None else R)
    if method == "wolfjolion":
        return wolfjolion_rule(g, pic.windows(radius), k)
    raise ValueError(method)


def binarise(pic, method, flatten=0, despeckle=0, **p):
    """The black pixels of `method` with parameters `p` on picture `pic`:
    local methods (local_rule), "auto", "otsu" (Quarnel's Otsu level) or
    "level" (p["level"]: the slider), after flattening with cells of
    `flatten` pixels (0: none) and followed by despeckling with `despeckle`
    (0: none).

    auto (p: radius, k, cap): flatten; black where the flattened level is at
    most D (auto_dark_level: the flattened picture's Otsu level, at most
    `cap`) or where Smooth Sauvola (R 128, C 0) on the flattened levels says
    black; then despeckle."""
    if method == "auto":
        flat = pic.flattened(flatten)
        key = ("dark", flatten, p["cap"])
        if key not in pic._flat:
            pic._flat[key] = auto_dark_level(pic.g, flatten, p["cap"])
        black = local_rule(flat, "smoothsauvola", p["radius"], p["k"]) | (flat.g.astype(np.int16) <= pic._flat[key])
        return globals()["despeckle"](black, despeckle)
    src = pic.flattened(flatten) if flatten else pic
    if method == "otsu":
        t = otsu_level(src.g)
        black = ~(src.g > (128 if t is None else t))
    elif method == "level":
        black = ~(src.g > p["level"])
    else:
        black = local_rule(src, method, **p)
    return globals()["despeckle"](black, despeckle) if despeckle else black


# ---- checking against quarnel-cli ------------------------------------------


def _check(cli):
    import os
    import subprocess
    import tempfile

    from PIL import Image

    import photo_pages

    cases = [("mean", {"C": 0}), ("mean", {"C": 12}), ("mean", {"C": -5}),
             ("niblack", {"k": -0.2}), ("niblack", {"k": 0.1}), ("sauvola", {"k": 0.5}), ("sauvola", {"k": 0.2}),
             ("phansalkar", {"k": 0.25}), ("phansalkar", {"k": 0.1}), ("wolfjolion", {"k": 0.5})]
    radii = [1, 7, 15, 40]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        seeds = [0, 3, 6]
        grays = {}
        for seed in seeds:
            gray, _, _, rgb = photo_pages.page(seed)
            grays[seed] = gray
            Image.fromarray(rgb).save(os.path.join(folder, "p%02d.png" % seed))  # the CLI computes the gray itself
        out = os.path.join(folder, "out")
        os.mkdir(out)
        for r in radii:
            wins = {seed: Windows(grays[seed], r) for seed in seeds}
            for method, params in cases:
                args = [cli, "binary", "-q", "--local", method, "--radius", str(r), "-o", out]
                for key, value in params.items():
                    args += ["-" + key, str(value)]
                subprocess.run(args + [os.path.join(folder, "p%02d.png" % s) for s in seeds], check=True)
                for seed in seeds:
                    theirs = np.asarray(Image.open(os.path.join(out, "p%02d.png" % seed)).convert("L")) == 0
                    g, win = grays[seed], wins[seed]
                    if method == "mean":
                        ours = mean_rule(g, win, params["C"])
                    else:
                        ours = {"niblack": niblack_rule, "sauvola": sauvola_rule, "phansalkar": phansalkar_rule,
                                "wolfjolion": wolfjolion_rule}[method](g, win, params["k"])
                    differ = int(np.count_nonzero(ours != theirs))
                    failures += differ != 0
                    print("r=%-3d %-10s %-10s page %2d: %d of %d pixels differ" % (
                        r, method, params, seed, differ, g.size))
    print("agree pixel for pixel" if failures == 0 else "%d DISAGREE" % failures)
    return failures


def _binarise_file(args):
    """The reference's result for one picture, written as a 24-bit BMP or PNG."""
    from PIL import Image

    rgb = np.asarray(Image.open(args.input).convert("RGB")).astype(np.uint32)
    g = ((28 * rgb[..., 2] + 151 * rgb[..., 1] + 77 * rgb[..., 0]) >> 8).astype(np.uint8)
    setting = dict(DEFAULTS.get(args.method, {}))
    for key in ("radius", "k", "C", "R", "flatten", "despeckle", "level", "cap"):
        value = getattr(args, key)
        if value is not None:
            setting[key] = value
    method = {"flatten+otsu": "otsu", "flatten+level": "level"}.get(args.method, args.method)
    n = setting.pop("despeckle", 0)
    black = binarise(Picture(g), method, **setting)
    if args.invert:
        black = ~black
    black = despeckle(black, n)  # on the result as written: after the inversion
    out = np.where(black, 0, 255).astype(np.uint8)
    Image.fromarray(np.stack([out] * 3, axis=-1)).save(args.output)
    print("%s: %s %s" % (args.output, args.method, setting))


if __name__ == "__main__":
    import argparse
    import os
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        description="--check: the current methods against quarnel-cli; --binarise IN OUT: one picture by the "
                    "reference (METHOD: a local method, auto, otsu, level, flatten+otsu, flatten+level; numbers "
                    "not given take DEFAULTS).")
    parser.add_argument("--cli", default=os.path.join(here, "..", "..", "build", "src", "cli", "quarnel-cli"))
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--binarise", nargs=2, metavar=("IN", "OUT"))
    parser.add_argument("--method", default="auto")
    parser.add_argument("--radius", type=int)
    parser.add_argument("-k", type=float)
    parser.add_argument("-C", type=int)
    parser.add_argument("-R", type=float)
    parser.add_argument("--flatten", type=int)
    parser.add_argument("--despeckle", type=int)
    parser.add_argument("--level", type=int)
    parser.add_argument("--cap", type=int)
    parser.add_argument("--invert", action="store_true", help="swap black and white after the rule")
    args = parser.parse_args()
    if args.check:
        sys.exit(1 if _check(args.cli) else 0)
    if args.binarise:
        args.input, args.output = args.binarise
        _binarise_file(args)
