#!/usr/bin/env python3
"""Draws the program's icons: the window icon, the three tray images, and the
application icon the desktop's menus and docks take from the hicolor theme (PNG
images at the theme's usual sizes and an SVG drawing of the same shapes).

The picture is the application's logo, an orange rounded square with five white
sound bars; the tray's listening and transcribing images add a badge in the lower
right corner (orange while listening, grey while transcribing) ringed in white.
Anti-aliased by 4 x 4 supersampling; 8-bit RGBA PNG files. The results are
committed; run this again only to change them.

Usage: make_icons.py [icons folder [hicolor folder]]
       (defaults: assets/icons and assets/desktop/hicolor)
"""
import math
import struct
import sys
import zlib
from pathlib import Path

ORANGE = (249, 87, 23)
BADGE_ORANGE = (255, 90, 31)
BADGE_GREY = (140, 139, 133)
WHITE = (255, 255, 255)
SAMPLES = 4

# The logo on a 512-unit square: the rounded square, then each bar as
# (centre x, top, bottom); bars are 44 units wide with round ends.
SQUARE = (16, 16, 496, 496, 96)
BARS = [(108, 200, 312), (182, 146, 366), (256, 92, 418), (330, 156, 346), (404, 190, 320)]
BAR_WIDTH = 44


def in_rounded_square(x, y, square):
    left, top, right, bottom, radius = square
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_bar(x, y, bar):
    centre, top, bottom = bar
    half = BAR_WIDTH / 2
    cy = min(max(y, top + half), bottom - half)
    return (x - centre) ** 2 + (y - cy) ** 2 <= half ** 2


def logo_colour(u, v):
    """The logo's colour at a point of the 512-unit square, or None outside it."""
    if not in_rounded_square(u, v, SQUARE):
        return None
    if any(in_bar(u, v, bar) for bar in BARS):
        return WHITE
    return ORANGE


def badge_colour(x, y, size, badge):
    """The badge's colour at a pixel point (64-pixel scale), None outside it."""
    scale = size / 64
    cx = cy = size - 10 * scale
    radius = 10.5 * scale
    ring = 3 * scale
    distance = math.hypot(x - cx, y - cy)
    if distance <= radius:
        return badge
    if distance <= radius + ring:
        return WHITE
    return None


def render(size, badge=None):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            totals = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    colour = badge_colour(x, y, size, badge) if badge else None
                    if colour is None:
                        colour = logo_colour(x * 512 / size, y * 512 / size)
                    if colour is None:
                        continue
                    totals[0] += colour[0]
                    totals[1] += colour[1]
                    totals[2] += colour[2]
                    totals[3] += 1
            count = totals[3]
            if count == 0:
                row += bytes(4)
            else:
                row += bytes([round(totals[0] / count), round(totals[1] / count), round(totals[2] / count),
                              round(255 * count / SAMPLES ** 2)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def svg():
    """The logo as a drawing: the same rounded square and round-ended bars."""
    left, top, right, bottom, radius = SQUARE
    shapes = [
        f'<rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" rx="{radius}" '
        f'fill="#{ORANGE[0]:02x}{ORANGE[1]:02x}{ORANGE[2]:02x}"/>'
    ]
    half = BAR_WIDTH // 2
    for centre, bar_top, bar_bottom in BARS:
        shapes.append(f'<rect x="{centre - half}" y="{bar_top}" width="{BAR_WIDTH}" height="{bar_bottom - bar_top}" '
                      f'rx="{half}" fill="#ffffff"/>')
    body = "\n  ".join(shapes)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">\n'
            f"  {body}\n</svg>\n")


def main():
    root = Path(__file__).resolve().parent.parent
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "assets" / "icons"
    hicolor = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "assets" / "desktop" / "hicolor"
    out.mkdir(parents=True, exist_ok=True)
    images = {
        "tobrin.png": (256, None),
        "tray-idle.png": (64, None),
        "tray-listening.png": (64, BADGE_ORANGE),
        "tray-transcribing.png": (64, BADGE_GREY),
    }
    for name, (size, badge) in images.items():
        (out / name).write_bytes(png(size, render(size, badge)))
    for size in HICOLOR_SIZES:
        folder = hicolor / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "tobrin.png").write_bytes(png(size, render(size)))
    scalable = hicolor / "scalable" / "apps"
    scalable.mkdir(parents=True, exist_ok=True)
    (scalable / "tobrin.svg").write_text(svg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
