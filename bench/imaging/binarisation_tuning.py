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
reference implementations (quarnel_reference.py, which agree with
quarnel-cli pixel for pixel). About 40 minutes on one core, auto the longest (18).

--short instead sweeps only Sauvola's k and Gaussian's C at the default
radius, with and without flattening at its default reach, on the tuning
pages (a few minutes): where the two defaults stand against the best k and C.
With --half held the same sweep runs on the held-aside pages, to check a
choice read off the tuning pages (never to make one).

    /usr/bin/python3 bench/imaging/binarisation_tuning.py [--methods sauvola,gaussian]
        [--short [--pages N] [--half tuning|held]]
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
NEUTRAL = {"sauvola": {"R": 128.0, "C": 0}, "phansalkar": {"R": 0.5}}
METHODS = ["auto", "flatten+otsu", "flatten+level", "mean", "gaussian", "niblack", "sauvola", "phansalkar", "wolfjolion"]

# The short sweep: the default radius, the default flattening reach.
SHORT_RADIUS = ref.DEFAULTS["sauvola"]["radius"]
SHORT_REACH = ref.DEFAULTS["flatten+otsu"]["flatten"]
SHORT_GRIDS = {
    "sauvola": [{"radius": SHORT_RADIUS, "k": k / 100} for k in (10, 12, 14, 16, 18, 20, 25, 30, 35, 40, 45, 50)],
    # Flattening raises the paper to 255 and spreads the levels below it,
    # so its best C lies higher: the grid goes past 20.
    "gaussian": [{"radius": SHORT_RADIUS, "C": c} for c in range(0, 31, 2)],
}


def grid(method):
    """The settings tried: quality.quarnel_grid's full grids."""
    return quality.quarnel_grid(method, full=True)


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
                if key not in base:  # the rule's result before any despeckling
                    base[key] = quality.run_reference(method, dict(p, despeckle=0), pic)
                out[i, j] = quality.scores(ref.despeckle(base[key], n) if n else base[key], truth)[0]
            pic.forget()  # the sums of one method are not needed by the next
        return out

    def mean(self, method, setting):
        return float(self.scores(method, [setting]).mean())


def short_sweep(pages):
    """Sauvola's k and Gaussian's C at the default radius, without and with
    flattening: mean and worst-page F over `pages` for each setting."""
    tune = PageSet(pages)
    for method, settings in SHORT_GRIDS.items():
        for reach in (0, SHORT_REACH):
            chosen = [dict(s, flatten=reach) if reach else s for s in settings]
            f = tune.scores(method, chosen)
            best = int(np.argmax(f.mean(axis=0)))
            print("\n%s%s (mean F, worst page F):" % (method, ", flattened with reach %d" % reach if reach else ""))
            for j, setting in enumerate(chosen):
                print("  %-44s %6.2f %6.2f%s" % (quality.title(method, setting), f[:, j].mean(), f[:, j].min(),
                                                 "   best" if j == best else ""), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--methods", default=",".join(METHODS))
    parser.add_argument("--short", action="store_true", help="only the short sweep of Sauvola's k and Gaussian's C")
    parser.add_argument("--pages", type=int, default=0, help="--short: the first N pages of the half (0: all)")
    parser.add_argument("--half", choices=("tuning", "held"), default="tuning", help="--short: which half")
    args = parser.parse_args()
    start = time.time()
    if args.short:
        half = photo_pages.TUNING if args.half == "tuning" else photo_pages.HELD_ASIDE
        seeds = half[:args.pages] if args.pages else half
        print("short sweep on the %s pages, photo_pages seeds %s" % (
            "tuning" if args.half == "tuning" else "held-aside", seeds))
        short_sweep([photo_pages.page(seed)[:2] for seed in seeds])
        print("(%.0f s)" % (time.time() - start))
        return
    tuning = [photo_pages.page(seed)[:2] for seed in photo_pages.TUNING]
    large = PageSet([photo_pages.page(seed, large=True)[:2] for seed in photo_pages.LARGE])
    scanned = PageSet([quality.render_page(i) for i in range(12)])
    tune = PageSet(tuning)
    print("tuning pages: photo_pages seeds %s; large print: %s; scanned pages: 12" % (
        photo_pages.TUNING, photo_pages.LARGE))
    print("rule: best mean F on the tuning pages, among settings with mean F >= %.0f on the large print; "
          "within %.2f of it, the best on the scanned pages" % (FLOOR, TIE))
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
