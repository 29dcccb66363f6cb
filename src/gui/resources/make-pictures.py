#!/usr/bin/env python3
"""Draws the tool's pictures: the 300 x 292 logo shown in the main window (Image1.gif) and the
program icon (AtualizadorLUMEDA.png for the window system, AtualizadorLUMEDA.ico for the Windows
executable). Standard library only; run it from any folder to write the files beside it."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE = (255, 255, 255)
BLUE = (31, 95, 168)
DARK_BLUE = (23, 63, 110)
LIGHT_BLUE = (120, 170, 220)

SUPERSAMPLE = 4  # sub-pixels per pixel side for smooth edges
LEVELS = 16      # coverage steps, which keeps the GIF within 256 colours


# Shapes are functions (x, y) -> inside?, in pixel coordinates.

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def strokes(lines, width):
    """Polylines drawn with round ends, `width` wide."""
    segments = [(a, b) for line in lines for a, b in zip(line, line[1:])]
    r2 = (width / 2) ** 2

    def inside(x, y):
        for (ax, ay), (bx, by) in segments:
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy
            t = 0 if length2 == 0 else max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / length2))
            px, py = ax + t * dx - x, ay + t * dy - y
            if px * px + py * py <= r2:
                return True
        return False
    return inside


def arc(cx, cy, rx, ry, start, end, steps=24):
    """Points of an elliptic arc; angles in degrees, 0 to the right, counting upwards."""
    return [(cx + rx * math.cos(math.radians(a)), cy - ry * math.sin(math.radians(a)))
            for a in (start + (end - start) * i / steps for i in range(steps + 1))]


# The letters of "LUMEDA" as polylines in a box one unit high (top 0), with their widths.
GLYPHS = {
    'L': (0.62, [[(0, 0), (0, 1), (0.62, 1)]]),
    'U': (0.72, [[(0, 0)] + arc(0.36, 0.64, 0.36, 0.36, 180, 360) + [(0.72, 0)]]),
    'M': (0.86, [[(0, 1), (0, 0), (0.43, 0.62), (0.86, 0), (0.86, 1)]]),
    'E': (0.62, [[(0.62, 0), (0, 0), (0, 1), (0.62, 1)], [(0, 0.5), (0.5, 0.5)]]),
    'D': (0.74, [[(0, 0), (0.3, 0)] + arc(0.3, 0.5, 0.44, 0.5, 90, -90) + [(0, 1), (0, 0)]]),
    'A': (0.80, [[(0, 1), (0.4, 0), (0.8, 1)], [(0.16, 0.64), (0.64, 0.64)]]),
}


def text(word, left, top, height, pen):
    gap = 0.3 * height
    lines = []
    x = left
    for letter in word:
        width, glyph = GLYPHS[letter]
        lines += [[(x + px * height, top + py * height) for px, py in line] for line in glyph]
        x += width * height + gap
    return strokes(lines, pen)


def text_width(word, height):
    return sum(GLYPHS[c][0] * height for c in word) + 0.3 * height * (len(word) - 1)


def badge(cx, cy, r):
    """The update sign: a blue disc with a white arrow pointing up."""
    head = polygon([(cx, cy - 0.62 * r), (cx + 0.5 * r, cy - 0.08 * r),
                    (cx + 0.18 * r, cy - 0.08 * r), (cx + 0.18 * r, cy + 0.58 * r),
                    (cx - 0.18 * r, cy + 0.58 * r), (cx - 0.18 * r, cy - 0.08 * r),
                    (cx - 0.5 * r, cy - 0.08 * r)])
    return [(circle(cx, cy, r), BLUE), (circle(cx, cy, 0.86 * r), LIGHT_BLUE),
            (circle(cx, cy, 0.80 * r), BLUE), (head, WHITE)]


def render(width, height, layers, background):
    """Paints the layers in order; each pixel's coverage is rounded to LEVELS steps."""
    n = SUPERSAMPLE
    offsets = [(i + 0.5) / n for i in range(n)]
    pixels = []
    for y in range(height):
        for x in range(width):
            colour = background
            for shape, ink in layers:
                hits = sum(shape(x + dx, y + dy) for dy in offsets for dx in offsets)
                if hits:
                    a = round(hits * LEVELS / (n * n)) / LEVELS
                    colour = tuple(round(c + (i - c) * a) for c, i in zip(colour, ink))
            pixels.append(colour)
    return pixels


def logo():
    width, height = 300, 292
    letters, letter_height = 'LUMEDA', 44
    left = (width - text_width(letters, letter_height)) / 2
    layers = badge(150, 108, 84)
    layers.append((text(letters, left, 216, letter_height, 9), DARK_BLUE))
    layers.append((polygon([(40, 280), (260, 280), (260, 284), (40, 284)]), BLUE))
    return width, height, render(width, height, layers, WHITE)


# --- GIF -----------------------------------------------------------------------------------

def lzw(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    bits = nbits = 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    word = ()
    for index in indices:
        longer = word + (index,)
        if longer in table:
            word = longer
            continue
        emit(table[word], size)
        if next_code == 1 << size and size < 12:
            size += 1
        if next_code < 4096:
            table[longer] = next_code
            next_code += 1
        else:
            emit(clear, size)
            table, next_code, size = reset()
        word = (index,)
    emit(table[word], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, width, height, pixels):
    palette = sorted(set(pixels))
    if len(palette) > 256:
        raise SystemExit(f'{len(palette)} colours do not fit a GIF palette')
    depth = max(1, (len(palette) - 1).bit_length())
    palette += [(0, 0, 0)] * ((1 << depth) - len(palette))
    index = {colour: i for i, colour in enumerate(palette)}
    data = lzw([index[p] for p in pixels], max(2, depth))
    blocks = b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    with open(path, 'wb') as f:
        f.write(b'GIF89a' + struct.pack('<HHBBB', width, height, 0x80 | (depth - 1), 0, 0))
        f.write(b''.join(bytes(c) for c in palette))
        f.write(b',' + struct.pack('<HHHHB', 0, 0, width, height, 0))
        f.write(bytes([max(2, depth)]) + blocks + b'\x00;')


# --- PNG and ICO ---------------------------------------------------------------------------

def png(size, pixels):
    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body
                + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))
    rows = b''.join(b'\x00' + b''.join(bytes(p) for p in pixels[y * size:(y + 1) * size])
                    for y in range(size))
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def icon_pixels(size):
    """RGBA pixels of the icon: the badge on a transparent ground."""
    n = SUPERSAMPLE
    offsets = [(i + 0.5) / n for i in range(n)]
    layers = badge(size / 2, size / 2, size / 2 - 0.5)
    pixels = []
    for y in range(size):
        for x in range(size):
            rgb, alpha = (0, 0, 0), 0.0
            for shape, ink in layers:
                hits = sum(shape(x + dx, y + dy) for dy in offsets for dx in offsets)
                a = hits / (n * n)
                if a:
                    out = a + alpha * (1 - a)
                    rgb = tuple((i * a + c * alpha * (1 - a)) / out for c, i in zip(rgb, ink))
                    alpha = out
            pixels.append(tuple(round(c) for c in rgb) + (round(alpha * 255),))
    return pixels


def write_ico(path, images):
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, bodies = b'', b''
    for size, body in images:
        entries += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(body),
                               offset + len(bodies))
        bodies += body
    with open(path, 'wb') as f:
        f.write(header + entries + bodies)


def main():
    width, height, pixels = logo()
    write_gif(os.path.join(HERE, 'Image1.gif'), width, height, pixels)
    images = [(size, png(size, icon_pixels(size))) for size in (16, 32, 48, 256)]
    with open(os.path.join(HERE, 'AtualizadorLUMEDA.png'), 'wb') as f:
        f.write(dict(images)[256])
    write_ico(os.path.join(HERE, 'AtualizadorLUMEDA.ico'), images)


if __name__ == '__main__':
    main()
