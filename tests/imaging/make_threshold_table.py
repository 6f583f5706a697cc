#!/usr/bin/python3
"""Prints the table of global thresholds in thresholds_test.cpp.

Builds the test pictures from the same recipes as the test (an xorshift32
generator and a rule per picture), and gives for each picture and method the
level t such that scikit-image's `image > threshold_X(image)` equals
`image > t`, or -1 where the method finds no threshold (scikit-image raises,
or the picture has one level). MaxEntropy, which scikit-image lacks, comes
from kapur_threshold below, written from Kapur, Sahoo and Wong's definition.

Run with the system Python (scikit-image 0.19):
    /usr/bin/python3 tests/imaging/make_threshold_table.py
"""
import math

import numpy as np
from skimage import filters

WIDTH, HEIGHT = 64, 48


def xorshift32(seed):
    state = seed
    while True:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        yield state


# name -> (seed, level(x, y, random)); the same rules as pictureLevel() in
# the test.
RECIPES = {
    "bimodal": (1, lambda x, y, r: (70 if next(r) % 3 == 0 else 170) + next(r) % 41 - 20 + next(r) % 41 - 20),
    "skewed": (2, lambda x, y, r: (next(r) % 16) * (next(r) % 16)),
    "few-level": (3, lambda x, y, r: (30, 30, 90, 200, 200)[next(r) % 5]),
    "two-level": (4, lambda x, y, r: 100 + next(r) % 2),
    "uniform": (5, lambda x, y, r: next(r) % 256),
    "gradient": (6, lambda x, y, r: (4 * x + y) % 256),
    "page": (7, lambda x, y, r: 40 + next(r) % 31 if next(r) % 10 == 0 else 200 + next(r) % 41),
    "narrow": (8, lambda x, y, r: 120 + next(r) % 3 + next(r) % 3),
    "one-level": (9, lambda x, y, r: 77),
}


def picture(name):
    seed, rule = RECIPES[name]
    r = xorshift32(seed)
    return np.array([[rule(x, y, r) for x in range(WIDTH)] for y in range(HEIGHT)], dtype=np.uint8)


def kapur_threshold(image):
    """t maximising the sum of the entropies of the level distributions at
    or below t and above t, both classes non-empty; the smallest on ties."""
    counts = np.bincount(image.ravel(), minlength=256)
    total = counts.sum()
    best, best_entropy = None, None
    for t in range(int(image.min()), int(image.max())):
        below = counts[: t + 1].sum()
        above = total - below
        entropy = 0.0
        for part, size in ((counts[: t + 1], below), (counts[t + 1:], above)):
            for c in part:
                if c:
                    q = c / size
                    entropy -= q * math.log(q)
        if best is None or entropy > best_entropy + 1e-9:  # ties (within rounding) keep the smaller t
            best, best_entropy = t, entropy
    return best


METHODS = [
    ("Otsu", filters.threshold_otsu),
    ("Triangle", filters.threshold_triangle),
    ("Li", filters.threshold_li),
    ("Yen", filters.threshold_yen),
    ("IsoData", filters.threshold_isodata),
    ("Mean", filters.threshold_mean),
    ("Minimum", filters.threshold_minimum),
    ("MaxEntropy", kapur_threshold),
]


def level_of(image, method):
    """The t with image > threshold equal to image > t for every level, or -1."""
    if len(np.unique(image)) < 2:
        return -1
    try:
        threshold = method(image)
    except (RuntimeError, ValueError, IndexError):
        return -1
    t = int(math.floor(threshold))
    levels = np.arange(256)
    assert np.array_equal(levels > threshold, levels > t)
    return t


def main():
    import skimage
    print("// Made by tests/imaging/make_threshold_table.py with scikit-image %s." % skimage.__version__)
    print("// Columns: " + ", ".join(name for name, _ in METHODS) + "; -1: no threshold.")
    for name in RECIPES:
        image = picture(name)
        row = ", ".join("%4d" % level_of(image, method) for _, method in METHODS)
        print('    {"%s", {%s}},' % (name, row))


if __name__ == "__main__":
    main()
