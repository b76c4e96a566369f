#!/usr/bin/env python3
"""Writes the sample images of the demo: small 24-bit BMP files, each a pattern that compresses
in its own way (smooth gradient, hard-edged checkerboard, repeating stripes, concentric rings,
and noise that hardly compresses at all). Run it from anywhere; it writes beside itself."""
import os
import random
import struct

WIDTH, HEIGHT = 48, 32


def bmp(pixels):
    """A bottom-up 24-bit BMP of WIDTH x HEIGHT from a function (x, y) -> (r, g, b)."""
    row_bytes = (WIDTH * 3 + 3) & ~3
    rows = []
    for y in range(HEIGHT - 1, -1, -1):
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = pixels(x, y)
            row += bytes((b, g, r))
        row += bytes(row_bytes - len(row))
        rows.append(bytes(row))
    image = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(image), 0, 0, 14 + len(info))
    return header + info + image


def rings(x, y):
    d = int(((x - WIDTH / 2) ** 2 + (y - HEIGHT / 2) ** 2) ** 0.5)
    return (255, 200, 0) if d % 6 < 3 else (20, 40, 160)


noise = random.Random(1980)
SAMPLES = {
    "gradient.bmp": lambda x, y: (x * 255 // (WIDTH - 1), y * 255 // (HEIGHT - 1), 128),
    "checker.bmp": lambda x, y: (240, 240, 240) if (x // 8 + y // 8) % 2 else (30, 30, 30),
    "stripes.bmp": lambda x, y: ((200, 0, 0), (0, 160, 0), (0, 0, 220))[(x + y) // 4 % 3],
    "rings.bmp": rings,
    "noise.bmp": lambda x, y: (noise.randrange(256), noise.randrange(256), noise.randrange(256)),
}

here = os.path.dirname(os.path.abspath(__file__))
for name, pixels in SAMPLES.items():
    with open(os.path.join(here, name), "wb") as out:
        out.write(bmp(pixels))
