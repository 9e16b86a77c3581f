#!/usr/bin/env python3
"""Draws the demo website's pictures: three slides, the hero banner and three news pictures.

What an artist would deliver for a live game: painted scenes, not flat colour. The drawing kit
(signed distance shapes, the float canvas, the PNG writer) is the one that draws the page's own
pictures, resources/tools/generate_pictures.py. Each scene keeps its lower part dark, where the
page lays captions and titles over it, so the white and gold text stays legible. Deterministic.

    python3 scripts/demo/generate_demo_pictures.py OUTPUT_FOLDER
writes slides/ember-coast.png, slides/winter-market.png, slides/guild-trials.png (640x300),
banner/hero.png (723x404, the size the page shows it at) and api/images/news-{1,2,3}.png (320x180) below OUTPUT_FOLDER; files
that already exist are kept.
"""

import importlib.util
import math
import os
import random
import sys

_KIT_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "tools",
                         "generate_pictures.py")
_spec = importlib.util.spec_from_file_location("generate_pictures", _KIT_PATH)
kit = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(kit)

Canvas, hexc, clamp, mix, smoothstep, solid = kit.Canvas, kit.hexc, kit.clamp, kit.mix, kit.smoothstep, kit.solid
sd_circle, sd_box, sd_polygon, union = kit.sd_circle, kit.sd_box, kit.sd_polygon, kit.union


class Palette:
    def __init__(self, sky, glow, ridges, water=None):
        self.sky = kit.gradient(sky)  # v (0 top .. 1 bottom) -> colour
        self.glow = glow              # light of the sun or moon
        self.ridges = ridges          # far to near colours
        self.water = water            # colour of the sea, or None for land to the bottom


EMBER = Palette(
    sky=[(0.0, hexc("0d0807")), (0.35, hexc("1f110b")), (0.55, hexc("4a2210")), (0.7, hexc("8a4216")),
         (1.0, hexc("a4541c"))],
    glow=hexc("ffab4a"), ridges=[hexc("4f2a18"), hexc("2a170d"), hexc("140b07")], water=hexc("1a100b"))
WINTER = Palette(
    sky=[(0.0, hexc("05070c")), (0.4, hexc("0e1522")), (0.62, hexc("1f2c40")), (0.8, hexc("3b4a5e")),
         (1.0, hexc("4a5466"))],
    glow=hexc("bcd4ff"), ridges=[hexc("2a3446"), hexc("161c28"), hexc("0b0e15")])
TRIALS = Palette(
    sky=[(0.0, hexc("0a0506")), (0.4, hexc("1c0b0b")), (0.6, hexc("4a1712")), (0.76, hexc("8a3316")),
         (1.0, hexc("9a4a1c"))],
    glow=hexc("ff8a3a"), ridges=[hexc("45201a"), hexc("24110d"), hexc("120808")])


def ridge(width, height, base, amplitude, waves):
    heights = []
    for x in range(width + 1):
        u = x / width
        h = sum(a * ((1.0 - abs(math.sin(u * f * math.pi * 2 + p))) * 2 - 1) for f, a, p in waves)
        heights.append((base - amplitude * h) * height)
    return heights


def scene(width, height, palette, seed, sun_u, sun_v, horizon, bottom_fade=0.55):
    """Sky with a glowing sun, three mountain ridges with haze, and either land or a sea that
    mirrors the light below `horizon` (a fraction of the height)."""
    rnd = random.Random(seed)
    canvas = Canvas(width, height)
    sx, sy = sun_u * width, sun_v * height
    sun_radius = 0.03 * height + 0.012 * width
    near, far = 0.12 * width, 0.4 * width
    bases = [horizon - 0.12, horizon - 0.06, horizon]
    ridges = [ridge(width, height, base, 0.07 + 0.02 * i,
                    [(rnd.uniform(0.8, 1.8), 0.55, rnd.uniform(0, 6)), (rnd.uniform(2.5, 4.5), 0.3, rnd.uniform(0, 6)),
                     (rnd.uniform(7, 11), 0.12, rnd.uniform(0, 6)), (rnd.uniform(17, 23), 0.04, rnd.uniform(0, 6))])
              for i, base in enumerate(bases)]
    if palette.water is not None:
        ridges[2] = [min(h, horizon * height) for h in ridges[2]]
    glow = palette.glow
    water_line = horizon * height
    for y in range(height):
        fy = y + 0.5
        sky = palette.sky(fy / height)
        for x in range(width):
            fx = x + 0.5
            d = math.hypot(fx - sx, fy - sy)
            light = 0.75 * math.exp(-(d / near) ** 2) + 0.35 * math.exp(-(d / far) ** 2)
            r, g, b = sky[0] + glow[0] * light * 0.55, sky[1] + glow[1] * light * 0.42, sky[2] + glow[2] * light * 0.3
            sun = 1.0 - smoothstep(sun_radius - 2.0, sun_radius + 1.5, d)
            if sun > 0:
                r, g, b = r + (1.0 - r) * sun, g + (0.85 - g) * sun, b + (0.6 - b) * sun
            for index, heights in enumerate(ridges):
                ry = (heights[x] + heights[x + 1]) * 0.5
                coverage = clamp(fy - ry + 0.5)
                if coverage > 0:
                    colour = palette.ridges[index]
                    depth = clamp((fy - ry) / (0.3 * height))
                    haze = (0.5 - 0.2 * index) * (0.5 + 0.5 * light) * (1.0 - depth)
                    mr = (colour[0] + (glow[0] * 0.5 - colour[0]) * haze * 0.5) * (1 - depth * 0.3)
                    mg = (colour[1] + (glow[1] * 0.4 - colour[1]) * haze * 0.5) * (1 - depth * 0.3)
                    mb = (colour[2] + (glow[2] * 0.3 - colour[2]) * haze * 0.5) * (1 - depth * 0.3)
                    r, g, b = r + (mr - r) * coverage, g + (mg - g) * coverage, b + (mb - b) * coverage
            if palette.water is not None and fy > water_line:
                depth = (fy - water_line) / (height - water_line)
                mirror = palette.sky(clamp(2 * horizon - fy / height))
                ripple = 0.5 + 0.5 * math.sin(fy * 0.9 + math.sin(fx * 0.05) * 2.0)
                streak = math.exp(-((fx - sx) / (0.05 * width + 0.2 * width * depth)) ** 2) * (0.35 + 0.65 * ripple)
                w = palette.water
                r = w[0] + (mirror[0] - w[0]) * 0.45 + glow[0] * streak * 0.6 * (1 - depth * 0.6)
                g = w[1] + (mirror[1] - w[1]) * 0.45 + glow[1] * streak * 0.45 * (1 - depth * 0.6)
                b = w[2] + (mirror[2] - w[2]) * 0.45 + glow[2] * streak * 0.25 * (1 - depth * 0.6)
            p = canvas.px[y * width + x]
            p[0], p[1], p[2], p[3] = r, g, b, 1.0
    clouds(canvas, rnd, sx, glow)
    return canvas, ridges


def clouds(canvas, rnd, sun_x, glow):
    width, height = canvas.width, canvas.height
    for _ in range(8):
        cx, cy = rnd.uniform(0.05, 0.95) * width, rnd.uniform(0.12, 0.4) * height
        rx, ry = rnd.uniform(0.08, 0.22) * width, rnd.uniform(0.006, 0.016) * height + 1.5
        lit = math.exp(-((cx - sun_x) / (0.4 * width)) ** 2)
        colour = kit.with_alpha(mix(kit.darken(glow, 0.6), glow, lit), rnd.uniform(0.08, 0.2))
        shape = (lambda cx, cy, rx, ry: lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * ry)(
            cx, cy, rx, ry)
        canvas.fill(shape, solid(colour), bbox=(cx - 2 * rx, cy - 3 * ry, cx + 2 * rx, cy + 3 * ry), feather=ry * 2)


def lit_window(canvas, cx, cy, size, colour):
    canvas.fill(sd_circle(cx, cy, size * 2.5), solid(kit.with_alpha(colour, 0.3)),
                bbox=(cx - size * 5, cy - size * 5, cx + size * 5, cy + size * 5), feather=size * 4)
    canvas.fill(sd_box(cx - size * 0.5, cy - size * 0.8, cx + size * 0.5, cy + size * 0.8, 0.4), solid(colour),
                bbox=(cx - size * 2, cy - size * 2, cx + size * 2, cy + size * 2))


def sparks(canvas, rnd, count, colour, top, bottom, size):
    for _ in range(count):
        cx, cy = rnd.uniform(0, canvas.width), rnd.uniform(top, bottom) * canvas.height
        radius = rnd.uniform(0.4, 1.0) * size
        alpha = rnd.uniform(0.25, 0.8)
        canvas.fill(sd_circle(cx, cy, radius), solid(kit.with_alpha(colour, alpha)),
                    bbox=(cx - radius - 2, cy - radius - 2, cx + radius + 2, cy + radius + 2))


def darken_below(canvas, start, strength=0.85):
    """Lays a dark band over the bottom of the picture, where the page writes captions."""
    ink = hexc("0b0806")
    for y in range(canvas.height):
        t = smoothstep(start, 1.0, (y + 0.5) / canvas.height) * strength
        if t <= 0:
            continue
        for x in range(canvas.width):
            p = canvas.px[y * canvas.width + x]
            for i in range(3):
                p[i] += (ink[i] - p[i]) * t


def ember_coast(width, height, seed=3):
    canvas, _ = scene(width, height, EMBER, seed, 0.62, 0.5, 0.6)
    rnd = random.Random(seed + 1)
    # A lighthouse on a headland at the left, its lamp lit.
    unit = height / 300.0
    rock = sd_polygon([(0, 0.6 * height), (0.2 * width, 0.6 * height), (0.3 * width, 0.72 * height),
                       (0.26 * width, height), (0, height)])
    canvas.fill(rock, solid(hexc("120a06")))
    tx, ty = 0.12 * width, 0.6 * height
    tower = sd_polygon([(tx - 9 * unit, ty), (tx - 6 * unit, ty - 62 * unit), (tx + 6 * unit, ty - 62 * unit),
                        (tx + 9 * unit, ty)])
    canvas.fill(union(tower, sd_box(tx - 8 * unit, ty - 72 * unit, tx + 8 * unit, ty - 62 * unit, 1)),
                solid(hexc("1c110a")), bbox=(tx - 12 * unit, ty - 80 * unit, tx + 12 * unit, ty + 1))
    lx, ly = tx, ty - 67 * unit
    canvas.fill(sd_polygon([(lx, ly), (width * 0.55, ly - 40 * unit), (width * 0.55, ly + 10 * unit)]),
                solid(hexc("ffd27a", 0.12)), feather=18 * unit)
    lit_window(canvas, lx, ly, 3 * unit, hexc("ffe3a0"))
    # Sails on the bright water.
    for bx in (0.45, 0.78):
        x0, y0 = bx * width, 0.66 * height
        hull = sd_polygon([(x0 - 14 * unit, y0), (x0 + 14 * unit, y0), (x0 + 9 * unit, y0 + 5 * unit),
                           (x0 - 9 * unit, y0 + 5 * unit)])
        sail = sd_polygon([(x0 - 1 * unit, y0 - 2 * unit), (x0 - 1 * unit, y0 - 30 * unit), (x0 + 12 * unit,
                                                                                          y0 - 4 * unit)])
        canvas.fill(union(hull, sail), solid(hexc("160c07")), bbox=(x0 - 20 * unit, y0 - 34 * unit, x0 + 20 * unit,
                                                                    y0 + 8 * unit))
    sparks(canvas, rnd, int(40 * width / 640), hexc("ffc870"), 0.0, 0.35, 0.7 * unit)
    darken_below(canvas, 0.62)
    return canvas


def winter_market(width, height, seed=5):
    canvas, _ = scene(width, height, WINTER, seed, 0.78, 0.22, 0.62)
    rnd = random.Random(seed + 1)
    unit = height / 300.0
    # A row of gabled houses with snow on the roofs and lit windows, lanterns strung between them.
    x = -10 * unit
    base = 0.8 * height
    roofs = []
    while x < width:
        w = rnd.uniform(50, 80) * unit
        h = rnd.uniform(45, 80) * unit
        body = sd_box(x, base - h, x + w, height + 2)
        roof = sd_polygon([(x - 4 * unit, base - h), (x + w / 2, base - h - w * 0.45), (x + w + 4 * unit, base - h)])
        canvas.fill(union(body, roof), solid(hexc("0d1018")), bbox=(x - 6 * unit, base - h - w * 0.5, x + w + 6 * unit,
                                                                    height))
        snow = sd_polygon([(x - 4 * unit, base - h), (x + w / 2, base - h - w * 0.45), (x + w + 4 * unit, base - h),
                           (x + w + 1 * unit, base - h + 3 * unit), (x + w / 2, base - h - w * 0.45 + 4 * unit),
                           (x - 1 * unit, base - h + 3 * unit)])
        canvas.fill(snow, solid(hexc("c9d6e8", 0.85)), bbox=(x - 6 * unit, base - h - w * 0.5, x + w + 6 * unit,
                                                            base - h + 5 * unit))
        for row in range(2):
            for col in range(2):
                if rnd.random() < 0.75:
                    lit_window(canvas, x + w * (0.3 + 0.4 * col), base - h + (18 + 22 * row) * unit, 3.2 * unit,
                               hexc("ffc46a"))
        roofs.append((x + w / 2, base - h - w * 0.45))
        x += w + rnd.uniform(4, 14) * unit
    for (ax, ay), (bx, by) in zip(roofs, roofs[1:]):
        for i in range(1, 6):
            t = i / 6
            cx = ax + (bx - ax) * t
            cy = ay + (by - ay) * t + math.sin(t * math.pi) * 22 * unit + 20 * unit
            lit_window(canvas, cx, cy, 2.2 * unit, [hexc("ff9a4a"), hexc("ffd27a"), hexc("ff6a5a")][i % 3])
    sparks(canvas, rnd, int(220 * width / 640), hexc("e8f0ff"), 0.0, 1.0, 1.0 * unit)
    darken_below(canvas, 0.6)
    return canvas


def guild_trials(width, height, seed=9):
    canvas, ridges = scene(width, height, TRIALS, seed, 0.5, 0.46, 0.64)
    rnd = random.Random(seed + 1)
    unit = height / 300.0
    # An arena wall of arches in silhouette, torches between the arches, banners above.
    top, bottom = 0.58 * height, height + 2
    canvas.fill(sd_box(-2, top, width + 2, bottom), solid(hexc("1a0d0a")))
    arch_w = 46 * unit
    count = int(width / arch_w) + 2
    for i in range(count):
        cx = i * arch_w + arch_w / 2 - 10 * unit
        opening = union(sd_box(cx - 14 * unit, top + 28 * unit, cx + 14 * unit, top + 70 * unit),
                        sd_circle(cx, top + 28 * unit, 14 * unit))
        canvas.fill(opening, solid(hexc("3a1710")), bbox=(cx - 16 * unit, top + 12 * unit, cx + 16 * unit,
                                                           top + 72 * unit))
        tx, ty = cx + arch_w / 2, top + 22 * unit
        canvas.fill(sd_circle(tx, ty, 16 * unit), solid(hexc("ff7a2a", 0.22)),
                    bbox=(tx - 30 * unit, ty - 30 * unit, tx + 30 * unit, ty + 30 * unit), feather=24 * unit)
        flame = sd_polygon([(tx - 3 * unit, ty), (tx, ty - 9 * unit), (tx + 3 * unit, ty)])
        canvas.fill(flame, solid(hexc("ffd27a")), bbox=(tx - 5 * unit, ty - 11 * unit, tx + 5 * unit, ty + 1))
        if i % 2 == 0:
            banner = sd_polygon([(cx - 7 * unit, top - 30 * unit), (cx + 7 * unit, top - 30 * unit),
                                 (cx + 7 * unit, top - 4 * unit), (cx, top - 9 * unit), (cx - 7 * unit, top - 4 * unit)])
            canvas.fill(banner, solid(hexc("8a1e16")), bbox=(cx - 9 * unit, top - 32 * unit, cx + 9 * unit, top))
            canvas.fill(sd_box(cx - 0.6 * unit, top - 36 * unit, cx + 0.6 * unit, top), solid(hexc("2a140c")),
                        bbox=(cx - 2 * unit, top - 38 * unit, cx + 2 * unit, top + 1))
    sparks(canvas, rnd, int(60 * width / 640), hexc("ffb060"), 0.2, 0.6, 0.8 * unit)
    darken_below(canvas, 0.55)
    return canvas


def hero_banner(width, height, seed=13):
    """The page shows the banner at 723 x 404 with rounded corners: a wide sunset over the sea."""
    canvas, _ = scene(width, height, EMBER, seed, 0.64, 0.5, 0.62)
    rnd = random.Random(seed + 1)
    unit = height / 300.0
    # A keep on a headland at the right, its windows lit.
    rock = sd_polygon([(width, 0.58 * height), (0.8 * width, 0.6 * height), (0.72 * width, 0.7 * height),
                       (0.76 * width, height), (width, height)])
    canvas.fill(rock, solid(hexc("120a06")))
    kx, ky = 0.88 * width, 0.6 * height
    keep = union(sd_box(kx - 18 * unit, ky - 40 * unit, kx + 18 * unit, ky + 2),
                 sd_box(kx - 6 * unit, ky - 66 * unit, kx + 6 * unit, ky - 38 * unit),
                 sd_polygon([(kx - 9 * unit, ky - 66 * unit), (kx, ky - 86 * unit), (kx + 9 * unit, ky - 66 * unit)]))
    canvas.fill(keep, solid(hexc("1a0f09")), bbox=(kx - 22 * unit, ky - 90 * unit, kx + 22 * unit, ky + 3))
    for wx, wy in [(-9, -26), (0, -26), (9, -26), (0, -54)]:
        lit_window(canvas, kx + wx * unit, ky + wy * unit, 2.2 * unit, hexc("ffc46a"))
    sparks(canvas, rnd, int(70 * width / 723), hexc("ffc870"), 0.0, 0.45, 0.8 * unit)
    darken_below(canvas, 0.75, 0.6)
    return canvas


PICTURES = [
    ("slides/ember-coast.png", lambda: ember_coast(640, 300)),
    ("slides/winter-market.png", lambda: winter_market(640, 300)),
    ("slides/guild-trials.png", lambda: guild_trials(640, 300)),
    ("banner/hero.png", lambda: hero_banner(723, 404)),
    ("api/images/news-3.png", lambda: ember_coast(320, 180, seed=21)),
    ("api/images/news-2.png", lambda: winter_market(320, 180, seed=22)),
    ("api/images/news-1.png", lambda: guild_trials(320, 180, seed=23)),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate_demo_pictures.py OUTPUT_FOLDER")
    root = sys.argv[1]
    for name, draw in PICTURES:
        path = os.path.join(root, name)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        canvas = draw()
        temporary = path + ".tmp"
        kit.write_png(temporary, canvas.width, canvas.height, canvas.to_bytes())
        os.replace(temporary, path)
        print(f"drew {name}")


if __name__ == "__main__":
    main()
