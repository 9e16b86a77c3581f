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


# ---------------------------------------------------------------------------------------------
# Stroke lettering for the wordmark (letters drawn as thick polylines in a unit box, y down).

_GLYPHS = {
    "Q": (1.0, lambda: [arc_points(0.5, 0.5, 0.46, 0.5, 0, 2 * math.pi, 40), [(0.6, 0.7), (0.98, 1.06)]]),
    "U": (0.9, lambda: [[(0.06, 0.0), (0.06, 0.6)] + arc_points(0.5, 0.6, 0.44, 0.4, math.pi, 0, 20)
                        + [(0.94, 0.0)]]),
    "E": (0.78, lambda: [[(0.86, 0.0), (0.07, 0.0), (0.07, 1.0), (0.86, 1.0)], [(0.07, 0.5), (0.72, 0.5)]]),
    "N": (0.9, lambda: [[(0.07, 1.0), (0.07, 0.0), (0.93, 1.0), (0.93, 0.0)]]),
    "R": (0.86, lambda: [[(0.07, 1.0), (0.07, 0.0), (0.58, 0.0)] + arc_points(0.58, 0.26, 0.3, 0.26, -math.pi / 2,
                                                                               math.pi / 2, 14)
                         + [(0.07, 0.52)], [(0.5, 0.52), (0.93, 1.0)]]),
    "A": (1.0, lambda: [[(0.02, 1.0), (0.5, 0.0), (0.98, 1.0)], [(0.22, 0.64), (0.78, 0.64)]]),
    "P": (0.8, lambda: [[(0.07, 1.0), (0.07, 0.0), (0.55, 0.0)] + arc_points(0.55, 0.27, 0.3, 0.27, -math.pi / 2,
                                                                               math.pi / 2, 14)
                        + [(0.07, 0.54)]]),
    "T": (0.86, lambda: [[(0.0, 0.0), (1.0, 0.0)], [(0.5, 0.0), (0.5, 1.0)]]),
    "C": (0.9, lambda: [arc_points(0.55, 0.5, 0.5, 0.5, -0.28 * math.pi, -1.72 * math.pi, 30)]),
    "H": (0.9, lambda: [[(0.07, 0.0), (0.07, 1.0)], [(0.93, 0.0), (0.93, 1.0)], [(0.07, 0.5), (0.93, 0.5)]]),
}


def text_shape(text, x0, y0, height, stroke, tracking):
    """The union of the strokes of `text` with its top-left corner at (x0, y0); also answers the
    bounding box."""
    parts = []
    x = x0
    for letter in text:
        width, strokes = _GLYPHS[letter]
        for line in strokes():
            points = [(x + px * width * height, y0 + py * height) for px, py in line]
            parts.append(sd_polyline(points, stroke))
        x += width * height + tracking
    bbox = (x0 - stroke - 8, y0 - stroke - 8, x - tracking + stroke + 8, y0 + height * 1.1 + stroke + 8)
    return union(*parts), bbox


def text_width(text, height, tracking):
    return sum(_GLYPHS[letter][0] * height for letter in text) + tracking * (len(text) - 1)


def draw_text(canvas, text, x0, y0, height, stroke, tracking, paint, shadow_alpha=0.7):
    shape, bbox = text_shape(text, x0, y0, height, stroke, tracking)
    if shadow_alpha > 0:
        canvas.shadow(shape, 0, height * 0.08 + 1, max(3.0, height * 0.18), (0, 0, 0, shadow_alpha), bbox=bbox)
    canvas.fill(shape, paint, bbox=bbox)
    return bbox


# ---------------------------------------------------------------------------------------------
# Landscape: the background and the slide placeholder share one dusk scene.


def _ridge(width, height, base, amp, waves, sharp):
    """Ridge line heights per column: `sharp` turns sine waves into peaked mountain crests."""
    heights = []
    for x in range(width + 1):
        u = x / width
        h = 0.0
        for frequency, amplitude, phase in waves:
            s = math.sin(u * frequency * math.pi * 2 + phase)
            h += amplitude * ((1.0 - abs(s)) * 2 - 1 if sharp else s)
        heights.append((base - amp * h) * height)
    return heights


def landscape(width, height, seed, sun_u, sun_v, fade_left):
    rnd = random.Random(seed)
    canvas = Canvas(width, height)
    sky = gradient([
        (0.0, hexc("0a0706")),
        (0.3, hexc("160d09")),
        (0.52, hexc("2e170c")),
        (0.66, hexc("5a2a10")),
        (0.78, hexc("7a3b14")),
        (1.0, hexc("7a3b14")),
    ])
    sx, sy = sun_u * width, sun_v * height
    sun_radius = 0.024 * width
    glow_near, glow_far = 0.11 * width, 0.36 * width
    glow = hexc("ffac4a")

    layers = [
        # base, amplitude, waves, sharp, colour, haze
        (0.6, 0.085, [(1.7, 0.55, 0.4), (3.9, 0.3, 1.9), (9.1, 0.12, 0.3), (21.0, 0.04, 2.2)], True,
         hexc("4a2716"), 0.55),
        (0.69, 0.075, [(1.1, 0.6, 2.6), (2.9, 0.35, 0.9), (7.7, 0.12, 4.1), (17.0, 0.05, 1.3)], True,
         hexc("27150c"), 0.25),
        (0.8, 0.05, [(0.8, 0.6, 4.4), (2.3, 0.3, 2.0), (5.3, 0.1, 0.7)], False, hexc("120b07"), 0.08),
    ]
    ridges = [_ridge(width, height, base, amp, waves, sharp) for base, amp, waves, sharp, _, _ in layers]

    px = canvas.px
    for y in range(height):
        v = (y + 0.5) / height
        base_sky = sky(v)
        for x in range(width):
            fx, fy = x + 0.5, y + 0.5
            d = math.hypot(fx - sx, fy - sy)
            light = 0.75 * math.exp(-(d / glow_near) ** 2) + 0.38 * math.exp(-(d / glow_far) ** 2)
            r = base_sky[0] + glow[0] * light * 0.55
            g = base_sky[1] + glow[1] * light * 0.42
            b = base_sky[2] + glow[2] * light * 0.25
            sun = 1.0 - smoothstep(sun_radius - 2.0, sun_radius + 1.5, d)
            if sun > 0:
                core = 1.0 - d / sun_radius * 0.35
                r = r + (1.0 - r) * sun
                g = g + (0.78 + 0.14 * core - g) * sun
                b = b + (0.42 + 0.2 * core - b) * sun
            for index, (_, _, _, _, colour, haze) in enumerate(layers):
                heights = ridges[index]
                ry = heights[x] + (heights[x + 1] - heights[x]) * 0.5
                slope = heights[x + 1] - heights[x]
                coverage = clamp((fy - ry) / math.sqrt(1.0 + slope * slope) + 0.5)
                if coverage > 0:
                    depth = clamp((fy - ry) / (0.25 * height))
                    hz = haze * (0.5 * light + 0.5) * (1.0 - depth)
                    mr = colour[0] + (glow[0] * 0.55 - colour[0]) * hz * 0.5
                    mg = colour[1] + (glow[1] * 0.38 - colour[1]) * hz * 0.5
                    mb = colour[2] + (glow[2] * 0.2 - colour[2]) * hz * 0.5
                    mr, mg, mb = mr * (1 - depth * 0.35), mg * (1 - depth * 0.35), mb * (1 - depth * 0.35)
                    r, g, b = r + (mr - r) * coverage, g + (mg - g) * coverage, b + (mb - b) * coverage
            p = px[y * width + x]
            p[0], p[1], p[2], p[3] = r, g, b, 1.0

    # Long thin cloud streaks lit from below.
    for _ in range(9):
        cx = rnd.uniform(0.15, 0.95) * width
        cy = rnd.uniform(0.28, 0.52) * height
        rx = rnd.uniform(0.08, 0.2) * width
        ry = rnd.uniform(0.004, 0.012) * height + 1.5
        alpha = rnd.uniform(0.08, 0.2)
        near = math.exp(-((cx - sx) / (0.4 * width)) ** 2)
        colour = with_alpha(mix(hexc("7a3a1a"), hexc("f0a050"), near), alpha)
        shape = (lambda cx, cy, rx, ry: lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * ry)(
            cx, cy, rx, ry)
        canvas.fill(shape, solid(colour), bbox=(cx - 2 * rx, cy - 3 * ry, cx + 2 * rx, cy + 3 * ry), feather=ry * 2)

    # A hill-top keep on the middle ridge, windows lit.
    keep_x = 0.84 * width
    ground = ridges[1][int(keep_x)] + 2
    unit = height / 638.0
    keep_colour = hexc("1d100a")
    parts = [
        sd_box(keep_x - 22 * unit, ground - 46 * unit, keep_x + 22 * unit, ground + 12 * unit, 1),
        sd_box(keep_x - 34 * unit, ground - 30 * unit, keep_x - 22 * unit, ground + 12 * unit, 1),
        sd_box(keep_x + 22 * unit, ground - 34 * unit, keep_x + 36 * unit, ground + 12 * unit, 1),
        sd_box(keep_x - 8 * unit, ground - 78 * unit, keep_x + 8 * unit, ground - 40 * unit, 1),
        sd_polygon([(keep_x - 11 * unit, ground - 78 * unit), (keep_x, ground - 104 * unit),
                    (keep_x + 11 * unit, ground - 78 * unit)]),
        sd_polygon([(keep_x - 37 * unit, ground - 30 * unit), (keep_x - 28 * unit, ground - 48 * unit),
                    (keep_x - 19 * unit, ground - 30 * unit)]),
        sd_polygon([(keep_x + 19 * unit, ground - 34 * unit), (keep_x + 29 * unit, ground - 54 * unit),
                    (keep_x + 39 * unit, ground - 34 * unit)]),
    ]
    keep = union(*parts)
    keep_box = (keep_x - 45 * unit, ground - 110 * unit, keep_x + 45 * unit, ground + 14 * unit)
    canvas.fill(keep, solid(keep_colour), bbox=keep_box)
    for wx, wy in [(-12, -30), (0, -30), (12, -30), (0, -62), (-28, -18), (29, -20)]:
        cx, cy = keep_x + wx * unit, ground + wy * unit
        canvas.fill(sd_circle(cx, cy, 6 * unit), solid(hexc("ffb347", 0.35)), bbox=(cx - 9, cy - 9, cx + 9, cy + 9),
                    feather=8 * unit)
        canvas.fill(sd_box(cx - 1.3 * unit, cy - 2.2 * unit, cx + 1.3 * unit, cy + 2.2 * unit, 0.5),
                    solid(hexc("ffd27a")), bbox=(cx - 4, cy - 5, cx + 4, cy + 5))

    # Faint stars high up and embers drifting up from the valley.
    for _ in range(int(70 * width / 984)):
        cx, cy = rnd.uniform(0, width), rnd.uniform(0, 0.4 * height)
        a = rnd.uniform(0.15, 0.55) * (1.0 - cy / (0.4 * height))
        canvas.fill(sd_circle(cx, cy, rnd.uniform(0.35, 0.8)), solid(hexc("fff3da", a)),
                    bbox=(cx - 3, cy - 3, cx + 3, cy + 3))
    for _ in range(int(90 * width / 984)):
        cx = rnd.uniform(0.1, 1.0) * width
        cy = rnd.uniform(0.35, 0.92) * height
        radius = rnd.uniform(0.5, 1.6) * unit
        near = math.exp(-(math.hypot(cx - sx, cy - sy) / (0.45 * width)) ** 2)
        a = rnd.uniform(0.25, 0.7) * (0.4 + 0.6 * near)
        canvas.fill(sd_circle(cx, cy, radius * 3), solid(hexc("ff8a2a", a * 0.35)),
                    bbox=(cx - 8, cy - 8, cx + 8, cy + 8), feather=radius * 5)
        canvas.fill(sd_circle(cx, cy, radius), solid(hexc("ffd27a", a)), bbox=(cx - 4, cy - 4, cx + 4, cy + 4))

    # Fade into the page colour at the bottom (status area) and, for the page background, at the
    # left where the news panel sits and a little at the top behind the link buttons.
    for y in range(height):
        v = (y + 0.5) / height
        bottom = smoothstep(0.72, 1.0, v)
        top = smoothstep(0.14, 0.0, v) * 0.5
        for x in range(width):
            u = (x + 0.5) / width
            left = smoothstep(0.3, 0.0, u) if fade_left else 0.0
            edge = smoothstep(0.9, 1.0, u) * 0.35 if fade_left else 0.0
            t = max(bottom, left, top, edge)
            if t > 0:
                p = px[y * width + x]
                p[0] += (INK[0] - p[0]) * t
                p[1] += (INK[1] - p[1]) * t
                p[2] += (INK[2] - p[2]) * t
    return canvas


def gold_text_paint(y0, height):
    return vertical([(0.0, GOLD_PALE), (0.45, GOLD_LIGHT), (0.6, GOLD), (1.0, GOLD_DEEP)], y0, y0 + height)


def background():
    width, height = 984, 638
    canvas = landscape(width, height, 7, 0.58, 0.58, True)
    # Wordmark in the top-left of the main panel (the page places this picture 162 px from the left).
    x0, y0, h = 214, 26, 26
    draw_text(canvas, "QUENRA", x0, y0, h, 1.9, 12, gold_text_paint(y0, h))
    draw_text(canvas, "PATCHER", x0 + 2, y0 + h + 10, 8, 0.75, 9, solid(hexc("b08f5a")), shadow_alpha=0.5)
    line = sd_box(x0 + 96, y0 + h + 13.5, x0 + 300, y0 + h + 14.5)
    canvas.fill(line, lambda x, y: with_alpha(GOLD, 0.55 * (1 - (x - x0 - 96) / 204)), bbox=(x0 + 90, y0 + h + 10,
                                                                                           x0 + 302, y0 + h + 18))
    return canvas


def slider_fallback():
    width, height = 500, 300
    canvas = landscape(width, height, 11, 0.5, 0.62, False)
    cx, cy = width / 2, height * 0.4
    canvas.fill(sd_circle(cx, cy, 46), solid((0, 0, 0, 0.35)), bbox=(cx - 70, cy - 70, cx + 70, cy + 70), feather=30)
    canvas.fill(ring(sd_circle(cx, cy, 38), 1.6), gold_text_paint(cy - 38, 76), bbox=(cx - 42, cy - 42, cx + 42,
                                                                                         cy + 42))
    diamond = sd_polygon([(cx, cy - 48), (cx + 6, cy - 40), (cx, cy - 32), (cx - 6, cy - 40)])
    canvas.fill(diamond, solid(GOLD_LIGHT), bbox=(cx - 8, cy - 50, cx + 8, cy - 30))
    draw_text(canvas, "Q", cx - 19, cy - 19, 38, 2.6, 0, gold_text_paint(cy - 19, 38))
    label_x = cx - text_width("QUENRA", 16, 6) / 2
    draw_text(canvas, "QUENRA", label_x, cy + 58, 16, 1.3, 6, gold_text_paint(cy + 58, 16))
    frame = ring(sd_box(4, 4, width - 4, height - 4, 10), 0.6)
    canvas.fill(frame, solid(hexc("d9a441", 0.35)))
    return canvas


# ---------------------------------------------------------------------------------------------
# Buttons


def play_button(state):
    width, height = 213, 50
    canvas = Canvas(width, height)
    looks = {
        "full": dict(top="f7d987", mid="dcaa48", bottom="a86f22", rim="4a2e0e", lip="7a4c16", gloss=0.26,
                     ornament=0.55, glow=0.0),
        "hover": dict(top="ffe9a8", mid="efbf5a", bottom="bf822a", rim="5a3810", lip="8a5718", gloss=0.32,
                      ornament=0.6, glow=0.35),
        "select": dict(top="a8701f", mid="c48b30", bottom="dcaa4c", rim="3a230a", lip="3a230a", gloss=0.0,
                       ornament=0.5, glow=0.0),
        "off": dict(top="6c645b", mid="544d46", bottom="3e3833", rim="221e1b", lip="2c2825", gloss=0.12,
                    ornament=0.3, glow=0.0),
    }[state]
    pressed = state == "select"
    outer = sd_box(0, 0, width, height, 9)
    canvas.fill(outer, solid(hexc(looks["rim"])))
    lip = 0 if pressed else 3
    shift = 2 if pressed else 0
    canvas.fill(sd_box(1.5, 1.5 + shift, width - 1.5, height - 1.5, 7.5), solid(hexc(looks["lip"])))
    body = sd_box(1.5, 1.5 + shift, width - 1.5, height - 1.5 - lip, 7.5)
    canvas.fill(body, vertical([(0.0, hexc(looks["top"])), (0.5, hexc(looks["mid"])), (1.0, hexc(looks["bottom"]))],
                               1.5 + shift, height - 1.5 - lip))
    if looks["gloss"] > 0:
        gloss = intersect(sd_box(3, 3 + shift, width - 3, height - 1.5 - lip, 6.5), sd_box(-10, -10, width + 10, 22))
        canvas.fill(gloss, vertical([(0.0, with_alpha(GOLD_PALE, looks["gloss"])),
                                     (1.0, with_alpha(GOLD_PALE, looks["gloss"] * 0.25))], 3, 22))
    if looks["glow"] > 0:
        canvas.fill(sd_box(40, 16, width - 40, 34, 9), solid(hexc("fff4d0", looks["glow"])), feather=26)
    if pressed:
        # Inner shadow along the top edge of a pressed key.
        canvas.fill(intersect(body, sd_box(-10, -10, width + 10, 9 + shift)),
                    vertical([(0.0, (0.16, 0.08, 0.02, 0.5)), (1.0, (0.16, 0.08, 0.02, 0.0))], 1.5 + shift,
                             9 + shift))
    # Bright top rim and dark bottom rim inside the body: the bevel.
    canvas.fill(intersect(ring(body, 0.55), sd_box(-10, -10, width + 10, 12 + shift)),
                solid(with_alpha(GOLD_PALE if state != "off" else hexc("a49a8e"), 0.0 if pressed else 0.75)))
    # Engraved ornaments either side of the label: a diamond on a short rule with dotted ends.
    ink = with_alpha(hexc("3a2008") if state != "off" else hexc("26221f"), looks["ornament"])
    light = with_alpha(GOLD_PALE if state != "off" else hexc("8c847a"), looks["ornament"] * 0.6)
    mid_y = (height - lip) / 2.0 + shift + 0.5
    for side in (-1, 1):
        cx = width / 2.0 + side * 83
        diamond = sd_polygon([(cx, mid_y - 4), (cx + 4, mid_y), (cx, mid_y + 4), (cx - 4, mid_y)])
        rule = sd_box(cx - 13, mid_y - 0.45, cx + 13, mid_y + 0.45)
        dots = union(sd_circle(cx - 15, mid_y, 1.3), sd_circle(cx + 15, mid_y, 1.3))
        shape = union(diamond, rule, dots)
        canvas.fill(translate(shape, 0, 1), solid(light))
        canvas.fill(shape, solid(ink))
    canvas.clip_to(outer)
    return canvas


def quit_button(state):
    size = 27
    canvas = Canvas(size, size)
    c = size / 2.0
    press = 0.5 if state == "select" else 0.0
    body_colours = {
        "on": ("3c2918", "1c120b", "b8893c", "f3d488"),
        "hover": ("7a2a1a", "3c130b", "e0a84a", "fff0c6"),
        "select": ("2a1a0e", "3a2515", "8a6630", "d9b060"),
    }[state]
    top, bottom, rim, cross = (hexc(v) for v in body_colours)
    canvas.shadow(sd_circle(c, c, 12.2), 0, 1, 2.5, (0, 0, 0, 0.7))
    canvas.fill(sd_circle(c, c, 12.5), solid(hexc("0e0906")))
    canvas.fill(sd_circle(c, c + press, 11.5), vertical([(0.0, top), (1.0, bottom)], 2, 25))
    canvas.fill(ring(sd_circle(c, c + press, 11.0), 0.7), vertical([(0.0, lighten(rim, 0.25)), (1.0, darken(rim, 0.35))],
                                                                  2, 25))
    arm = 4.6 if state != "select" else 4.2
    x_shape = union(sd_segment(c - arm, c - arm + press, c + arm, c + arm + press, 1.35),
                    sd_segment(c - arm, c + arm + press, c + arm, c - arm + press, 1.35))
    canvas.shadow(x_shape, 0, 1, 1.5, (0, 0, 0, 0.6))
    canvas.fill(x_shape, vertical([(0.0, lighten(cross, 0.2)), (1.0, cross)], c - arm, c + arm))
    return canvas


def sd_gear(cx, cy, outer, inner, teeth, hole, rotation):
    span = 2 * math.pi / teeth

    def f(x, y):
        dx, dy = x - cx, y - cy
        d = math.hypot(dx, dy)
        u = ((math.atan2(dy, dx) + rotation) % span) / span
        tooth = clamp((0.5 - abs(u - 0.5) - 0.14) / 0.09)
        radius = inner + (outer - inner) * tooth
        return max(d - radius, hole - d)

    return f


def cap_background(canvas, width, height, radius, top, bottom, separator):
    """The left cap of a wide button: rounded on the left, a thin separator on the right."""
    shape = sd_box(0, 0, width + radius + 2, height, radius)
    canvas.fill(shape, vertical([(0.0, top), (1.0, bottom)], 0, height))
    canvas.fill(intersect(ring(shape, 0.5), sd_box(-5, -5, width + 5, 6)), solid(with_alpha(GOLD_PALE, 0.12)))
    canvas.fill(sd_box(width - 1, 7, width, height - 7), solid(separator))
    return shape


_CAP_LOOKS = {
    "normal": dict(top="2a1d12", bottom="160f0a", glyph_top="f6d88c", glyph_bottom="c38a2c", glow=0.0, press=0.0),
    "hover": dict(top="3d2a19", bottom="21160d", glyph_top="fff4d4", glyph_bottom="e5b155", glow=0.3, press=0.0),
    "select": dict(top="120c08", bottom="1e150d", glyph_top="d8a955", glyph_bottom="8e611f", glow=0.0, press=1.0),
}


def option_button(state):
    width, height = 48, 46
    look = _CAP_LOOKS[state]
    canvas = Canvas(width, height)
    cap_background(canvas, width, height, 8, hexc(look["top"]), hexc(look["bottom"]), hexc("5a4326", 0.9))
    cx, cy = 24, 23 + look["press"]
    if look["glow"] > 0:
        canvas.fill(sd_circle(cx, cy, 9), solid(hexc("ffc45c", look["glow"])), feather=16)
    rotation = math.pi / 8 if state == "select" else 0.0
    gear = sd_gear(cx, cy, 12.0, 9.0, 8, 4.0, rotation)
    canvas.shadow(gear, 0, 1.5, 2.5, (0, 0, 0, 0.75))
    canvas.fill(gear, vertical([(0.0, hexc(look["glyph_top"])), (1.0, hexc(look["glyph_bottom"]))], cy - 12, cy + 12))
    canvas.fill(ring(sd_circle(cx, cy, 6.6), 0.6), solid(with_alpha(darken(hexc(look["glyph_bottom"]), 0.45), 0.7)))
    canvas.clip_to(sd_box(0, 0, width + 10, height, 8))
    return canvas


def discord_glyph(cx, cy):
    # A rounded controller face: dipped brow, two lobes below, two eyes.
    head = sd_polygon([(cx - 8.5, cy - 9), (cx + 8.5, cy - 9), (cx + 12, cy - 3), (cx + 13, cy + 6),
                       (cx + 9, cy + 10), (cx - 9, cy + 10), (cx - 13, cy + 6), (cx - 12, cy - 3)])
    body = lambda x, y: head(x, y) - 1.5
    body = subtract(body, sd_circle(cx, cy - 19.5, 11.5))
    body = subtract(body, sd_circle(cx, cy + 17.5, 8.5))
    eye = lambda ex: lambda x, y: (math.hypot((x - ex) / 2.4, (y - cy - 1.5) / 2.9) - 1.0) * 2.4
    return subtract(subtract(body, eye(cx - 5.2)), eye(cx + 5.2))


def tiktok_glyph(cx, cy):
    stem = sd_segment(cx + 2, cy - 11, cx + 2, cy + 5, 2.1)
    head = ring(sd_circle(cx - 3.5, cy + 5, 5.2), 2.1)
    flag = sd_polyline(arc_points(cx + 9.5, cy - 11, 7.5, 6.5, math.pi, math.pi / 2, 10), 2.1)
    return union(stem, subtract(head, sd_box(cx - 1, cy - 3, cx + 10, cy + 2.5)), flag)


def facebook_glyph(cx, cy):
    disc = sd_circle(cx, cy, 11.5)
    stem = sd_polyline([(cx + 1.5, cy + 13)] + arc_points(cx + 6, cy - 2, 4.5, 4.5, math.pi, 1.5 * math.pi, 8)
                       + [(cx + 7.2, cy - 6.5)], 1.85)
    bar = sd_segment(cx - 2.5, cy + 1.2, cx + 6, cy + 1.2, 1.5)
    return subtract(disc, union(stem, bar))


def instagram_glyph(cx, cy):
    frame = ring(sd_box(cx - 11, cy - 11, cx + 11, cy + 11, 6.5), 1.35)
    lens = ring(sd_circle(cx, cy, 5.0), 1.35)
    dot = sd_circle(cx + 6.2, cy - 6.2, 1.5)
    return union(frame, lens, dot)


def social_notch(glyph, state):
    width, height = 50, 45
    look = _CAP_LOOKS[state]
    canvas = Canvas(width, height)
    cap_background(canvas, width, height, 6, hexc(look["top"]), hexc(look["bottom"]), hexc("5a4326", 0.9))
    cx, cy = 25, 22.5 + look["press"]
    if look["glow"] > 0:
        canvas.fill(sd_circle(cx, cy, 10), solid(hexc("ffc45c", look["glow"])), feather=18)
    shape = glyph(cx, cy)
    paint = vertical([(0.0, hexc(look["glyph_top"])), (1.0, hexc(look["glyph_bottom"]))], cy - 12, cy + 12)
    if glyph is tiktok_glyph:
        offset = 1.1 if state != "select" else 0.8
        canvas.fill(translate(shape, -offset, -offset), solid(hexc("4fd1c5", 0.8)))
        canvas.fill(translate(shape, offset, offset), solid(hexc("f0603a", 0.85)))
    else:
        canvas.shadow(shape, 0, 1.5, 2.5, (0, 0, 0, 0.75))
    canvas.fill(shape, paint)
    canvas.clip_to(sd_box(0, 0, width + 10, height, 6))
    return canvas


def slider_indicator(selected):
    canvas = Canvas(13, 12)
    cx, cy = 6.5, 6.0
    if selected:
        canvas.fill(sd_circle(cx, cy, 4.0), solid(hexc("ffc45c", 0.45)), feather=5)
        canvas.fill(sd_circle(cx, cy, 4.0), solid(hexc("4a2e0e")))
        canvas.fill(sd_circle(cx, cy, 3.2), vertical([(0.0, GOLD_PALE), (1.0, hexc("c38a2c"))], 3, 9))
    else:
        canvas.fill(sd_circle(cx, cy, 4.0), solid(hexc("0e0906", 0.9)))
        canvas.fill(sd_circle(cx, cy, 3.2), vertical([(0.0, hexc("4a3620")), (1.0, hexc("2a1d12"))], 3, 9))
        canvas.fill(ring(sd_circle(cx, cy, 3.4), 0.45), solid(hexc("8a6630", 0.8)))
    return canvas


def progress_fill():
    """The gold bar of the progress track. The page shows rows 8 to 24 of it; the outer rows carry
    the same gradient so a taller bar also looks right."""
    width, height = 812, 33
    canvas = Canvas(width, height)
    profile = gradient([
        (0.0, hexc("8a5a1a")),
        (0.24, hexc("f9dd94")),
        (0.34, hexc("ecbd5c")),
        (0.55, hexc("d9a441")),
        (0.76, hexc("a66d20")),
        (1.0, hexc("6e4512")),
    ])
    for y in range(height):
        base = profile((y + 0.5) / height)
        for x in range(width):
            warm = 1.0 - 0.22 * smoothstep(320.0, 0.0, x)
            stripe = ((x + y) % 22) < 11
            lift = 0.07 if stripe else 0.0
            p = canvas.px[y * width + x]
            for i in range(3):
                value = base[i] * warm
                p[i] = value + (1.0 - value) * lift
            p[3] = 1.0
    return canvas


# ---------------------------------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "assets")
    os.makedirs(folder, exist_ok=True)
    only = set(sys.argv[2:])

    jobs = [
        ("background.png", background),
        ("load_total_full.png", progress_fill),
        ("play_button_full.png", lambda: play_button("full")),
        ("play_button_hover.png", lambda: play_button("hover")),
        ("play_button_select.png", lambda: play_button("select")),
        ("play_button_off.png", lambda: play_button("off")),
        ("slider_unselected.png", lambda: slider_indicator(False)),
        ("slider_selected.png", lambda: slider_indicator(True)),
        ("slider_fallback.png", slider_fallback),
        ("btn_quit_on.png", lambda: quit_button("on")),
        ("btn_quit_on_hover.png", lambda: quit_button("hover")),
        ("btn_quit_on_select.png", lambda: quit_button("select")),
        ("btn_option_on.png", lambda: option_button("normal")),
        ("btn_option_on_hover.png", lambda: option_button("hover")),
        ("btn_option_on_select.png", lambda: option_button("select")),
    ]
    for name, glyph in (("discord", discord_glyph), ("tiktok", tiktok_glyph), ("facebook", facebook_glyph),
                        ("instagram", instagram_glyph)):
        for suffix, state in (("", "normal"), ("_hover", "hover"), ("_select", "select")):
            jobs.append((f"{name}_notch{suffix}.png", (lambda g, s: lambda: social_notch(g, s))(glyph, state)))

    for name, draw in jobs:
        if only and name not in only:
            continue
        save(draw(), folder, name)


if __name__ == "__main__":
    main()
