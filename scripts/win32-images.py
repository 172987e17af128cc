#!/usr/bin/env python3
"""Writes the Windows dialog's pictures from the window's own PNG images (res/images):

  res/win32/folder.bmp, folder_deleted.bmp, go_up.bmp,  32x32, 24 bits, laid on white (the
  deleted_files.bmp, folder_orphans.bmp,               tree's image list takes white as its mask)
  found_volume.bmp, found_by_type.bmp
  res/win32/fernquill.ico                              the program's icon at 16, 32 and 48 pixels

Run it again after an image in res/images changes:  python3 scripts/win32-images.py
Needs nothing beyond Python's standard library.
"""
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "res", "images")
OUT = os.path.join(ROOT, "res", "win32")


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGBA or RGB, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise SystemExit(f"{path}: only 8-bit RGB/RGBA, non-interlaced PNGs are read")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * bpp:x * bpp + bpp]) + ((255,) if bpp == 3 else ()) for x in range(width)])
        prev = line
    return width, height, rows


def scaled(width, height, rows, side):
    """The picture at side x side pixels, each one the average of the block it covers
    (colours weighted by their opacity)."""
    out = []
    for y in range(side):
        y0, y1 = y * height // side, max((y + 1) * height // side, y * height // side + 1)
        line = []
        for x in range(side):
            x0, x1 = x * width // side, max((x + 1) * width // side, x * width // side + 1)
            r = g = b = a = n = 0
            for yy in range(y0, y1):
                for xx in range(x0, x1):
                    pr, pg, pb, pa = rows[yy][xx]
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
                    n += 1
            line.append((r // a, g // a, b // a, a // n) if a else (0, 0, 0, 0))
        out.append(line)
    return out


def on_white(p):
    r, g, b, a = p
    return tuple((c * a + 255 * (255 - a)) // 255 for c in (r, g, b))


def bmp24(rows):
    """A 24-bit BMP file of the rows laid on white; pixels that come out white are the mask."""
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for p in row:
            r, g, b = on_white(p)
            # Only what is wholly transparent may be pure white: a pale edge pixel keeps a trace
            # of its colour so that the mask does not punch holes into the picture.
            if (r, g, b) == (255, 255, 255) and p[3] != 0:
                r, g, b = 254, 254, 254
            line += bytes((b, g, r))
        pixels += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def ico(images):
    """An icon file of 32-bit pictures (alpha channel, with an AND mask of the clear pixels)."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for rows in images:
        side = len(rows)
        xor = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
        mask_stride = ((side + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        blob = info + xor + mask
        entries.append(struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in ("folder", "folder_deleted", "go_up", "deleted_files", "folder_orphans", "found_volume", "found_by_type"):
        w, h, rows = read_png(os.path.join(SRC, name + ".png"))
        if (w, h) != (32, 32):
            rows = scaled(w, h, rows, 32)
        with open(os.path.join(OUT, name + ".bmp"), "wb") as f:
            f.write(bmp24(rows))
    w, h, rows = read_png(os.path.join(SRC, "fernquill.png"))
    with open(os.path.join(OUT, "fernquill.ico"), "wb") as f:
        f.write(ico([scaled(w, h, rows, s) for s in (16, 32, 48)]))
    print("written:", ", ".join(sorted(os.listdir(OUT))))


if __name__ == "__main__":
    sys.exit(main())
