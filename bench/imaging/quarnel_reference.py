#!/usr/bin/python3
"""Reference implementations, in numpy, of Quarnel's binarisation rules.

Each function gives exactly the pixels the rule defines (True where the
result is black: the ink), for an 8-bit gray picture `g` (Quarnel's gray
levels): the local methods with k, R (held to the hundredth) and C, the
Gaussian-weighted mean, flattening the light, a global level and Otsu's,
and despeckling, as local_threshold.h, methods.h, flatten.cpp and
despeckle.cpp define them: integers wherever the rule is in integers,
doubles evaluated operation by operation in the order the formula is
written. `--check` runs each rule beside quarnel-cli on a few photographed
pages and counts the pixels that differ.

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


def phansalkar_rule(g, win, k=0.25, R=0.5):
    """Phansalkar on levels divided by 255: T = m (1 + 2 e^(-10 m) + k (s / R - 1)),
    R with levels taken as 0 to 1. The exponential is glibc's
    (std::exp): numpy's may differ in the last bit, which can matter only for
    levels within a hair of T, so those are decided again with math.exp."""
    m = win.m / 255.0
    s = win.d / 255.0
    r = R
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


def flatten_block(reach):
    """B, the side of the blocks the light is estimated on, for the reach R."""
    return (reach + 1) // 2


def block_sizes(length, block):
    """The pixels of each block along an axis (the last one cut by the edge)."""
    count = -(-length // block)
    return np.minimum(block, length - block * np.arange(count))


def block_centres(length, block):
    """Each block's centre in half pixels: start + end - 1 (a pixel x at 2x)."""
    return 2 * block * np.arange(-(-length // block)) + block_sizes(length, block) - 1


def lightest_levels(g, block):
    """The lightest level of each block (uint8 grid)."""
    h, w = g.shape
    rows, cols = -(-h // block), -(-w // block)
    padded = np.zeros((rows * block, cols * block), np.uint8)
    padded[:h, :w] = g
    return padded.reshape(rows, block, cols, block).max(axis=(1, 3)).astype(np.int64)


def closed_levels(grid):
    """The closing over 3 x 3 blocks, the grid's outside taking no part: the
    largest level of each block's neighbourhood within the grid, for the grid
    and a ring of blocks around it; then the smallest of those over each
    block's neighbourhood (ring included)."""
    p = np.pad(grid, 2, constant_values=0)  # levels are >= 0 and every window holds a grid block
    dilated = ndimage.maximum_filter(p, size=3, mode="constant", cval=0)[1:-1, 1:-1]
    return ndimage.minimum_filter(dilated, size=3, mode="nearest")[1:-1, 1:-1]


def smoothed_light(grid):
    """[1 2 1] each way in sixteenths of a level; a line's first and last block weigh 4 alone that way."""
    def along(a, axis):
        a = np.moveaxis(a, axis, 0)
        out = 4 * a
        if a.shape[0] > 2:
            out[1:-1] = a[:-2] + 2 * a[1:-1] + a[2:]
        return np.moveaxis(out, 0, axis)
    return along(along(grid, 1), 0)


def centred_light(light, block, h, w):
    """Each block's light less, each way, the amount its lightest level lies
    above its centre's: |change| (size - 1) / apart rounded half up, the
    change taken between the blocks on either side (clamped to the grid)."""
    out = light.copy()
    for axis, length in ((1, w), (0, h)):
        count = light.shape[axis]
        if count < 2:
            continue
        index = np.arange(count)
        before, after = np.maximum(index - 1, 0), np.minimum(index + 1, count - 1)
        centres, sizes = block_centres(length, block), block_sizes(length, block)
        apart = centres[after] - centres[before]
        change = np.take(light, after, axis=axis) - np.take(light, before, axis=axis)
        shape = [1, 1]
        shape[axis] = count
        size, apart = sizes.reshape(shape), apart.reshape(shape)
        out = out - (2 * np.abs(change) * (size - 1) + apart) // (2 * apart)
    return np.maximum(out, 0)


def between_centres(length, block):
    """(index, before, after) for each position along an axis: the light there
    is (light[index] before + light[index + 1] after) / (before + after),
    continued in a straight line beyond the outer centres; one block: (0, 1, 0)."""
    count = -(-length // block)
    x = np.arange(length)
    if count < 2:
        return np.zeros(length, np.int64), np.ones(length, np.int64), np.zeros(length, np.int64)
    index = np.where(2 * x >= block - 1, (2 * x - block + 1) // (2 * block), 0)
    index = np.minimum(index, count - 2)
    centres = block_centres(length, block)
    return index, centres[index + 1] - 2 * x, 2 * x - centres[index]


def flatten(g, reach):
    """The gray levels divided by the paper's light estimated with reach R:
    min(255, round(255 g / light)), in integers, the light in sixteenths of a
    level and at least one level."""
    h, w = g.shape
    block = flatten_block(reach)
    light = centred_light(smoothed_light(closed_levels(lightest_levels(g, block))), block, h, w)
    rows, cols = light.shape
    yi, yb, ya = between_centres(h, block)
    xi, xb, xa = between_centres(w, block)
    lower = light[np.minimum(yi + 1, rows - 1)]
    column = light[yi] * yb[:, None] + np.where(ya[:, None] != 0, lower * ya[:, None], 0)  # h x cols
    column = np.concatenate([column, np.zeros((h, 1), np.int64)], axis=1)
    unit = 16 * (yb + ya)[:, None] * (xb + xa)[None, :]
    lit = np.maximum(unit, column[:, xi] * xb[None, :] + column[:, xi + 1] * xa[None, :])
    level = (2 * 255 * g.astype(np.int64) * unit + lit) // (2 * lit)
    return np.minimum(255, level).astype(np.uint8)


# ---- despeckling ------------------------------------------------------------

EIGHT = np.ones((3, 3), bool)
FOUR = ndimage.generate_binary_structure(2, 1)


def despeckle(black, n):
    """Black 8-connected components of fewer than n pixels become white (at
    the picture's edge too); then, on that result, white 4-connected
    components of fewer than n pixels that touch no edge (holes) become black."""
    if n <= 1:
        return black
    out = black.copy()
    labels, count = ndimage.label(out, structure=EIGHT)
    sizes = np.bincount(labels.ravel(), minlength=count + 1)
    small = sizes < n
    small[0] = False
    out[small[labels]] = False
    labels, count = ndimage.label(~out, structure=FOUR)
    sizes = np.bincount(labels.ravel(), minlength=count + 1)
    small = sizes < n
    small[0] = False
    edge = np.unique(np.concatenate([labels[0], labels[-1], labels[:, 0], labels[:, -1]]))
    small[edge] = False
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


# ---- the defaults ------------------------------------------------------------

# Every method's default setting (binarise's arguments) as the tool has it.
LOCAL_METHODS = ("auto", "mean", "gaussian", "niblack", "sauvola", "phansalkar", "wolfjolion")
DEFAULTS = {
    "auto": {"flatten": 64, "radius": 15, "C": 22, "despeckle": 4},
    "mean": {"radius": 10, "C": 20},
    "gaussian": {"radius": 15, "C": 18},
    "niblack": {"radius": 20, "k": -0.4, "C": 16},
    "sauvola": {"radius": 7, "k": 0.08, "R": 192.0, "C": 4},
    "phansalkar": {"radius": 5, "k": 0.1, "R": 0.5},
    "wolfjolion": {"radius": 7, "k": 0.3},
    "flatten+otsu": {"flatten": 16},
}


def hundredths(number):
    """R as the tool holds it: the nearest whole number of hundredths (half away from zero)."""
    scaled = min(max(number * 100, -2e9), 2e9)
    return int(scaled - 0.5 if scaled < 0 else scaled + 0.5)


def range_value(number):
    """R as the rules read it: the double nearest its hundredths divided by 100."""
    return hundredths(number) / 100.0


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

    def flattened(self, reach):
        if reach not in self._flat:
            self._flat[reach] = Picture(flatten(self.g, reach))
        return self._flat[reach]

    def forget(self):
        """Drops what was kept (a few hundred MB for a page at several radii)."""
        self._windows, self._gaussian, self._flat = {}, {}, {}


def local_rule(pic, method, radius, k=None, C=0, R=None):
    """The black pixels of a local method at these parameters (R as typed, None: the method's default)."""
    g = pic.g
    if method == "mean":
        return mean_rule(g, pic.windows(radius), C)
    if method == "gaussian":
        return gaussian_rule(g, pic.gaussian(radius), C)
    if method == "niblack":
        return niblack_rule(g, pic.windows(radius), k, C)
    if method == "sauvola":
        return sauvola_rule(g, pic.windows(radius), k, range_value(192.0 if R is None else R), C)
    if method == "phansalkar":
        return phansalkar_rule(g, pic.windows(radius), k, range_value(0.5 if R is None else R))
    if method == "wolfjolion":
        return wolfjolion_rule(g, pic.windows(radius), k)
    raise ValueError(method)


def binarise(pic, method, flatten=None, despeckle=None, **p):
    """The black pixels of `method` with parameters `p` on picture `pic`:
    local methods (local_rule), "otsu" (Quarnel's Otsu level) or "level"
    (p["level"]: the slider), after flattening with reach `flatten` and
    followed by despeckling below `despeckle` (0: none). As the tool does, a
    local method's number not given takes its default (DEFAULTS), and auto's
    steps not given take auto's."""
    if method in LOCAL_METHODS:
        own = DEFAULTS[method]
        p = dict({key: own[key] for key in ("radius", "k", "R", "C") if key in own}, **p)
        if method == "auto":  # Gaussian's rule between its steps
            flatten = own["flatten"] if flatten is None else flatten
            despeckle = own["despeckle"] if despeckle is None else despeckle
            method = "gaussian"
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


# (method, setting) pairs the check runs at every radius of CHECK_RADII where
# the method takes one: each parameter at its default and away from it, at
# the ends that change the arithmetic (negative C, R not a whole number).
CHECK_CASES = [
    ("mean", {"C": 0}), ("mean", {"C": 12}), ("mean", {"C": -5}),
    ("gaussian", {"C": 0}), ("gaussian", {"C": 10}), ("gaussian", {"C": -7}),
    ("niblack", {"k": -0.2, "C": 0}), ("niblack", {"k": 0.1, "C": 6}),
    ("sauvola", {"k": 0.5, "R": 128.0, "C": 0}), ("sauvola", {"k": 0.2, "R": 127.5, "C": 0}),
    ("sauvola", {"k": 0.15, "R": 96.374, "C": -4}), ("sauvola", {"k": 0.3, "R": 192.0, "C": 8}),
    ("phansalkar", {"k": 0.25, "R": 0.5}), ("phansalkar", {"k": 0.1, "R": 0.3749}),
    ("wolfjolion", {"k": 0.5}),
]
CHECK_RADII = [1, 7, 15, 40]
# Settings without a window, or with the steps before and after the rule.
CHECK_WHOLE = [
    ("level", {"level": 128}), ("otsu", {}),
    ("level", {"level": 200, "flatten": 8}), ("level", {"level": 208, "flatten": 40}),
    ("otsu", {"flatten": 16}), ("otsu", {"flatten": 40}), ("otsu", {"flatten": 301}),
    ("sauvola", {"radius": 15, "k": 0.2, "flatten": 40}), ("gaussian", {"radius": 15, "C": 10, "flatten": 24}),
    ("otsu", {"despeckle": 2}), ("sauvola", {"radius": 15, "k": 0.5, "despeckle": 9}),
    ("gaussian", {"radius": 7, "C": 5, "flatten": 40, "despeckle": 30}),
    ("auto", DEFAULTS["auto"]), ("auto", {"radius": 7, "C": 5, "flatten": 16, "despeckle": 0}),
]


def cli_arguments(method, setting):
    """quarnel-cli binary's arguments for a binarise() setting."""
    p = dict(setting)
    args = ["binary", "-q"]
    if method == "otsu":
        args += ["--threshold", "otsu"]
    elif method == "level":
        args += ["--threshold", str(p.pop("level"))]
    else:
        args += ["--local", method]
    if "radius" in p:
        args += ["--radius", str(p.pop("radius"))]
    for key in ("k", "C", "R"):
        if key in p:
            args += ["-" + key, "%g" % p.pop(key)]
    for key in ("flatten", "despeckle"):
        # auto brings its own steps: each is given, 0 despeckling included.
        if p.get(key) or (method == "auto" and key in p):
            args += ["--" + key, str(p.pop(key))]
        p.pop(key, None)
    assert not p, p
    return args


def _check(cli, seeds):
    import os
    import subprocess
    import tempfile

    from PIL import Image

    import photo_pages

    settings = [(m, dict(p, radius=r)) for r in CHECK_RADII for m, p in CHECK_CASES] + CHECK_WHOLE
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        pics = {}
        for seed in seeds:
            gray, _, _, rgb = photo_pages.page(seed)
            pics[seed] = Picture(gray)
            Image.fromarray(rgb).save(os.path.join(folder, "p%02d.png" % seed))  # the CLI computes the gray itself
        out = os.path.join(folder, "out")
        os.mkdir(out)
        for method, setting in settings:
            args = [cli] + cli_arguments(method, setting) + ["-o", out]
            subprocess.run(args + [os.path.join(folder, "p%02d.png" % s) for s in seeds], check=True)
            for seed in seeds:
                theirs = np.asarray(Image.open(os.path.join(out, "p%02d.png" % seed)).convert("L")) == 0
                ours = binarise(pics[seed], method, **setting)
                differ = int(np.count_nonzero(ours != theirs))
                failures += differ != 0
                print("%-10s %-55s page %2d: %d of %d pixels differ" % (
                    method, setting, seed, differ, ours.size))
            for pic in pics.values():
                if len(pic._windows) + len(pic._gaussian) > 4:
                    pic.forget()
    print("agree pixel for pixel" if failures == 0 else "%d DISAGREE" % failures)
    return failures


def _binarise_file(args):
    """The reference's result for one picture, written as a 24-bit BMP or PNG."""
    from PIL import Image

    rgb = np.asarray(Image.open(args.input).convert("RGB")).astype(np.uint32)
    g = ((28 * rgb[..., 2] + 151 * rgb[..., 1] + 77 * rgb[..., 0]) >> 8).astype(np.uint8)
    setting = dict(DEFAULTS.get(args.method, {}))
    for key in ("radius", "k", "C", "R", "flatten", "despeckle", "level"):
        value = getattr(args, key)
        if value is not None:
            setting[key] = value
    method = {"flatten+otsu": "otsu", "flatten+level": "level"}.get(args.method, args.method)
    black = binarise(Picture(g), method, **setting)
    if args.invert:
        black = ~black  # after despeckling, as the tool inverts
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
                    "reference (METHOD: a local method, otsu, level, flatten+otsu, flatten+level; numbers "
                    "not given take DEFAULTS).")
    parser.add_argument("--cli", default=os.path.join(here, "..", "..", "build", "src", "cli", "quarnel-cli"))
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--seeds", default="0,3,6", help="the photographed pages --check uses")
    parser.add_argument("--binarise", nargs=2, metavar=("IN", "OUT"))
    parser.add_argument("--method", default="sauvola")
    parser.add_argument("--radius", type=int)
    parser.add_argument("-k", type=float)
    parser.add_argument("-C", type=int)
    parser.add_argument("-R", type=float)
    parser.add_argument("--flatten", type=int)
    parser.add_argument("--despeckle", type=int)
    parser.add_argument("--level", type=int)
    parser.add_argument("--invert", action="store_true", help="swap black and white after the rule")
    args = parser.parse_args()
    if args.check:
        sys.exit(1 if _check(args.cli, [int(v) for v in args.seeds.split(",")]) else 0)
    if args.binarise:
        args.input, args.output = args.binarise
        _binarise_file(args)
