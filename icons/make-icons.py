#!/usr/bin/env python3
"""Draws the application icon (a blue rounded tile with a white quill-like "Q" ring and an orange
dot) and writes icons/32x32.png, 128x128.png, 128x128@2x.png and the raw 32x32 RGBA bytes that the
program compiles in (32x32.rgba). Pure Python so that it runs anywhere: python3 icons/make-icons.py"""
import math, os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BLUE, WHITE, ORANGE = (0x25, 0x63, 0xEB), (0xFF, 0xFF, 0xFF), (0xF9, 0x73, 0x16)

def sample(x, y):
    """Colour and coverage at a point of the unit square."""
    # rounded tile
    r, m = 0.22, 0.03
    cx = min(max(x, m + r), 1 - m - r); cy = min(max(y, m + r), 1 - m - r)
    if math.hypot(x - cx, y - cy) > r: return None
    d = math.hypot(x - 0.47, y - 0.47)
    if 0.17 <= d <= 0.28: return WHITE                       # the ring of the Q
    if abs((x - 0.5) - (y - 0.5)) < 0.055 and 0.55 < x < 0.80 and 0.55 < y < 0.80: return WHITE  # its tail
    if math.hypot(x - 0.80, y - 0.22) < 0.085: return ORANGE  # the dot
    return BLUE

def render(size, ss=4):
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = ss * ss
            a = acc[3]
            out += bytes([acc[0] // a, acc[1] // a, acc[2] // a, 255 * a // n] if a else [0, 0, 0, 0])
    return bytes(out)

def png(size, rgba):
    raw = b''.join(b'\x00' + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

for name, size in (('32x32', 32), ('128x128', 128), ('128x128@2x', 256)):
    px = render(size)
    open(os.path.join(HERE, name + '.png'), 'wb').write(png(size, px))
    if size == 32:
        open(os.path.join(HERE, '32x32.rgba'), 'wb').write(px)
