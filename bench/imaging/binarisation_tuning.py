#!/usr/bin/python3
"""How the binarisation defaults were chosen: every Quarnel method over a
grid of its parameters on the tuning half of the photographed pages
(photo_pages.TUNING), never on the held-aside half.

The rule of choice, for each method, fixed before the run:
  1. the mean F-measure over the tuning pages decides;
  2. a default must not hollow thick strokes: settings whose mean F on the
     large-print pages (photo_pages.LARGE, 18 to 32 pt) is below FLOOR are
     not eligible;
  3. among the eligible settings within TIE F points of the best eligible
     one, the one with the best mean F on the scanned pages of
     binarisation_quality.py (the documented 300 dpi case) is chosen, so
     that a default photographs need does not give up scans for a few
     hundredths of a point;
  4. R and C, where a method takes them beside k, keep their plain values
     (NEUTRAL) unless the choice with them free is more than TIE better on
     the tuning pages.
For each method the script prints the best settings on the tuning pages,
the best without rule 2 (to show what the floor costs), and the chosen
default with its figures on the three sets. The methods run through the
reference implementations (quarnel_reference.py; the current ones agree
with quarnel-cli pixel for pixel). About two hours on one core.

    /usr/bin/python3 bench/imaging/binarisation_tuning.py [--methods sauvola,auto]
"""
import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binarisation_quality as quality  # noqa: E402
import photo_pages  # noqa: E402
import quarnel_reference as ref  # noqa: E402

TIE = 0.25
FLOOR = 90.0
# R and C beside k move the same threshold as k does: they keep their plain
# values (Sauvola's R = 128 and Phansalkar's 0.5 of the range, C = 0) unless
# a setting with others is more than TIE better on the tuning pages.
NEUTRAL = {"sauvola": {"R": 128.0, "C": 0}, "smoothsauvola": {"R": 128.0, "C": 0}, "phansalkar": {"R": 127.5}}
METHODS = ["flatten+otsu", "flatten+level", "mean", "gaussian", "niblack", "sauvola", "smoothsauvola", "phansalkar",
           "wolfjolion", "auto"]


def grid(method):
    """The settings tried: quality.quarnel_grid's full grids, and for auto
    also its cell size and the cap of its dark level."""
    if method != "auto":
        return quality.quarnel_grid(method, full=True)
    return [{"radius": r, "k": k, "flatten": cell, "cap": cap, "despeckle": n}
            for cell in (16, 32) for cap in (176, 192, 208, 255) for r in (3, 5, 7, 10)
            for k in (0.06, 0.07, 0.075, 0.08, 0.09) for n in (0, 2, 4, 6, 8)]


class PageSet:
    """Pictures with their truths, scoring settings with the rule's result
    shared between settings that differ only in despeckling."""

    def __init__(self, pages):
        self.pages = [(ref.Picture(g), truth) for g, truth in pages]

    def scores(self, method, settings):
        """pages x settings F-measures."""
        out = np.zeros((len(self.pages), len(settings)))
        for i, (pic, truth) in enumerate(self.pages):
            base = {}
            for j, setting in enumerate(settings):
                p = dict(setting)
                n = p.pop("despeckle", 0)
                key = tuple(sorted(p.items()))
                if key not in base:
                    base[key] = quality.run_reference(method, p, pic)
                out[i, j] = quality.scores(ref.despeckle(base[key], n) if n else base[key], truth)[0]
            pic.forget()  # the sums of one method are not needed by the next
        return out

    def mean(self, method, setting):
        return float(self.scores(method, [setting]).mean())


def flatten_ranks(tuning):
    """Flattening with each rank and cell, then Otsu: mean F over the tuning pages."""
    print("\nflattening, then Otsu, by the rank of the cells' level (mean F over the tuning pages):")
    for rank in (179, 205, 230, 256):
        row = []
        for cell in quality.FLATTEN_CELLS:
            f = [quality.scores(~(ref.flatten(g, cell, rank) > ref.otsu_level(ref.flatten(g, cell, rank))), t)[0]
                 for g, t in tuning]
            row.append("%d: %.2f" % (cell, np.mean(f)))
        print("  rank %3d  %s" % (rank, "  ".join(row)), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--methods", default=",".join(METHODS))
    parser.add_argument("--ranks", action="store_true", help="also the study of the flattening rank")
    args = parser.parse_args()
    start = time.time()
    tuning = [photo_pages.page(seed)[:2] for seed in photo_pages.TUNING]
    large = PageSet([photo_pages.page(seed, large=True)[:2] for seed in photo_pages.LARGE])
    scanned = PageSet([quality.render_page(i) for i in range(12)])
    tune = PageSet(tuning)
    print("tuning pages: photo_pages seeds %s; large print: %s; scanned pages: 12" % (
        photo_pages.TUNING, photo_pages.LARGE))
    print("rule: best mean F on the tuning pages, among settings with mean F >= %.0f on the large print; "
          "within %.2f of it, the best on the scanned pages" % (FLOOR, TIE))
    if args.ranks:
        flatten_ranks(tuning)

    for method in args.methods.split(","):
        settings = grid(method)
        f = tune.scores(method, settings)
        means = f.mean(axis=0)
        order = list(np.argsort(-means, kind="stable"))
        print("\n%s: %d settings; the best on the tuning pages (mean F, worst page):" % (method, len(settings)))
        large_mean = {}

        def large_of(i):
            if i not in large_mean:
                large_mean[i] = large.mean(method, settings[i])
            return large_mean[i]

        for i in order[:6]:
            print("  %-66s %6.2f %6.2f   large print %6.2f" % (settings[i], means[i], f[:, i].min(), large_of(i)))

        def choose(candidates):
            """Rules 2 and 3 over `candidates` (indices in order of tuning mean)."""
            eligible = next((i for i in candidates if large_of(i) >= FLOOR), None)
            if eligible is None:
                print("  no setting reaches %.0f on the large print: the best there is taken" % FLOOR)
                best = max(candidates, key=large_of)
                return best, [best], {best: scanned.mean(method, settings[best])}
            near = [i for i in candidates if means[i] >= means[eligible] - TIE and large_of(i) >= FLOOR]
            scanned_mean = {i: scanned.mean(method, settings[i]) for i in near}
            return max(near, key=lambda i: (scanned_mean[i], means[i])), near, scanned_mean

        neutral = NEUTRAL.get(method, {})
        plain = [i for i in order if all(settings[i].get(key) == value for key, value in neutral.items())]
        chosen, near, scanned_mean = choose(plain)
        print("  %d eligible within %.2f of the best eligible%s (scanned: %s)" % (
            len(near), TIE, " with %s" % neutral if neutral else "",
            " ".join("%.2f" % scanned_mean[i] for i in near[:16])))
        if neutral:
            other, _, other_scanned = choose(order)
            print("  with %s free as well: %s: tuning %.2f, large print %.2f, scanned %.2f%s" % (
                "/".join(neutral), settings[other], means[other], large_of(other), other_scanned[other],
                "; taken (more than %.2f better)" % TIE if means[other] > means[chosen] + TIE else
                "; not taken (within %.2f)" % TIE))
            if means[other] > means[chosen] + TIE:
                chosen, scanned_mean = other, other_scanned
        print("  CHOSEN %s: tuning %.2f (worst %.2f), large print %.2f, scanned %.2f" % (
            settings[chosen], means[chosen], f[:, chosen].min(), large_of(chosen), scanned_mean[chosen]))
        print("  (%.0f s)" % (time.time() - start), flush=True)


if __name__ == "__main__":
    main()
