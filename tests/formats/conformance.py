#!/usr/bin/python3
"""PNG and TIFF files written by other programs, read by quarnel-cli and by Pillow.

    conformance.py QUARNEL_CLI WORK_DIR

Makes a suite of PNG and TIFF files in WORK_DIR of the kinds public test
suites hold (every PNG colour type and depth, interlaced or not, with and
without tRNS; TIFF of 1 to 16 bits in every compression Debian's libtiff
writes, strips, tiles, planes, straight and premultiplied alpha, CMYK, turned
pages): with Pillow's writers, libtiff's tools (tiffcp, tiffset) on Pillow's
files, and a small PNG encoder below for the forms Pillow does not write
(2- and 4-bit gray, 16-bit colour, Adam7, every filter type). quarnel-cli
converts them all to 24-bit BMP in one run; each result must equal Pillow's
reading of the same file composited on white (and turned as its
orientation says), pixel for pixel, or within the file's stated tolerance
where the two readers may differ by rounding (JPEG, CMYK, premultiplied
alpha, which Pillow divides out before it composites).

Prints one line a file and the totals. Exits 0 when every file agrees, 1
when any differs or fails, 77 (CTest's skip) without Pillow.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

try:
    from PIL import Image, ImageOps
except ImportError:
    print("conformance: skipped: python3 with Pillow (python3-pil) is not installed")
    sys.exit(77)

W, H = 37, 29  # odd sizes: partial bytes, partial tiles and Adam7 passes


# ---- the pictures: every level of each channel and of alpha occurs ----

def red(x, y):
    return (x * 255) // (W - 1)


def green(x, y):
    return (y * 255) // (H - 1)


def blue(x, y):
    return (x * 37 + y * 101) % 256


def alpha(x, y):
    # 0, full and every level between: a ramp that wraps.
    return (x * 9 + y * 23) % 256


def gray(x, y):
    return (x * 7 + y * 13) % 256


def gray16(x, y):
    # The rounding's edges among other 16-bit values.
    edges = [0, 128, 127, 129, 32767, 32768, 32895, 32896, 65535, 65407, 65408]
    i = y * W + x
    return edges[i] if i < len(edges) else (i * 2654435761) % 65536


def rgb_image():
    im = Image.new("RGB", (W, H))
    im.putdata([(red(x, y), green(x, y), blue(x, y)) for y in range(H) for x in range(W)])
    return im


def rgba_image(premultiplied=False):
    data = []
    for y in range(H):
        for x in range(W):
            a = alpha(x, y)
            c = (red(x, y), green(x, y), blue(x, y))
            if premultiplied:
                c = tuple((v * a + 127) // 255 for v in c)
            data.append(c + (a,))
    im = Image.new("RGBA", (W, H))
    im.putdata(data)
    return im


def gray_image():
    im = Image.new("L", (W, H))
    im.putdata([gray(x, y) for y in range(H) for x in range(W)])
    return im


def la_image():
    im = Image.new("LA", (W, H))
    im.putdata([(gray(x, y), alpha(x, y)) for y in range(H) for x in range(W)])
    return im


def bw_image():
    im = Image.new("1", (W, H))
    im.putdata([255 if (x // 3 + y // 2) % 2 else 0 for y in range(H) for x in range(W)])
    return im


def palette_image(bits):
    colours = 1 << bits
    im = Image.new("P", (W, H))
    palette = []
    for i in range(colours):
        palette += [(i * 255) // (colours - 1), (i * 97) % 256, 255 - (i * 53) % 256]
    im.putpalette(palette)
    im.putdata([(x + 3 * y) % colours for y in range(H) for x in range(W)])
    return im


def gray16_image():
    im = Image.new("I;16", (W, H))
    im.putdata([gray16(x, y) for y in range(H) for x in range(W)])
    return im


def cmyk_image():
    im = Image.new("CMYK", (W, H))
    im.putdata([(red(x, y), green(x, y), blue(x, y), gray(x, y)) for y in range(H) for x in range(W)])
    return im


# ---- a PNG encoder of its own, for the forms Pillow does not write ----

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, bits):
    if bits == 8:
        return bytes(samples)
    if bits == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << bits) | s
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def filter_row(kind, row, previous, bpp):
    out = bytearray([kind])
    for i, v in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = previous[i] if previous else 0
        c = previous[i - bpp] if previous and i >= bpp else 0
        if kind == 0:
            p = 0
        elif kind == 1:
            p = a
        elif kind == 2:
            p = b
        elif kind == 3:
            p = (a + b) // 2
        else:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        out.append((v - p) & 0xFF)
    return bytes(out)


def write_png(path, colour_type, bits, pixel, interlaced=False, palette=None, trns=None):
    """pixel(x, y) gives the samples of a pixel in file order."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bpp = max(1, channels * bits // 8)
    raw = bytearray()
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    kind = 0
    for x0, y0, dx, dy in passes:
        previous = None
        for y in range(y0, H, dy):
            xs = range(x0, W, dx)
            if not xs:
                continue
            row = pack_row([s for x in xs for s in pixel(x, y)], bits)
            raw += filter_row(kind % 5, row, previous, bpp)  # every filter type in turn
            kind += 1
            previous = row
    data = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, bits, colour_type, 0, 0,
                                                                     1 if interlaced else 0))
    if palette:
        data += png_chunk(b"PLTE", bytes(palette))
    if trns is not None:
        data += png_chunk(b"tRNS", trns)
    data += png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def scaled(value8, bits):
    return value8 * ((1 << bits) - 1) // 255


def own_png(colour_type, bits, interlaced=False, with_trns=False):
    def make(path):
        palette, trns = None, None
        if colour_type == 0:
            pixel = lambda x, y: [scaled(gray(x, y), bits) if bits < 16 else gray16(x, y)]
            if with_trns:
                trns = struct.pack(">H", pixel(5, 0)[0])
        elif colour_type == 2:
            pixel = lambda x, y: [v * 257 ^ (x + y) % 2 if bits == 16 else v for v in (red(x, y), green(x, y), blue(x, y))]
            if with_trns:
                trns = struct.pack(">HHH", *pixel(3, 4))
        elif colour_type == 3:
            colours = 1 << bits
            palette = [v for i in range(colours) for v in ((i * 255) // (colours - 1), (i * 97) % 256, (i * 53) % 256)]
            pixel = lambda x, y: [(x + 3 * y) % colours]
            if with_trns:
                trns = bytes((i * 71) % 256 for i in range(min(colours, 7)))
        elif colour_type == 4:
            pixel = lambda x, y: [gray(x, y) * 257 if bits == 16 else gray(x, y), alpha(x, y) * 257 ^ x % 3 if bits == 16 else alpha(x, y)]
        else:
            pixel = lambda x, y: ([v * 257 ^ y % 2 for v in (red(x, y), green(x, y), blue(x, y), alpha(x, y))] if bits == 16
                                  else [red(x, y), green(x, y), blue(x, y), alpha(x, y)])
        write_png(path, colour_type, bits, pixel, interlaced, palette, trns)
    return make


# ---- the cases ----

def pillow_save(image_maker, **options):
    return lambda path: image_maker().save(path, **options)


def tiffcp(source_case, *arguments):
    """A file made by tiffcp from another case's file."""
    def make(path):
        subprocess.run(["tiffcp", *arguments, source_case, path], check=True, capture_output=True)
    make.needs = "tiffcp"
    return make


def tiffset(source_maker, *arguments):
    def make(path):
        source_maker(path)
        subprocess.run(["tiffset", *arguments, path], check=True, capture_output=True)
    make.needs = "tiffset"
    return make


# (file name, writer, maker, tolerance in levels)
CASES = [
    # PNG by Pillow
    ("pil_bw.png", "Pillow", pillow_save(bw_image), 0),
    ("pil_gray8.png", "Pillow", pillow_save(gray_image), 0),
    ("pil_gray8_trns.png", "Pillow", pillow_save(gray_image, transparency=gray(5, 0)), 0),
    ("pil_gray16.png", "Pillow", pillow_save(gray16_image), 0),
    ("pil_la8.png", "Pillow", pillow_save(la_image), 0),
    ("pil_rgb8.png", "Pillow", pillow_save(rgb_image), 0),
    ("pil_rgb8_trns.png", "Pillow", pillow_save(rgb_image, transparency=(red(3, 4), green(3, 4), blue(3, 4))), 0),
    ("pil_rgba8.png", "Pillow", pillow_save(rgba_image), 0),
    ("pil_palette1.png", "Pillow", pillow_save(lambda: palette_image(1), bits=1), 0),
    ("pil_palette2.png", "Pillow", pillow_save(lambda: palette_image(2), bits=2), 0),
    ("pil_palette4.png", "Pillow", pillow_save(lambda: palette_image(4), bits=4), 0),
    ("pil_palette8.png", "Pillow", pillow_save(lambda: palette_image(8)), 0),
    ("pil_palette8_trns.png", "Pillow",
     pillow_save(lambda: palette_image(8), transparency=bytes((i * 71) % 256 for i in range(40))), 0),
    # PNG by the encoder above: every colour type and depth, Adam7, tRNS
    *[(f"own_{name}{'_adam7' if il else ''}.png", "own encoder", own_png(ct, bits, il, trns), tol)
      for name, ct, bits, trns, tol in [
          ("gray1", 0, 1, False, 0), ("gray2", 0, 2, False, 0), ("gray4", 0, 4, False, 0),
          ("gray2_trns", 0, 2, True, 0), ("gray8", 0, 8, False, 0), ("gray16_trns", 0, 16, True, 0),
          ("rgb8", 2, 8, False, 0), ("rgb8_trns", 2, 8, True, 0), ("rgb16", 2, 16, False, 0),
          ("rgb16_trns", 2, 16, True, 0), ("palette1", 3, 1, False, 0), ("palette2_trns", 3, 2, True, 0),
          ("palette4", 3, 4, False, 0), ("palette8_trns", 3, 8, True, 0), ("la8", 4, 8, False, 0),
          ("la16", 4, 16, False, 0), ("rgba8", 6, 8, False, 0), ("rgba16", 6, 16, False, 0)]
      for il in (False, True)],
    # TIFF by Pillow
    ("pil_bw_raw_tiff.tif", "Pillow", pillow_save(bw_image), 0),
    ("pil_bw_g3_tiff.tif", "Pillow", pillow_save(bw_image, compression="group3"), 0),
    ("pil_bw_g4_tiff.tif", "Pillow", pillow_save(bw_image, compression="group4"), 0),
    ("pil_bw_packbits_tiff.tif", "Pillow", pillow_save(bw_image, compression="packbits"), 0),
    ("pil_gray8_lzw_tiff.tif", "Pillow", pillow_save(gray_image, compression="tiff_lzw"), 0),
    ("pil_gray8_deflate_tiff.tif", "Pillow", pillow_save(gray_image, compression="tiff_adobe_deflate"), 0),
    ("pil_gray16_tiff.tif", "Pillow", pillow_save(gray16_image), 0),
    ("pil_la8_tiff.tif", "Pillow", pillow_save(la_image), 0),
    ("pil_palette8_tiff.tif", "Pillow", pillow_save(lambda: palette_image(8)), 0),
    ("pil_palette4_tiff.tif", "Pillow", pillow_save(lambda: palette_image(4)), 0),
    ("pil_rgb8_tiff.tif", "Pillow", pillow_save(rgb_image), 0),
    ("pil_rgb8_jpeg_tiff.tif", "Pillow", pillow_save(rgb_image, compression="jpeg", quality=90), 2),
    ("pil_rgba8_tiff.tif", "Pillow", pillow_save(rgba_image), 0),
    ("pil_rgba8_lzw_tiff.tif", "Pillow", pillow_save(rgba_image, compression="tiff_lzw"), 0),
    ("pil_cmyk8_tiff.tif", "Pillow", pillow_save(cmyk_image), 1),
    # TIFF by libtiff's tools from Pillow's files: tiles, planes, strips,
    # byte order, compressions, premultiplied alpha, orientation
    ("tcp_gray8_tiles_zip.tif", "tiffcp", tiffcp("pil_gray8_lzw_tiff.tif", "-t", "-w", "16", "-l", "16", "-c", "zip"), 0),
    ("tcp_gray16_tiles_be.tif", "tiffcp", tiffcp("pil_gray16_tiff.tif", "-B", "-t", "-w", "16", "-l", "16"), 0),
    ("tcp_gray16_lzw_pred.tif", "tiffcp", tiffcp("pil_gray16_tiff.tif", "-c", "lzw:2", "-r", "5"), 0),
    ("tcp_la8_planes.tif", "tiffcp", tiffcp("pil_la8_tiff.tif", "-p", "separate", "-c", "zip"), 0),
    ("tcp_palette8_tiles.tif", "tiffcp", tiffcp("pil_palette8_tiff.tif", "-t", "-w", "16", "-l", "16"), 0),
    ("tcp_rgb8_one_strip.tif", "tiffcp", tiffcp("pil_rgb8_tiff.tif", "-s", "-r", str(H), "-c", "packbits"), 0),
    ("tcp_rgb8_planes_tiles.tif", "tiffcp", tiffcp("pil_rgb8_tiff.tif", "-p", "separate", "-t", "-w", "16", "-l", "16"), 0),
    ("tcp_rgb8_ycbcr_jpeg.tif", "tiffcp", tiffcp("pil_rgb8_tiff.tif", "-c", "jpeg:90", "-r", "16"), 6),
    ("tcp_rgba8_tiles_be.tif", "tiffcp", tiffcp("pil_rgba8_tiff.tif", "-B", "-t", "-w", "16", "-l", "16", "-c", "lzw"), 0),
    ("tcp_rgba8_planes.tif", "tiffcp", tiffcp("pil_rgba8_tiff.tif", "-p", "separate", "-r", "3"), 0),
    ("tcp_cmyk8_tiles.tif", "tiffcp", tiffcp("pil_cmyk8_tiff.tif", "-t", "-w", "16", "-l", "16"), 1),
    ("tcp_bw_g4_be.tif", "tiffcp", tiffcp("pil_bw_raw_tiff.tif", "-B", "-c", "g4"), 0),
    ("tset_rgba8_premultiplied.tif", "Pillow + tiffset",
     tiffset(pillow_save(lambda: rgba_image(premultiplied=True)), "-s", "338", "1", "1"), 2),
    ("tset_rgb8_bottom_right.tif", "Pillow + tiffset", tiffset(pillow_save(rgb_image), "-s", "274", "3"), 0),
    ("tset_rgb8_left_top.tif", "Pillow + tiffset", tiffset(pillow_save(rgb_image), "-s", "274", "5"), 0),
    ("tset_rgba8_right_top.tif", "Pillow + tiffset", tiffset(pillow_save(rgba_image), "-s", "274", "6"), 0),
    ("tset_gray8_bottom_left.tif", "Pillow + tiffset", tiffset(pillow_save(gray_image), "-s", "274", "4"), 0),
]


# Files Pillow misreads, compared with Pillow's reading of the file they
# were made from instead (tiffcp changes the layout, not the pixels): Pillow
# 9 reads a gray page with alpha in separate planes with its alpha all 0.
REFERENCE_FROM = {"tcp_la8_planes.tif": "pil_la8_tiff.tif"}


# ---- Pillow's reading, composited on white ----

def over_white(c, a):
    return (c * a + 255 * (255 - a) + 127) // 255


def reference(path):
    """Pillow's picture, and the pixels that may be white besides: Pillow
    gives 16-bit RGB as 8-bit and then cannot match its 16-bit tRNS colour,
    so a pixel whose high bytes equal that colour's may be transparent."""
    im = Image.open(path)
    im.load()
    maybe_clear = set()
    key = im.info.get("transparency")
    if im.mode == "RGB" and isinstance(key, tuple) and max(key) > 255:
        high = tuple(v >> 8 for v in key)
        maybe_clear = {i for i, p in enumerate(im.getdata()) if p == high}
        del im.info["transparency"]
    if im.mode in ("I;16", "I;16B", "I;16L", "I"):
        transparent = im.info.get("transparency")
        values = list(im.getdata())
        pixels = []
        for v in values:
            level = (v * 255 + 32767) // 65535
            pixels.append((255, 255, 255) if transparent is not None and v == transparent else (level,) * 3)
        out = Image.new("RGB", im.size)
        out.putdata(pixels)
        return ImageOps.exif_transpose(out), maybe_clear
    premultiplied = im.mode == "RGBa"
    if im.mode in ("RGBA", "LA", "PA", "RGBa") or "transparency" in im.info:
        rgba = im.convert("RGBA") if not premultiplied else im
        out = Image.new("RGB", im.size)
        if premultiplied:
            out.putdata([tuple(min(255, c + 255 - a) for c in (r, g, b)) for r, g, b, a in rgba.getdata()])
        else:
            out.putdata([tuple(over_white(c, a) for c in (r, g, b)) for r, g, b, a in rgba.getdata()])
    else:
        out = im.convert("RGB")
    return ImageOps.exif_transpose(out), maybe_clear


def compare(result_path, expected, maybe_clear):
    got = Image.open(result_path).convert("RGB")
    if got.size != expected.size:
        return None, f"size {got.size[0]}x{got.size[1]}, expected {expected.size[0]}x{expected.size[1]}"
    worst, differing = 0, 0
    for i, (a, b) in enumerate(zip(got.getdata(), expected.getdata())):
        d = 0 if i in maybe_clear and a == (255, 255, 255) else max(abs(p - q) for p, q in zip(a, b))
        worst = max(worst, d)
        differing += d > 0
    return worst, differing


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, work = sys.argv[1], sys.argv[2]
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(os.path.join(work, "out"))
    os.chdir(work)

    made, skipped = [], []
    by_name = {}
    for name, writer, make, tolerance in CASES:
        needs = getattr(make, "needs", None)
        if needs and shutil.which(needs) is None:
            skipped.append(f"{name} ({needs} not installed)")
            continue
        make(name)
        by_name[name] = (writer, tolerance)
        made.append(name)

    run = subprocess.run([cli, "convert", "-q", "--format", "bmp", "-o", "out", *made], capture_output=True, text=True)
    failures = 0
    pngs = tiffs = exact = 0
    print(f"{'file':34} {'writer':18} {'Pillow':8} {'max':>4} {'pixels':>7}  outcome")
    for name in made:
        writer, tolerance = by_name[name]
        result = os.path.join("out", os.path.splitext(name)[0] + ".bmp")
        expected, maybe_clear = reference(REFERENCE_FROM.get(name, name))
        mode = Image.open(name).mode
        if not os.path.exists(result):
            print(f"{name:34} {writer:18} {mode:8} {'-':>4} {'-':>7}  FAILED: no result")
            failures += 1
            continue
        worst, differing = compare(result, expected, maybe_clear)
        if worst is None:
            print(f"{name:34} {writer:18} {mode:8} {'-':>4} {'-':>7}  FAILED: {differing}")
            failures += 1
            continue
        ok = worst <= tolerance
        failures += not ok
        exact += worst == 0
        pngs += name.endswith(".png")
        tiffs += name.endswith(".tif")
        outcome = "same" if worst == 0 else (f"within {tolerance}" if ok else f"FAILED (tolerance {tolerance})")
        print(f"{name:34} {writer:18} {mode:8} {worst:4} {differing:7}  {outcome}")
    if run.stderr.strip():
        print("quarnel-cli said:\n" + run.stderr.strip())
    for name in skipped:
        print(f"skipped: {name}")
    print(f"conformance: {len(made)} files ({pngs} PNG, {tiffs} TIFF compared), {exact} the same as Pillow's "
          f"pixels, {len(made) - exact - failures} within their tolerance, {failures} failed, {len(skipped)} skipped")
    return 1 if failures or run.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
