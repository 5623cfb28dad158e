#!/usr/bin/env python3
"""Draws the program's images with ImageMagick: the toolbar strip (five 24 x 24
buttons in button order: Refresh, Start Rip, Track Name, Query CD Info, Help)
and the program icon in 16, 32 and 48 pixels.

Every image is drawn on a larger canvas (96 pixels for a button, 256 for the
icon) and scaled down by area averaging, which gives smooth edges. The PNGs it writes are committed; run it again
after changing a drawing:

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


def draw(path, size, layers, canvas=None):
    """layers: lists of ImageMagick drawing options, applied in order on a
    transparent square canvas (size * SCALE unless given), then scaled down."""
    big = canvas or size * SCALE
    args = ["-size", f"{big}x{big}", "xc:none"]
    for layer in layers:
        args += layer
    args += ["-scale", f"{size}x{size}", "-strip", "-define", "png:color-type=6", path]
    convert(*args)


def circle(cx, cy, r, fill, stroke="none", width=0):
    return ["-fill", fill, "-stroke", stroke, "-strokewidth", str(width),
            "-draw", f"circle {cx},{cy} {cx + r},{cy}"]


def polygon(points, fill, stroke="none", width=0):
    return ["-fill", fill, "-stroke", stroke, "-strokewidth", str(width),
            "-draw", f"polygon {pts(points)}"]


def line(x0, y0, x1, y1, stroke, width):
    return ["-fill", "none", "-stroke", stroke, "-strokewidth", str(width),
            "-draw", f"line {x0},{y0} {x1},{y1}"]


def arc(cx, cy, r, start, end, stroke, width):
    return ["-fill", "none", "-stroke", stroke, "-strokewidth", str(width),
            "-draw", f"arc {cx - r},{cy - r} {cx + r},{cy + r} {start},{end}"]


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


# --- program icon, on a 256 x 256 canvas ----------------------------------

def program_icon():
    note = "#e8711c"
    return disc(112, 120, 104) + [
        line(196, 56, 196, 196, "#7a3a0c", 20),
        line(196, 56, 196, 196, note, 12),
        polygon([(190, 50), (244, 72), (244, 110), (202, 92)], note, "#7a3a0c", 4),
        ["-fill", note, "-stroke", "#7a3a0c", "-strokewidth", "5",
         "-draw", "ellipse 170,200 34,24 0,360"],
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
    for size in (16, 32, 48):
        draw(os.path.join(OUT, f"sonavel{size}.png"), size, program_icon(), canvas=256)


if __name__ == "__main__":
    main()
