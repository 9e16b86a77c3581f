#!/usr/bin/env python3
"""Draws the patcher's pictures into resources/ui/assets/.

Standard library only: shapes are signed distance functions sampled once per pixel (which gives
anti-aliased edges for free), composited over a float RGBA canvas and written as 8-bit RGBA PNG
files through zlib. The output is deterministic, so re-running it changes nothing unless this
file changes.

    python3 resources/tools/generate_pictures.py [output-folder]
"""

import math
import os
import random
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# Palette: dark warm browns, gold accents.


def hexc(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255.0, int(text[2:4], 16) / 255.0, int(text[4:6], 16) / 255.0, alpha)


INK = hexc("0b0806")
GOLD = hexc("d9a441")
GOLD_LIGHT = hexc("f6d88c")
GOLD_PALE = hexc("fff0c6")
GOLD_DEEP = hexc("9a6a22")
BRONZE = hexc("5a3d1c")


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def with_alpha(c, a):
    return (c[0], c[1], c[2], a)


def lighten(c, t):
    return mix(c, (1.0, 1.0, 1.0, c[3]), t)


def darken(c, t):
    return mix(c, (0.0, 0.0, 0.0, c[3]), t)


def grey(c, t):
    """Moves a colour towards its own luminance (t=1 fully grey)."""
    lum = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]
    return mix(c, (lum, lum, lum, c[3]), t)


def gradient(stops):
    """A function of t in [0, 1] through (position, colour) stops."""

    def at(t):
        t = clamp(t)
        for i in range(1, len(stops)):
            p0, c0 = stops[i - 1]
            p1, c1 = stops[i]
            if t <= p1:
                return mix(c0, c1, 0.0 if p1 == p0 else (t - p0) / (p1 - p0))
        return stops[-1][1]

    return at


def vertical(stops, y0, y1):
    at = gradient(stops)
    return lambda x, y: at((y - y0) / (y1 - y0))


def solid(c):
    return lambda x, y: c


# ---------------------------------------------------------------------------------------------
# Signed distance functions: negative inside, positive outside, in pixels.


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_box(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def f(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return f


def sd_segment(ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy or 1e-9

    def f(x, y):
        t = clamp(((x - ax) * dx + (y - ay) * dy) / length2)
        return math.hypot(x - ax - dx * t, y - ay - dy * t) - w

    return f


def sd_polyline(points, w):
    segments = [(points[i], points[i + 1]) for i in range(len(points) - 1)]

    def f(x, y):
        best = 1e9
        for (ax, ay), (bx, by) in segments:
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy or 1e-9
            t = clamp(((x - ax) * dx + (y - ay) * dy) / length2)
            d = (x - ax - dx * t) ** 2 + (y - ay - dy * t) ** 2
            if d < best:
                best = d
        return math.sqrt(best) - w

    return f


def sd_polygon(points):
    n = len(points)

    def f(x, y):
        best = 1e18
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy or 1e-9
            t = clamp(((x - ax) * dx + (y - ay) * dy) / length2)
            d = (x - ax - dx * t) ** 2 + (y - ay - dy * t) ** 2
            if d < best:
                best = d
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        d = math.sqrt(best)
        return -d if inside else d

    return f


def arc_points(cx, cy, rx, ry, a0, a1, steps=24):
    return [
        (cx + rx * math.cos(a0 + (a1 - a0) * i / steps), cy + ry * math.sin(a0 + (a1 - a0) * i / steps))
        for i in range(steps + 1)
    ]


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def ring(shape, w):
    return lambda x, y: abs(shape(x, y)) - w


def translate(shape, dx, dy):
    return lambda x, y: shape(x - dx, y - dy)


# ---------------------------------------------------------------------------------------------
# Canvas


class Canvas:
    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        self.px = [list(fill) for _ in range(width * height)]

    def blend(self, x, y, c, coverage):
        a = c[3] * coverage
        if a <= 0.0:
            return
        p = self.px[y * self.width + x]
        out_a = a + p[3] * (1.0 - a)
        if out_a <= 0.0:
            return
        for i in range(3):
            p[i] = (c[i] * a + p[i] * p[3] * (1.0 - a)) / out_a
        p[3] = out_a

    def add_light(self, x, y, c, amount):
        """Additive light on opaque pixels (glows)."""
        p = self.px[y * self.width + x]
        for i in range(3):
            p[i] = min(1.0, p[i] + c[i] * amount)

    def fill(self, shape, paint, bbox=None, opacity=1.0, feather=1.0):
        """Fills `shape` with `paint` (a function of x, y giving a colour). `feather` widens the
        anti-aliased edge; a large feather makes a soft glow or shadow."""
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for y in range(y0, y1):
            fy = y + 0.5
            for x in range(x0, x1):
                fx = x + 0.5
                d = shape(fx, fy)
                if feather <= 1.0:
                    coverage = clamp(0.5 - d)
                else:
                    coverage = 1.0 - smoothstep(-feather * 0.5, feather * 0.5, d)
                if coverage > 0.0:
                    self.blend(x, y, paint(fx, fy), coverage * opacity)

    def shadow(self, shape, dx, dy, blur, color, bbox=None):
        self.fill(translate(shape, dx, dy), solid(color), bbox=bbox, feather=blur)

    def clip_to(self, shape):
        """Multiplies alpha by the coverage of `shape` (rounded outer corners)."""
        for y in range(self.height):
            for x in range(self.width):
                coverage = clamp(0.5 - shape(x + 0.5, y + 0.5))
                if coverage < 1.0:
                    self.px[y * self.width + x][3] *= coverage

    def to_bytes(self):
        rows = []
        for y in range(self.height):
            row = bytearray()
            for x in range(self.width):
                p = self.px[y * self.width + x]
                a = clamp(p[3])
                if a <= 0.0:
                    row += b"\0\0\0\0"
                else:
                    row += bytes(int(clamp(p[i]) * 255.0 + 0.5) for i in range(3))
                    row.append(int(a * 255.0 + 0.5))
            rows.append(bytes(row))
        return rows


# ---------------------------------------------------------------------------------------------
# PNG writer (8-bit RGBA, per-row adaptive filter)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rows, bpp=4):
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        n = len(row)
        candidates = [(0, row)]
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 255 for i in range(n))
        up = bytes((row[i] - previous[i]) & 255 for i in range(n))
        avg = bytes((row[i] - (((row[i - bpp] if i >= bpp else 0) + previous[i]) >> 1)) & 255 for i in range(n))
        paeth = bytes(
            (row[i] - _paeth(row[i - bpp] if i >= bpp else 0, previous[i], previous[i - bpp] if i >= bpp else 0)) & 255
            for i in range(n)
        )
        candidates += [(1, sub), (2, up), (3, avg), (4, paeth)]

        def cost(item):
            return sum(v if v < 128 else 256 - v for v in item[1])

        kind, data = min(candidates, key=cost)
        out.append(kind)
        out += data
        previous = row
    return bytes(out)


def write_png(path, width, height, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = zlib.compress(_filter_rows(rows), 9)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def save(canvas, folder, name):
    path = os.path.join(folder, name)
    write_png(path, canvas.width, canvas.height, canvas.to_bytes())
    print(f"{name}: {canvas.width} x {canvas.height}, {os.path.getsize(path)} bytes")
