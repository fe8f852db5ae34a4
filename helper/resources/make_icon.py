#!/usr/bin/env python3
"""Writes Helper's icon: a parcel with a green update badge.

    make_icon.py OUTPUT.ico [--png PREVIEW.png]

Eight images, as Windows shell icons of the time had them: 16, 32 and 48 pixels square
at 4, 8 and 32 bits per pixel, without the 4-bit one at 48 pixels. The drawing is a few
shapes in a unit square; the 32-bit images are smoothed (4 x 4 samples a pixel, alpha),
the palette images take each pixel's centre and use the drawing's own colours, so the
16-colour ones need no dithering.
"""
import struct
import sys
import zlib

# The drawing's colours, in palette order. Index 0 is what transparent pixels hold.
TRANSPARENT = 0
COLOURS = [
    (0, 0, 0),          # 0 transparent (masked)
    (92, 56, 22),       # 1 outline
    (200, 140, 76),     # 2 cardboard
    (222, 166, 100),    # 3 lid
    (240, 226, 184),    # 4 tape
    (34, 139, 58),      # 5 badge
    (255, 255, 255),    # 6 arrow, badge ring
    (16, 84, 32),       # 7 badge outline
]

SIZES = [(16, 4), (16, 8), (16, 32), (32, 4), (32, 8), (32, 32), (48, 8), (48, 32)]


def inside_box(x, y, left, top, right, bottom):
    return left <= x <= right and top <= y <= bottom


def colour_at(x, y, pixel):
    """Palette index of the drawing at (x, y) in the unit square, y downwards. Lines are
    at least one pixel (of the given size) wide, so that small images keep them whole."""
    line = max(0.04, pixel)
    # Update badge: ring, disc and an upward arrow, over the parcel's corner.
    cx, cy, r = 0.72, 0.72, 0.27
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    if d2 <= r * r:
        if d2 >= (r - line) ** 2:
            return 7
        # The white ring only where there is room for it beside the arrow.
        if pixel < 0.05 and d2 >= (r - 2 * line) ** 2:
            return 6
        ax, ay = x - cx, y - cy
        if -0.13 <= ay <= 0.0 and abs(ax) <= 0.14 + ay:  # arrow head
            return 6
        if 0.0 <= ay <= 0.13 and abs(ax) <= 0.05:       # shaft
            return 6
        return 5
    # Lid, wider than the box.
    if inside_box(x, y, 0.06, 0.14, 0.94, 0.34):
        if not inside_box(x, y, 0.06 + line, 0.14 + line, 0.94 - line, 0.34 - line):
            return 1
        if 0.43 <= x <= 0.57:
            return 4
        return 3
    # Box.
    if inside_box(x, y, 0.12, 0.30, 0.88, 0.92):
        if not inside_box(x, y, 0.12 + line, 0.30 + line, 0.88 - line, 0.92 - line):
            return 1
        if 0.43 <= x <= 0.57:
            return 4
        return 2
    return TRANSPARENT


def rgba_smooth(size):
    """Rows top-down of (r, g, b, a), 4 x 4 samples a pixel."""
    rows = []
    n = 4
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    index = colour_at(x, y, 1.0 / size)
                    if index != TRANSPARENT:
                        r, g, b = COLOURS[index]
                        acc[0] += r
                        acc[1] += g
                        acc[2] += b
                        acc[3] += 1
            if acc[3]:
                row.append((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], acc[3] * 255 // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def indices(size):
    """Rows top-down of palette indices, one sample at each pixel's centre."""
    return [[colour_at((px + 0.5) / size, (py + 0.5) / size, 1.0 / size) for px in range(size)] for py in range(size)]


def padded(row_bytes):
    return row_bytes + b"\0" * ((4 - len(row_bytes) % 4) % 4)


def and_mask(size, transparent):
    """1-bit mask rows bottom-up: 1 where the pixel is transparent."""
    out = b""
    for py in reversed(range(size)):
        bits = bytearray((size + 7) // 8)
        for px in range(size):
            if transparent(px, py):
                bits[px // 8] |= 0x80 >> (px % 8)
        out += padded(bytes(bits))
    return out


def image(size, bpp):
    """One icon image: BITMAPINFOHEADER, palette, colour bits, mask."""
    if bpp == 32:
        rows = rgba_smooth(size)
        xor = b"".join(padded(b"".join(struct.pack("BBBB", b, g, r, a) for (r, g, b, a) in rows[py]))
                       for py in reversed(range(size)))
        mask = and_mask(size, lambda px, py: rows[py][px][3] == 0)
        palette = b""
    else:
        rows = indices(size)
        entries = 1 << bpp
        palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in COLOURS)
        palette += b"\0\0\0\0" * (entries - len(COLOURS))
        xor = b""
        for py in reversed(range(size)):
            if bpp == 8:
                xor += padded(bytes(rows[py]))
            else:
                packed = bytearray()
                for px in range(0, size, 2):
                    packed.append((rows[py][px] << 4) | rows[py][px + 1])
                xor += padded(bytes(packed))
        mask = and_mask(size, lambda px, py: rows[py][px] == TRANSPARENT)
    colours_used = (1 << bpp) if bpp < 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(xor) + len(mask), 0, 0,
                         colours_used, 0)
    return header + palette + xor + mask


def ico():
    images = [image(size, bpp) for size, bpp in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bpp), data in zip(SIZES, images):
        colour_count = 16 if bpp == 4 else 0
        out += struct.pack("<BBBBHHII", size, size, colour_count, 0, 1, bpp, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def png(size):
    """A preview of the 32-bit image, for looking at the drawing."""
    rows = rgba_smooth(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--png"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as f:
        f.write(ico())
    if len(argv) == 4:
        with open(argv[3], "wb") as f:
            f.write(png(128))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
