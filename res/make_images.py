#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program's images with ImageMagick: the toolbar strip (five 24 x 24
buttons in button order: Refresh, Start Rip, Track Name, Query CD Info, Help)
and the program icon in 16, 24, 32, 48, 64, 128 and 256 pixels (sonavelN.png),
plus the same icon as SVG (sonavel.svg) from the same shapes.

Every image is drawn on a larger canvas (96 pixels for a button, at least 256
and at least four times the size for the icon) and scaled down by area
averaging, which gives smooth edges. The files it writes are committed, so
that building needs neither Python nor ImageMagick and every build installs
the same pixels; run it again after changing a drawing:

    python3 res/make_images.py [OUTDIR]     (default: the folder of this script)
"""
import math
import os
import subprocess
import sys
import tempfile

SCALE = 4
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def pts(points):
    return " ".join(f"{x:.1f},{y:.1f}" for x, y in points)


def num(v):
    return f"{v:.3f}".rstrip("0").rstrip(".")


def svg_paint(fill, stroke, width):
    """SVG paint attributes; an #rrggbbaa colour becomes a colour and an opacity."""
    out = []
    for key, colour in (("fill", fill), ("stroke", stroke)):
        if len(colour) == 9 and colour.startswith("#"):
            out.append(f'{key}="{colour[:7]}" {key}-opacity="{num(int(colour[7:], 16) / 255)}"')
        else:
            out.append(f'{key}="{colour}"')
    if stroke != "none":
        out.append(f'stroke-width="{num(width)}"')
    return " ".join(out)


class Shape:
    """One filled and stroked figure in drawing coordinates. magick(k) gives the
    ImageMagick options that draw it k times larger; svg() gives the SVG element."""

    def __init__(self, fill, stroke, width):
        self.fill, self.stroke, self.width = fill, stroke, width

    def paint(self, k):
        return ["-fill", self.fill, "-stroke", self.stroke, "-strokewidth", str(self.width * k)]


class Circle(Shape):
    def __init__(self, cx, cy, r, *paint):
        super().__init__(*paint)
        self.cx, self.cy, self.r = cx, cy, r

    def magick(self, k):
        cx, cy, r = self.cx * k, self.cy * k, self.r * k
        return self.paint(k) + ["-draw", f"circle {cx},{cy} {cx + r},{cy}"]

    def svg(self):
        return (f'<circle cx="{num(self.cx)}" cy="{num(self.cy)}" r="{num(self.r)}" '
                f'{svg_paint(self.fill, self.stroke, self.width)}/>')


class Ellipse(Shape):
    def __init__(self, cx, cy, rx, ry, *paint):
        super().__init__(*paint)
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry

    def magick(self, k):
        return self.paint(k) + [
            "-draw", f"ellipse {self.cx * k},{self.cy * k} {self.rx * k},{self.ry * k} 0,360"]

    def svg(self):
        return (f'<ellipse cx="{num(self.cx)}" cy="{num(self.cy)}" rx="{num(self.rx)}" '
                f'ry="{num(self.ry)}" {svg_paint(self.fill, self.stroke, self.width)}/>')


class Polygon(Shape):
    def __init__(self, points, *paint):
        super().__init__(*paint)
        self.points = points

    def magick(self, k):
        return self.paint(k) + ["-draw", f"polygon {pts([(x * k, y * k) for x, y in self.points])}"]

    def svg(self):
        p = " ".join(f"{num(x)},{num(y)}" for x, y in self.points)
        return f'<polygon points="{p}" {svg_paint(self.fill, self.stroke, self.width)}/>'


class Line(Shape):
    def __init__(self, x0, y0, x1, y1, stroke, width):
        super().__init__("none", stroke, width)
        self.ends = (x0, y0, x1, y1)

    def magick(self, k):
        x0, y0, x1, y1 = (v * k for v in self.ends)
        return self.paint(k) + ["-draw", f"line {x0},{y0} {x1},{y1}"]

    def svg(self):
        x0, y0, x1, y1 = (num(v) for v in self.ends)
        return (f'<line x1="{x0}" y1="{y0}" x2="{x1}" y2="{y1}" '
                f'{svg_paint(self.fill, self.stroke, self.width)}/>')


class Arc(Shape):
    """The part of a circle from angle start to end, in degrees clockwise from 3
    o'clock; its stroke runs along the arc and back along the chord, as
    ImageMagick strokes it, so that the SVG looks like the PNGs."""

    def __init__(self, cx, cy, r, start, end, stroke, width):
        super().__init__("none", stroke, width)
        self.cx, self.cy, self.r, self.start, self.end = cx, cy, r, start, end

    def magick(self, k):
        cx, cy, r = self.cx * k, self.cy * k, self.r * k
        return self.paint(k) + ["-draw", f"arc {cx - r},{cy - r} {cx + r},{cy + r} {self.start},{self.end}"]

    def svg(self):
        def at(angle):
            t = math.radians(angle)
            return f"{num(self.cx + self.r * math.cos(t))},{num(self.cy + self.r * math.sin(t))}"
        large = 1 if (self.end - self.start) % 360 > 180 else 0
        return (f'<path d="M {at(self.start)} A {num(self.r)},{num(self.r)} 0 {large} 1 {at(self.end)} L {at(self.start)}" stroke-miterlimit="10" '
                f'{svg_paint(self.fill, self.stroke, self.width)}/>')


def draw(path, size, layers, canvas=None, design=None):
    """layers: Shapes, or lists of ImageMagick drawing options, applied in order
    on a transparent square canvas (size * SCALE unless given), then scaled down.
    Shapes are drawn in a design square of that many pixels (the canvas unless
    given), scaled up to the canvas."""
    big = canvas or size * SCALE
    k = big // design if design and big % design == 0 else big / design if design else 1
    args = ["-size", f"{big}x{big}", "xc:none"]
    for layer in layers:
        args += layer.magick(k) if isinstance(layer, Shape) else layer
    args += ["-scale", f"{size}x{size}", "-strip", "-define", "png:color-type=6", path]
    convert(*args)


def write_svg(path, size, shapes):
    body = "\n".join("  " + s.svg() for s in shapes)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n'
                f'<!-- SPDX-License-Identifier: GPL-3.0-or-later -->\n'
                f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
                f'viewBox="0 0 {size} {size}">\n{body}\n</svg>\n')


def circle(cx, cy, r, fill, stroke="none", width=0):
    return Circle(cx, cy, r, fill, stroke, width)


def polygon(points, fill, stroke="none", width=0):
    return Polygon(points, fill, stroke, width)


def line(x0, y0, x1, y1, stroke, width):
    return Line(x0, y0, x1, y1, stroke, width)


def arc(cx, cy, r, start, end, stroke, width):
    return Arc(cx, cy, r, start, end, stroke, width)


def disc(cx, cy, r):
    """A compact disc: silver face, a light sheen, the clear centre ring and the hole."""
    return [
        circle(cx, cy, r, "#dfe3e9", "#6f7a8c", r * 0.07),
        arc(cx, cy, r * 0.68, 200, 250, "#a9d8ff", r * 0.22),
        arc(cx, cy, r * 0.68, 20, 70, "#ffd9a0", r * 0.22),
        circle(cx, cy, r * 0.36, "#f7f8fa", "#8e98a8", r * 0.05),
        circle(cx, cy, r * 0.13, "#8e98a8"),
    ]


# --- toolbar buttons, on a 96 x 96 canvas ---------------------------------

def refresh():
    cx, cy, r = 46, 54, 30
    end = 262
    t = math.radians(end)
    p = (cx + r * math.cos(t), cy + r * math.sin(t))
    tangent = (-math.sin(t), math.cos(t))   # direction of increasing angle
    radial = (math.cos(t), math.sin(t))
    tip = (p[0] + 32 * tangent[0], p[1] + 32 * tangent[1])
    a = (p[0] + 16 * radial[0] + 4 * tangent[0], p[1] + 16 * radial[1] + 4 * tangent[1])
    b = (p[0] - 16 * radial[0] + 4 * tangent[0], p[1] - 16 * radial[1] + 4 * tangent[1])
    return [
        arc(cx, cy, r, 0, end, "#1f57b0", 15),
        arc(cx, cy, r, 0, end, "#3d86e8", 9),
        polygon([tip, a, b], "#3d86e8", "#1f57b0", 3),
    ]


def start_rip():
    shaft = [(64, 44), (82, 44), (82, 66), (94, 66), (73, 92), (52, 66), (64, 66)]
    return disc(40, 40, 36) + [polygon(shaft, "#34a853", "#1c6e33", 3)]


def track_name():
    layers = [line(8, y, 64 if y < 60 else 40, y, "#8e98a8", 7) for y in (18, 38, 58)]
    # A pencil from the lower left (its point) to the upper right.
    ux, uy = math.cos(math.radians(-45)), math.sin(math.radians(-45))  # along the pencil
    nx, ny = -uy, ux                                                      # across it
    half = 10

    def seg(a, b, fill):
        p0 = (18 + a * ux, 80 + a * uy)
        p1 = (18 + b * ux, 80 + b * uy)
        return polygon([(p0[0] + half * nx, p0[1] + half * ny), (p1[0] + half * nx, p1[1] + half * ny),
                        (p1[0] - half * nx, p1[1] - half * ny), (p0[0] - half * nx, p0[1] - half * ny)],
                       fill, "#5a4526", 2.5)

    tip = (18 - 4 * ux, 80 - 4 * uy)
    wood_end = (18 + 18 * ux, 80 + 18 * uy)
    layers += [
        polygon([tip, (wood_end[0] + half * nx, wood_end[1] + half * ny),
                 (wood_end[0] - half * nx, wood_end[1] - half * ny)], "#f1d5a5", "#5a4526", 2.5),
        polygon([tip, (18 + 5 * ux + 3.5 * nx, 80 + 5 * uy + 3.5 * ny),
                 (18 + 5 * ux - 3.5 * nx, 80 + 5 * uy - 3.5 * ny)], "#3a3a3a"),
        seg(18, 70, "#f5b400"),
        seg(70, 78, "#b7bcc4"),
        seg(78, 92, "#ef7a8c"),
    ]
    return layers


def query_cd_info():
    cx, cy, r = 42, 42, 34
    return [
        circle(cx, cy, r, "#4a90e2", "#24589e", 3),
        ["-fill", "none", "-stroke", "#d6ebff", "-strokewidth", "3",
         "-draw", f"ellipse {cx},{cy} 14,{r - 1} 0,360"],
        line(cx, cy - r + 1, cx, cy + r - 1, "#d6ebff", 3),
        line(cx - r + 1, cy, cx + r - 1, cy, "#d6ebff", 3),
        line(cx - r + 6, cy - 17, cx + r - 6, cy - 17, "#d6ebff", 3),
        line(cx - r + 6, cy + 17, cx + r - 6, cy + 17, "#d6ebff", 3),
        line(74, 74, 90, 90, "#4b3b2a", 12),
        circle(68, 68, 16, "#ffffffb0", "#2d2d2d", 6),
    ]


def help_button():
    return [
        circle(48, 48, 42, "#2f6fd0", "#1c4a93", 4),
        ["-fill", "white", "-stroke", "none", "-font", "DejaVu-Sans-Bold", "-pointsize", "70",
         "-gravity", "center", "-annotate", "+0+2", "?", "-gravity", "NorthWest"],
    ]


# --- program icon, drawn in a 256 x 256 square ---------------------------

ICON_DESIGN = 256
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)   # the program embeds 16, 32, 48; all are installed


def program_icon():
    note = "#e8711c"
    return disc(112, 120, 104) + [
        line(196, 56, 196, 196, "#7a3a0c", 20),
        line(196, 56, 196, 196, note, 12),
        polygon([(190, 50), (244, 72), (244, 110), (202, 92)], note, "#7a3a0c", 4),
        Ellipse(170, 200, 34, 24, note, "#7a3a0c", 5),
    ]


def main():
    os.makedirs(OUT, exist_ok=True)
    buttons = [refresh, start_rip, track_name, query_cd_info, help_button]
    with tempfile.TemporaryDirectory() as tmp:
        parts = []
        for i, fn in enumerate(buttons):
            p = os.path.join(tmp, f"b{i}.png")
            draw(p, 24, fn())
            parts.append(p)
        convert("-background", "none", *parts, "+append", "-strip",
                "-define", "png:color-type=6", os.path.join(OUT, "toolbar.png"))
    for size in ICON_SIZES:
        canvas = max(ICON_DESIGN, size * SCALE)
        draw(os.path.join(OUT, f"sonavel{size}.png"), size, program_icon(), canvas=canvas,
             design=ICON_DESIGN)
    write_svg(os.path.join(OUT, "sonavel.svg"), ICON_DESIGN, program_icon())


if __name__ == "__main__":
    main()
