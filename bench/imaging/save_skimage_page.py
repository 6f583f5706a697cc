#!/usr/bin/python3
"""Saves the scanned page scikit-image ships (skimage.data.page(), 384 x 191,
8-bit gray) as a 24-bit BMP, for screenshots of the window's threshold tool.

    /usr/bin/python3 bench/imaging/save_skimage_page.py [OUT.bmp]   (default: skimage-page.bmp)
"""
import sys

import numpy as np
from PIL import Image
from skimage import data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "skimage-page.bmp"
    gray = data.page()
    Image.fromarray(np.stack([gray] * 3, axis=-1), "RGB").save(out, "BMP")  # three equal bytes: gray levels kept
    print("%s: %d x %d, 24 bits per pixel" % (out, gray.shape[1], gray.shape[0]))


if __name__ == "__main__":
    main()
