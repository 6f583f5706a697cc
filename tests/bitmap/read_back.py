"""Reads BMP files with Pillow or OpenCV and compares their pixels with the
expected ones.

Usage: read_back.py pillow|opencv LIST
LIST holds one line per file: NAME WIDTH HEIGHT. NAME.bmp beside it is the
file, NAME.bgr its expected pixels: blue, green, red bytes, top row first,
no fill. Exits 0 when every file matches, 1 naming the first difference,
77 when the module is not installed (the test then skips).
"""
import os
import sys


def reader(kind):
    """A function from a file name to its pixels as blue, green, red bytes."""
    if kind == "pillow":
        from PIL import Image

        def read(path):
            with Image.open(path) as image:
                red_green_blue = image.convert("RGB").tobytes()
            pixels = bytearray(red_green_blue)
            pixels[0::3], pixels[2::3] = red_green_blue[2::3], red_green_blue[0::3]
            return bytes(pixels), image.mode
        return read
    import cv2

    def read(path):
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        if image is None:
            raise ValueError("OpenCV cannot read it")
        return image.tobytes(), "BGR"
    return read


def main():
    kind, listing = sys.argv[1], sys.argv[2]
    try:
        read = reader(kind)
    except ImportError as error:
        print(f"{kind} is not installed: {error}")
        return 77
    folder = os.path.dirname(listing)
    checked = 0
    with open(listing) as lines:
        for line in lines:
            name, width, height = line.split()
            width, height = int(width), int(height)
            with open(os.path.join(folder, name + ".bgr"), "rb") as f:
                expected = f.read()
            actual, mode = read(os.path.join(folder, name + ".bmp"))
            if len(actual) != len(expected):
                print(f"{name}.bmp ({mode}): {len(actual)} bytes of pixels, expected {len(expected)}")
                return 1
            for i, (a, e) in enumerate(zip(actual, expected)):
                if a != e:
                    pixel = i // 3
                    print(f"{name}.bmp ({mode}): row {pixel // width}, column {pixel % width}, "
                          f"{'blue green red'.split()[i % 3]} {a}, expected {e}")
                    return 1
            checked += 1
    print(f"{kind}: {checked} files read back to the same pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
