#!/usr/bin/python3
"""Photographed pages of printed prose, with the ink as ground truth.

A page is made from its seed alone (the same seed gives the same pixels on
a machine with the same Pillow, FreeType and libjpeg):
  text      real prose (paragraphs of the licence texts every Debian system
            keeps in /usr/share/common-licenses), set ragged or justified,
            with paragraph indents, an occasional bold heading and a running
            head, in one of twelve font families at 8 to 12 pt, at about
            300 dpi (a phone held close, or a scan) or at 150 to 240 dpi (a
            phone photo of a whole page), turned by up to 1.5 degrees;
  paper     slightly tinted, with fibre texture, and show-through: the
            mirrored, diffused text of the page behind;
  light     a vignette always, and some of: the shadow of a page curling
            towards the spine, the soft shadow of a hand, a lamp's hot spot
            with glare (a veil added to the light reflected, which can wash
            the ink out);
  camera    optical blur, signal-dependent sensor noise, a tone curve, and
            JPEG at quality 55 to 92 with 4:2:0 colour subsampling.
The ground truth is the ink: rendered coverage above one half, turned with
the page, before light, blur and noise.

PAGES are the seeds; TUNING and HELD_ASIDE split them in two halves of the
same mix, fixed before any measurement: pages 2i and 2i + 1 share a font
family and a kind of resolution (about 300 dpi for even i, a whole page
photographed for odd i) and draw everything else apart, the even page for
TUNING and the odd one for HELD_ASIDE. Defaults are chosen on TUNING and
checked on HELD_ASIDE.

    /usr/bin/python3 bench/imaging/photo_pages.py OUTDIR   # writes the pages as PNG, for a look
"""
import io
import os
import random
import re
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

# Twelve families (Debian packages fonts-dejavu-core, fonts-dejavu-extra and
# fonts-urw-base35): regular, bold and italic faces of each.
DEJAVU = "/usr/share/fonts/truetype/dejavu/"
URW = "/usr/share/fonts/opentype/urw-base35/"
FAMILIES = [
    ("DejaVu Serif", DEJAVU + "DejaVuSerif.ttf", DEJAVU + "DejaVuSerif-Bold.ttf", DEJAVU + "DejaVuSerif-Italic.ttf"),
    ("Nimbus Sans", URW + "NimbusSans-Regular.otf", URW + "NimbusSans-Bold.otf", URW + "NimbusSans-Italic.otf"),
    ("Nimbus Roman", URW + "NimbusRoman-Regular.otf", URW + "NimbusRoman-Bold.otf", URW + "NimbusRoman-Italic.otf"),
    ("DejaVu Sans", DEJAVU + "DejaVuSans.ttf", DEJAVU + "DejaVuSans-Bold.ttf", DEJAVU + "DejaVuSans-Oblique.ttf"),
    ("C059", URW + "C059-Roman.otf", URW + "C059-Bold.otf", URW + "C059-Italic.otf"),
    ("Nimbus Mono PS", URW + "NimbusMonoPS-Regular.otf", URW + "NimbusMonoPS-Bold.otf",
     URW + "NimbusMonoPS-Italic.otf"),
    ("P052", URW + "P052-Roman.otf", URW + "P052-Bold.otf", URW + "P052-Italic.otf"),
    ("DejaVu Sans Condensed", DEJAVU + "DejaVuSansCondensed.ttf", DEJAVU + "DejaVuSansCondensed-Bold.ttf",
     DEJAVU + "DejaVuSansCondensed-Oblique.ttf"),
    ("URW Bookman", URW + "URWBookman-Light.otf", URW + "URWBookman-Demi.otf", URW + "URWBookman-LightItalic.otf"),
    ("Nimbus Sans Narrow", URW + "NimbusSansNarrow-Regular.otf", URW + "NimbusSansNarrow-Bold.otf",
     URW + "NimbusSansNarrow-Oblique.otf"),
    ("URW Gothic", URW + "URWGothic-Book.otf", URW + "URWGothic-Demi.otf", URW + "URWGothic-BookOblique.otf"),
    ("DejaVu Sans Mono", DEJAVU + "DejaVuSansMono.ttf", DEJAVU + "DejaVuSansMono-Bold.ttf",
     DEJAVU + "DejaVuSansMono-Oblique.ttf"),
]
TEXTS = ["GPL-3", "GPL-2", "LGPL-2.1", "GFDL-1.3", "MPL-2.0", "Apache-2.0", "Artistic", "LGPL-3", "MPL-1.1"]
LICENCES = "/usr/share/common-licenses/"

# 24 pages: seeds 0..23; the even ones tune, the odd ones are held aside.
PAGES = list(range(24))
TUNING = [seed for seed in PAGES if seed % 2 == 0]
HELD_ASIDE = [seed for seed in PAGES if seed % 2 == 1]
# Large print (render(seed, large=True)): a check that no default hollows
# thick strokes, not a tuning set.
LARGE = list(range(100, 106))


def check_resources():
    """The fonts and texts the pages need; exits with a message naming the missing ones."""
    missing = [path for family in FAMILIES for path in family[1:] if not os.path.exists(path)]
    missing += [LICENCES + name for name in TEXTS if not os.path.exists(LICENCES + name)]
    if missing:
        sys.exit("photo_pages: missing %s (packages fonts-dejavu-core, fonts-dejavu-extra, fonts-urw-base35, "
                 "base-files)" % ", ".join(missing))


_paragraphs = None


def paragraphs():
    """Every paragraph of the licence texts, whitespace folded, rules and short lines left out."""
    global _paragraphs
    if _paragraphs is None:
        _paragraphs = []
        for name in TEXTS:
            with open(LICENCES + name, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for block in re.split(r"\n\s*\n", text):
                words = block.split()
                if len(words) >= 12 and not re.fullmatch(r"[-=_*\s]+", block):
                    _paragraphs.append(" ".join(words))
    return _paragraphs


def prose(rng, count):
    """`count` paragraphs in reading order from a random place of one text."""
    every = paragraphs()
    start = rng.randrange(len(every))
    return [every[(start + i) % len(every)] for i in range(count)]


def set_text(rng, width, height, family, size, justified, heading):
    """Coverage (0..255, 'L') of a text page of width x height pixels."""
    _, regular, bold, italic = family
    font = ImageFont.truetype(regular, size)
    bold_font = ImageFont.truetype(bold, int(round(size * rng.uniform(1.15, 1.5))))
    small = ImageFont.truetype(italic, int(round(size * 0.85)))
    page = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(page)
    left = int(rng.uniform(0.04, 0.12) * width)
    right = width - int(rng.uniform(0.04, 0.12) * width)
    leading = size * rng.uniform(1.15, 1.45)
    indent = size * rng.choice([0, 1.5, 2.5])
    gap = leading * (0.5 if indent == 0 else 0.0)
    y = rng.uniform(0.03, 0.08) * height
    if rng.random() < 0.6:  # running head
        draw.text((left, y), "%d   %s" % (rng.randrange(3, 400), " ".join(prose(rng, 1)[0].split()[:5])),
                  fill=255, font=small)
        y += leading * 2
    text = prose(rng, 40)
    index = 0
    while y < height - leading and index < len(text):
        if heading and rng.random() < 0.25:
            line = " ".join(text[index].split()[: rng.randint(2, 6)]).rstrip(",;:")
            draw.text((left, y), line, fill=255, font=bold_font)
            y += bold_font.size * 1.6
            index += 1
            continue
        words = text[index].split()
        index += 1
        first = True
        while words and y < height - leading:
            start = left + (indent if first else 0)
            line, used = [], 0.0
            space = draw.textlength(" ", font=font)
            while words:
                w = draw.textlength(words[0], font=font)
                if line and start + used + space + w > right:
                    break
                used += (space if line else 0) + w
                line.append(words.pop(0))
            x = start
            extra = (right - start - used) / (len(line) - 1) if justified and words and len(line) > 1 else 0.0
            for word in line:
                draw.text((int(round(x)), int(round(y))), word, fill=255, font=font)
                x += draw.textlength(word, font=font) + space + extra
            y += leading
            first = False
        y += gap
    return page


def smooth_step(t):
    t = np.clip(t, 0, 1)
    return t * t * (3 - 2 * t)


def hand_mask(rng, width, height):
    """A hand's shape (a palm and four fingers) reaching in from one side, 0..1."""
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    side = rng.randrange(4)
    scale = min(width, height)
    mask = np.zeros((height, width), np.float32)
    # In the hand's own frame: u along the arm (0 at the edge, growing into
    # the page), v across it.
    if side == 0:
        u, v, along = xx, yy, height
    elif side == 1:
        u, v, along = width - 1 - xx, yy, height
    elif side == 2:
        u, v, along = yy, xx, width
    else:
        u, v, along = height - 1 - yy, xx, width
    centre = rng.uniform(0.25, 0.75) * along
    reach = rng.uniform(0.2, 0.4) * scale
    palm = ((u - reach * 0.35) / (reach * 0.55)) ** 2 + ((v - centre) / (scale * 0.14)) ** 2 < 1
    mask[palm] = 1
    mask[(u < reach * 0.4) & (np.abs(v - centre) < scale * 0.1)] = 1  # the wrist
    spread = rng.uniform(-0.3, 0.3)
    for finger in range(4):
        offset = (finger - 1.5) * scale * 0.055
        length = reach * rng.uniform(0.45, 0.7)
        base = reach * 0.6
        du = u - base
        dv = v - (centre + offset + spread * du)
        mask[(du > 0) & (du < length) & (np.abs(dv) < scale * 0.022)] = 1
    return mask


def render(seed, large=False):
    """(rgb page HxWx3 uint8, ink mask HxW bool, conditions dict) for page
    `seed`; `large`: print of 18 to 32 pt at about 300 dpi, bold on odd
    seeds, under the same light and camera (thick strokes, for LARGE)."""
    check_resources()
    rng = random.Random(seed * 7919 + 1)
    nrng = np.random.default_rng(seed * 7919 + 1)
    pair = seed // 2
    family = FAMILIES[pair % len(FAMILIES)]
    close = large or (pair // len(FAMILIES) + pair) % 2 == 0  # about 300 dpi, else a phone photo of a whole page
    dpi = rng.uniform(270, 320) if close else rng.uniform(150, 240)
    points = rng.uniform(18, 32) if large else rng.uniform(8, 12)
    size = int(round(points * dpi / 72))
    if large and seed % 2:
        family = (family[0] + " Bold", family[2], family[2], family[3])
    width = int(rng.uniform(1100, 1500))
    height = int(rng.uniform(1400, 1800))
    info = {"seed": seed, "font": family[0], "dpi": round(dpi), "pt": round(points, 1), "px": size}

    # Ink and show-through, turned with the page.
    coverage = set_text(rng, width, height, family, size, rng.random() < 0.5, rng.random() < 0.7)
    behind = set_text(random.Random(seed * 7919 + 2), width, height, family, size, True, False)
    behind = behind.transpose(Image.FLIP_LEFT_RIGHT)
    angle = rng.uniform(-1.5, 1.5)
    coverage = coverage.rotate(angle, resample=Image.BILINEAR)
    behind = behind.rotate(angle + rng.uniform(-0.5, 0.5), resample=Image.BILINEAR,
                           translate=(rng.uniform(-20, 20), rng.uniform(-20, 20)))
    alpha = np.asarray(coverage, np.float32) / 255
    truth = alpha > 0.5

    # Reflectance per channel (R, G, B), in linear light.
    tint = np.array([1.0, rng.uniform(0.95, 0.99), rng.uniform(0.86, 0.95)], np.float32)
    paper = rng.uniform(0.78, 0.9) * (1 + ndimage.gaussian_filter(nrng.normal(0, 1, (height, width)), 2.0)
                                      .astype(np.float32) * rng.uniform(0.01, 0.03))
    show = rng.uniform(0.04, 0.22) if rng.random() < 0.6 else 0.0
    if show:
        paper *= 1 - show * ndimage.gaussian_filter(np.asarray(behind, np.float32) / 255, rng.uniform(1.0, 2.5))
    ink = rng.uniform(0.025, 0.12) if rng.random() < 0.8 else rng.uniform(0.12, 0.25)  # black, or faded
    ink_map = ink * (1 + 0.25 * ndimage.gaussian_filter(nrng.normal(0, 1, (height, width)), 1.5).astype(np.float32))
    reflect = paper * (1 - alpha) + ink_map * alpha
    info.update({"ink": round(ink, 3), "show-through": round(show, 2)})

    # Light: a vignette always, and two or three of the other faults.
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    diagonal = np.hypot(width, height)
    cx, cy = rng.uniform(0.3, 0.7) * width, rng.uniform(0.3, 0.7) * height
    vignette = rng.uniform(0.25, 0.55)
    light = 1 - vignette * (((xx - cx) ** 2 + (yy - cy) ** 2) / (0.5 * diagonal) ** 2)
    light = np.maximum(light, 0.2)
    glare = np.zeros_like(light)
    faults = ["vignette %.2f" % vignette]
    for fault in rng.sample(["curl", "hand", "lamp"], rng.choice([1, 2, 2, 3])):
        if fault == "curl":
            band = rng.uniform(0.1, 0.3) * width
            depth = rng.uniform(0.35, 0.75)
            t = (xx if rng.random() < 0.5 else (width - 1 - xx)) / band
            light *= 1 - depth * (1 - smooth_step(t)) ** 1.5
            faults.append("curl %.2f" % depth)
        elif fault == "hand":
            depth = rng.uniform(0.35, 0.7)
            mask = ndimage.gaussian_filter(hand_mask(rng, width, height), rng.uniform(6, 35))
            light *= 1 - depth * mask
            faults.append("hand %.2f" % depth)
        else:
            lx, ly = rng.uniform(0.15, 0.85) * width, rng.uniform(0.15, 0.85) * height
            spread = rng.uniform(0.15, 0.35) * diagonal
            d2 = (xx - lx) ** 2 + (yy - ly) ** 2
            light *= 1 + rng.uniform(0.3, 0.8) * np.exp(-d2 / (2 * spread ** 2))
            veil = rng.uniform(0.25, 0.75)
            glare += veil * np.exp(-d2 / (2 * (spread * rng.uniform(0.25, 0.5)) ** 2))
            faults.append("lamp, glare %.2f" % veil)
    info["faults"] = ", ".join(faults)
    warm = np.array([1.0, rng.uniform(0.9, 1.0), rng.uniform(0.75, 0.95)], np.float32)

    # Camera: exposure (the paper's brightest part near full scale), blur,
    # noise, tone curve, JPEG.
    exposure = rng.uniform(0.85, 1.05) / np.percentile(paper * light, 99.5)
    blur = rng.uniform(0.5, 1.3) if close else rng.uniform(0.6, 1.5)
    gain = rng.uniform(0.0008, 0.004)
    floor = rng.uniform(0.002, 0.008)
    quality = rng.randint(55, 92)
    info.update({"blur": round(blur, 2), "noise": round(gain, 4), "jpeg": quality})
    channels = []
    for c in range(3):
        signal = (reflect * tint[c] * light * warm[c] + glare * 0.9) * exposure
        signal = ndimage.gaussian_filter(signal, blur)
        signal = signal + nrng.normal(0, 1, signal.shape).astype(np.float32) * np.sqrt(
            gain * np.maximum(signal, 0) + floor ** 2)
        encoded = np.clip(signal, 0, 1) ** (1 / 2.2)
        encoded = encoded + 0.08 * np.sin(2 * np.pi * encoded) / (2 * np.pi)  # a gentle S-curve
        channels.append(np.clip(np.round(encoded * 255), 0, 255).astype(np.uint8))
    rgb = np.stack(channels, axis=-1)
    buffer = io.BytesIO()
    Image.fromarray(rgb).save(buffer, "JPEG", quality=quality, subsampling=2)
    buffer.seek(0)
    rgb = np.asarray(Image.open(buffer).convert("RGB"))
    return rgb, truth, info


def gray(rgb):
    """Quarnel's gray level: (28 blue + 151 green + 77 red) / 256, rounded down."""
    rgb = rgb.astype(np.uint32)
    return ((28 * rgb[..., 2] + 151 * rgb[..., 1] + 77 * rgb[..., 0]) >> 8).astype(np.uint8)


_cache = {}


def page(seed, large=False):
    """render(seed, large) with the gray levels, kept for the run: (gray, truth, info, rgb)."""
    if (seed, large) not in _cache:
        rgb, truth, info = render(seed, large)
        _cache[(seed, large)] = (gray(rgb), truth, info, rgb)
    return _cache[(seed, large)]


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for seed in PAGES + LARGE:
        rgb, truth, info = render(seed, seed in LARGE)
        Image.fromarray(rgb).save(os.path.join(out, "page%02d.png" % seed))
        Image.fromarray(np.where(truth, 0, 255).astype(np.uint8)).save(os.path.join(out, "truth%02d.png" % seed))
        print(info)
