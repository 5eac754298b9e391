#!/usr/bin/python3
"""Draws the downloader skin: every PNG under skin\\downloader and the program icon.

    draw_skin.py OUTPUT_FOLDER [--icon ICON_FILE] [--preview PREVIEW_PNG]

One light theme on four colours: frame blue (77, 128, 168), light blue (211, 230, 250), link blue
(0, 128, 236) and completed green (87, 183, 6). Each image tells the graphics library how it is cut
in a PNG text chunk "OMSkin" (see components/rarivaver/rarivaver.h): "cells=N" for strips of
state images, "caps=L,T,R,B" for textures. Cell meanings are listed beside each image below.

Shapes are drawn four times larger and reduced, so edges are smooth; lines that must sit on a
pixel (borders, separators, the window's cut-away corners) are drawn at full size.
"""
import argparse
import os

from PIL import Image, ImageChops, ImageDraw, ImageFont
from PIL.PngImagePlugin import PngInfo

FRAME_BLUE = (77, 128, 168)
LIGHT_BLUE = (211, 230, 250)
LINK_BLUE = (0, 128, 236)
GREEN = (87, 183, 6)
KEY = (127, 0, 127)  # cut away from the window

WINDOW_W, WINDOW_H = 595, 398  # the main window's client area
HEADER_H = 54  # the task list starts here
STRIP_H = 30  # the menu strip along the bottom

BODY = (246, 249, 252)
TEXT_DARK = (51, 68, 85)
AMBER = (245, 160, 30)
RED = (226, 72, 72)
GREY = (150, 163, 178)

SS = 4  # supersampling factor of smooth shapes
FONT_PATHS = [
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
]


def font(size):
    for path in FONT_PATHS:
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    raise SystemExit("draw_skin: no CJK font found (install fonts-wqy-microhei)")


def rgba(colour, alpha=255):
    return tuple(colour[:3]) + (alpha,)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))


def smooth(w, h, paint):
    """An RGBA image of w x h drawn by paint(draw, s) on a canvas s times larger."""
    big = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    paint(ImageDraw.Draw(big), SS)
    return big.resize((w, h), Image.BOX)


def vgradient(w, h, top, bottom, alpha=255):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        c = mix(top, bottom, y / max(1, h - 1))
        for x in range(w):
            px[x, y] = rgba(c, alpha)
    return img


def masked(fill, shape):
    """fill (an RGBA image) cut to shape (an RGBA image whose alpha is the coverage)."""
    out = fill.copy()
    out.putalpha(ImageChops.multiply(fill.getchannel("A"), shape.getchannel("A")))
    return out


def rounded_fill(w, h, radius, top, bottom, border=None, inset=0):
    """A rounded rectangle with a vertical gradient and an optional 1-pixel border."""
    shape = smooth(w, h, lambda d, s: d.rounded_rectangle(
        (inset * s, inset * s, (w - inset) * s - 1, (h - inset) * s - 1), radius * s, fill=(255, 255, 255, 255)))
    body = masked(vgradient(w, h, top, bottom), shape)
    if border is None:
        return body
    ring = smooth(w, h, lambda d, s: d.rounded_rectangle(
        (inset * s, inset * s, (w - inset) * s - 1, (h - inset) * s - 1), radius * s,
        outline=rgba(border), width=s))
    return Image.alpha_composite(body, ring)


def text_layer(w, h, text, size, colour, centre, anchor="mm"):
    layer = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    ImageDraw.Draw(layer).text((centre[0] * SS, centre[1] * SS), text, font=font(size * SS),
                               fill=rgba(colour), anchor=anchor)
    return layer.resize((w, h), Image.BOX)


def save(img, folder, name, layout=None):
    info = PngInfo()
    if layout:
        info.add_text("OMSkin", layout)
    img.save(os.path.join(folder, name), pnginfo=info, optimize=True)


# ---------------------------------------------------------------------------------------------
# The logo: a white arrow landing on a tray, with two speed streaks, on a blue rounded square.

def logo(size, plate=True):
    def paint(d, s):
        u = size * s / 32.0  # drawn on a 32-unit grid
        if plate:
            d.rounded_rectangle((0, 0, size * s - 1, size * s - 1), 7 * u, fill=(0, 0, 0, 0))
        white = (255, 255, 255, 255)
        # arrow shaft and head
        d.rounded_rectangle((14 * u, 5 * u, 19 * u, 17 * u), 1.2 * u, fill=white)
        d.polygon([(9 * u, 14.5 * u), (24 * u, 14.5 * u), (16.5 * u, 23 * u)], fill=white)
        # tray
        d.rounded_rectangle((7 * u, 24.5 * u, 26 * u, 27.5 * u), 1.5 * u, fill=white)
        # speed streaks
        d.rounded_rectangle((5 * u, 7 * u, 11 * u, 9 * u), 1 * u, fill=(255, 255, 255, 200))
        d.rounded_rectangle((7 * u, 11 * u, 12 * u, 13 * u), 1 * u, fill=(255, 255, 255, 150))
    glyph = smooth(size, size, paint)
    if not plate:
        return glyph
    square = smooth(size, size, lambda d, s: d.rounded_rectangle(
        (0, 0, size * s - 1, size * s - 1), size * s * 0.22, fill=(255, 255, 255, 255)))
    plate_img = masked(vgradient(size, size, (44, 160, 250), (0, 98, 196)), square)
    return Image.alpha_composite(plate_img, glyph)


# ---------------------------------------------------------------------------------------------
# The main window's frame, designed at full size; NewFrame.png is cut from it as a nine-part
# texture and the title buttons take their backgrounds from it.

HEADER_TOP = (104, 158, 200)
HEADER_BOTTOM = (80, 133, 174)


def header_colour(y):
    return mix(HEADER_TOP, HEADER_BOTTOM, y / (HEADER_H - 1))


def corner_pixels():
    """Pixels of the top-left corner: key colour outside, a two-pixel border arc."""
    key = [(0, 0), (1, 0), (2, 0), (0, 1), (1, 1), (0, 2)]
    arc = [(1, 2), (2, 1), (2, 2), (1, 3), (3, 1)]
    return key, arc


def draw_frame():
    w, h = WINDOW_W, WINDOW_H
    img = Image.new("RGBA", (w, h), rgba(BODY))
    px = img.load()
    for y in range(HEADER_H):
        c = rgba(header_colour(y))
        for x in range(w):
            px[x, y] = c
    # a soft highlight line at the bottom of the header
    for x in range(w):
        px[x, HEADER_H - 1] = rgba(mix(HEADER_BOTTOM, (255, 255, 255), 0.12))
    # one-pixel border all around
    for x in range(w):
        px[x, 0] = rgba(FRAME_BLUE)
        px[x, h - 1] = rgba(FRAME_BLUE)
    for y in range(h):
        px[0, y] = rgba(FRAME_BLUE)
        px[w - 1, y] = rgba(FRAME_BLUE)
    # rounded corners: mirrored into all four
    key, arc = corner_pixels()
    for mx, my in ((False, False), (True, False), (False, True), (True, True)):
        for (x, y), colour in [(p, KEY) for p in key] + [(p, FRAME_BLUE) for p in arc]:
            px[(w - 1 - x) if mx else x, (h - 1 - y) if my else y] = rgba(colour)
    # logo and name
    img.alpha_composite(logo(30), (14, 12))
    shadow = text_layer(160, HEADER_H, "翎速", 21, (40, 80, 120), (0, 28), anchor="lm")
    shadow.putalpha(shadow.getchannel("A").point(lambda v: v * 2 // 5))
    img.alpha_composite(shadow, (53, 1))
    img.alpha_composite(text_layer(160, HEADER_H, "翎速", 21, (255, 255, 255), (0, 27), anchor="lm"), (52, 0))
    img.alpha_composite(text_layer(160, HEADER_H, "下载，轻快一点", 12, (214, 232, 248), (0, 28), anchor="lm"), (104, 0))
    return img


FRAME_CAPS = (200, HEADER_H, 80, 31)  # left, top, right, bottom


def nine_source(full, caps, middle=4):
    """Cuts a nine-part source from a full-size design whose middles are uniform."""
    w, h = full.size
    left, top, right, bottom = caps
    mx, my = left + 40, top + 40  # inside the uniform middles
    out = Image.new("RGBA", (left + middle + right, top + middle + bottom))
    cols = [(0, left, 0), (mx, middle, left), (w - right, right, left + middle)]
    rows = [(0, top, 0), (my, middle, top), (h - bottom, bottom, top + middle)]
    for sx, sw, dx in cols:
        for sy, sh, dy in rows:
            out.paste(full.crop((sx, sy, sx + sw, sy + sh)), (dx, dy))
    return out


# ---------------------------------------------------------------------------------------------
# Title buttons: 15 cells of 45 x 24, drawn at the window's top right. The close button fills
# its cell; the other buttons use the left 28 pixels of theirs and leave the rest transparent.
# Cells: 0-2 minimise, 3-5 maximise, 6-8 restore, 9-11 menu, 12-14 close (normal, hover, pressed).

TITLE_CELL = (45, 24)


def title_buttons(frame):
    cw, ch = TITLE_CELL
    w = frame.size[0]
    close_bg = frame.crop((w - 45, 0, w, ch))
    other_bg = frame.crop((w - 73, 0, w - 73 + 28, ch))

    def glyph(kind, size):
        """White glyphs; the straight ones sit on whole pixels so they stay sharp."""
        w, h = size
        img = Image.new("RGBA", size, (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        white = (255, 255, 255, 255)
        cx = w // 2
        if kind == "min":
            d.rectangle((cx - 5, 15, cx + 4, 15), fill=white)
        elif kind == "max":
            d.rectangle((cx - 5, 7, cx + 4, 16), outline=white)
            d.line((cx - 5, 8, cx + 4, 8), fill=white)
        elif kind == "restore":
            d.rectangle((cx - 3, 6, cx + 5, 14), outline=white)
            d.rectangle((cx - 5, 8, cx + 3, 16), fill=(0, 0, 0, 0), outline=white)
        elif kind == "menu":
            for y in (8, 12, 16):
                d.rectangle((cx - 6, y, cx + 5, y), fill=white)
        elif kind == "close":
            return smooth(w, h, lambda dr, s: [
                dr.line(((cx + a[0]) * s, (12 + a[1]) * s, (cx + b[0]) * s, (12 + b[1]) * s), fill=white,
                        width=int(1.4 * s))
                for a, b in (((-5, -5), (5, 5)), ((-5, 5), (5, -5)))])
        return img

    cells = []
    for kind in ("min", "max", "restore", "menu", "close"):
        for state in ("normal", "hover", "pressed"):
            cell = Image.new("RGBA", TITLE_CELL, (0, 0, 0, 0))
            if kind == "close":
                face = close_bg.copy()
                if state != "normal":
                    red = (232, 17, 35) if state == "hover" else (184, 14, 28)
                    face.alpha_composite(Image.new("RGBA", (44, ch - 1), rgba(red)), (0, 1))
                    # keep the window's rounded corner and border
                    face.paste(close_bg.crop((40, 0, 45, 5)), (40, 0))
                    for y in range(ch):
                        face.putpixel((44, y), close_bg.getpixel((44, y)))
                face.alpha_composite(glyph("close", (45, ch)), (0, 0))
                cell = face
            else:
                face = other_bg.copy()
                if state != "normal":
                    tone = (255, 255, 255, 48) if state == "hover" else (0, 30, 60, 56)
                    face.alpha_composite(Image.new("RGBA", (27, ch - 1), tone), (1, 1))
                face.alpha_composite(glyph(kind, (28, ch)), (0, 1 if state == "pressed" else 0))
                cell.paste(face, (0, 0))
            cells.append(cell)
    strip = Image.new("RGBA", (cw * len(cells), ch), (0, 0, 0, 0))
    for i, c in enumerate(cells):
        strip.paste(c, (i * cw, 0))
    return strip


# ---------------------------------------------------------------------------------------------
# Overlay painted over the whole frame (593 x 217, stretched to 595 x 398 by the program): a faint
# mark in the middle of the list's empty area. Drawn at the window's size and reduced, so the
# program's stretch brings it back to its shape.

def bottom_overlay():
    full = Image.new("RGBA", (WINDOW_W, WINDOW_H), (0, 0, 0, 0))
    d = 120
    mark = smooth(d, d, lambda dr, s: dr.ellipse((0, 0, d * s - 1, d * s - 1), outline=(77, 128, 168, 255), width=5 * s))
    mark.alpha_composite(recolour(logo(84, plate=False), FRAME_BLUE), (18, 16))
    mark.putalpha(mark.getchannel("A").point(lambda v: v * 16 // 255))
    cx, cy = WINDOW_W // 2, HEADER_H + (WINDOW_H - HEADER_H - STRIP_H) // 2
    full.alpha_composite(mark, (cx - d // 2, cy - d // 2))
    # the program paints it from (-1, -1): shift by one pixel, then reduce
    shifted = Image.new("RGBA", (WINDOW_W, WINDOW_H), (0, 0, 0, 0))
    shifted.alpha_composite(full, (1, 1))
    return shifted.resize((593, 217), Image.LANCZOS)


def recolour(img, colour):
    out = Image.new("RGBA", img.size, rgba(colour))
    out.putalpha(img.getchannel("A"))
    return out


# ---------------------------------------------------------------------------------------------
# Task rows (three-part textures, 59 high), progress bars (12 high), row buttons and badges.

ROW_H = 59


def row_normal():
    img = Image.new("RGBA", (8, ROW_H), (255, 255, 255, 255))
    for x in range(8):
        img.putpixel((x, ROW_H - 1), (228, 235, 243, 255))
    return img


def row_hot():
    return rounded_fill(12, ROW_H, 3, (240, 247, 255), (224, 238, 253), border=(168, 204, 240))


def progress_track():
    img = rounded_fill(14, 12, 6, (222, 229, 237), (238, 242, 247), border=(204, 214, 226))
    return img


def progress_fill():
    bar = rounded_fill(14, 12, 5, (64, 172, 255), (0, 116, 226), inset=1)
    gloss = rounded_fill(14, 6, 3, (255, 255, 255), (255, 255, 255), inset=1)
    gloss.putalpha(gloss.getchannel("A").point(lambda v: v * 70 // 255))
    bar.alpha_composite(gloss, (0, 0))
    return bar


# button.png: 10 cells of 58 x 26. 0 pause pressed, 1 pause hover, 2 pause normal,
# 3 pause disabled, 4 start pressed, 5 start disabled, 6 retry normal, 7 retry hover,
# 8 start normal, 9 start hover.
BUTTON = (58, 26)


def button_cell(kind, state):
    w, h = BUTTON
    looks = {
        "normal": ((255, 255, 255), (240, 245, 250), (188, 205, 223), LINK_BLUE, TEXT_DARK),
        "hover": ((240, 248, 255), (221, 237, 253), (110, 170, 230), LINK_BLUE, (20, 60, 110)),
        "pressed": ((207, 227, 249), (220, 236, 252), (80, 140, 205), (0, 100, 200), (20, 60, 110)),
        "disabled": ((246, 247, 249), (240, 242, 245), (214, 220, 227), (180, 188, 198), (170, 178, 188)),
    }
    top, bottom, border, glyph_colour, text_colour = looks[state]
    cell = rounded_fill(w, h - 2, 4, top, bottom, border=border)
    out = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    out.alpha_composite(cell, (0, 1))
    dy = 1 if state == "pressed" else 0

    def paint(d, s):
        g = rgba(glyph_colour)
        cx, cy = 14 * s, (13 + dy) * s
        if kind == "pause":
            d.rounded_rectangle((cx - 4.5 * s, cy - 5 * s, cx - 1.5 * s, cy + 5 * s), 0.8 * s, fill=g)
            d.rounded_rectangle((cx + 1.5 * s, cy - 5 * s, cx + 4.5 * s, cy + 5 * s), 0.8 * s, fill=g)
        elif kind == "start":
            d.polygon([(cx - 3.5 * s, cy - 5.5 * s), (cx + 5.5 * s, cy), (cx - 3.5 * s, cy + 5.5 * s)], fill=g)
        else:  # retry: an open circle with an arrow head
            d.arc((cx - 5.5 * s, cy - 5.5 * s, cx + 5.5 * s, cy + 5.5 * s), 40, 330, fill=g, width=int(2 * s))
            d.polygon([(cx + 2 * s, cy - 7.5 * s), (cx + 7.5 * s, cy - 5 * s), (cx + 3 * s, cy - 1.5 * s)], fill=g)
    out.alpha_composite(smooth(w, h, paint))
    label = {"pause": "暂停", "start": "开始", "retry": "重试"}[kind]
    out.alpha_composite(text_layer(w, h, label, 12, text_colour, (38, 13 + dy)))
    return out


def buttons():
    order = [("pause", "pressed"), ("pause", "hover"), ("pause", "normal"), ("pause", "disabled"),
             ("start", "pressed"), ("start", "disabled"), ("retry", "normal"), ("retry", "hover"),
             ("start", "normal"), ("start", "hover")]
    return strip_of([button_cell(k, s) for k, s in order])


# close.png: 3 cells of 26 x 21: 0 pressed, 1 normal, 2 hover.
def close_cell(state):
    w, h = 26, 21
    out = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    if state != "normal":
        disc = (226, 72, 72) if state == "hover" else (190, 48, 48)
        out.alpha_composite(smooth(w, h, lambda d, s: d.ellipse((4 * s, 1.5 * s, 22 * s, 19.5 * s), fill=rgba(disc))))
    colour = (255, 255, 255, 255) if state != "normal" else rgba((138, 152, 168))

    def paint(d, s):
        cx, cy = 13 * s, 10.5 * s
        for a, b in (((-4, -4), (4, 4)), ((-4, 4), (4, -4))):
            d.line((cx + a[0] * s, cy + a[1] * s, cx + b[0] * s, cy + b[1] * s), fill=colour, width=int(1.7 * s))
    out.alpha_composite(smooth(w, h, paint))
    return out


# taskstate.png: 5 cells of 21 x 21: 0 paused, 1 failed, 2 completed, 3 active, 4 starting.
def badge(kind):
    n = 21
    colours = {"paused": AMBER, "failed": RED, "completed": GREEN, "active": LINK_BLUE,
               "starting": (120, 144, 170)}

    def paint(d, s):
        d.ellipse((0.5 * s, 1.5 * s, 20.5 * s, 21 * s), fill=(0, 30, 60, 60))  # shadow
        d.ellipse((0.5 * s, 0.5 * s, 20.5 * s, 20.5 * s), fill=(255, 255, 255, 255))
        d.ellipse((2.5 * s, 2.5 * s, 18.5 * s, 18.5 * s), fill=rgba(colours[kind]))
        white = (255, 255, 255, 255)
        c = 10.5 * s
        if kind == "paused":
            d.rectangle((c - 3.5 * s, c - 4 * s, c - 1.2 * s, c + 4 * s), fill=white)
            d.rectangle((c + 1.2 * s, c - 4 * s, c + 3.5 * s, c + 4 * s), fill=white)
        elif kind == "failed":
            d.rounded_rectangle((c - 1.2 * s, c - 5 * s, c + 1.2 * s, c + 1.5 * s), 1 * s, fill=white)
            d.ellipse((c - 1.3 * s, c + 2.6 * s, c + 1.3 * s, c + 5.2 * s), fill=white)
        elif kind == "completed":
            d.line((c - 4.5 * s, c + 0.2 * s, c - 1.3 * s, c + 3.4 * s), fill=white, width=int(2.4 * s))
            d.line((c - 2.2 * s, c + 3.4 * s, c + 4.8 * s, c - 3.8 * s), fill=white, width=int(2.4 * s))
        elif kind == "active":
            d.rectangle((c - 1.2 * s, c - 5 * s, c + 1.2 * s, c + 1 * s), fill=white)
            d.polygon([(c - 4.5 * s, c), (c + 4.5 * s, c), (c, c + 5 * s)], fill=white)
        else:  # starting: three dots
            for dx in (-4, 0, 4):
                d.ellipse((c + (dx - 1.4) * s, c - 1.4 * s, c + (dx + 1.4) * s, c + 1.4 * s), fill=white)
    return smooth(n, n, paint)


# check_standard.png: 8 cells of 13 x 13: 0 off, 1 off hover, 2 off pressed, 3 on, 4 on hover,
# 5 on pressed, 6 off disabled, 7 on disabled.
def check_cell(on, state):
    n = 13
    if on:
        fills = {"normal": (LINK_BLUE, LINK_BLUE), "hover": ((40, 152, 250), (40, 152, 250)),
                 "pressed": ((0, 100, 200), (0, 100, 200)), "disabled": ((188, 198, 210), (188, 198, 210))}
        top, border = fills[state]
        box = rounded_fill(n, n, 2.5, top, mix(top, (0, 0, 0), 0.08), border=border)

        def tick(d, s):
            d.line((2.8 * s, 6.6 * s, 5.3 * s, 9.1 * s), fill=(255, 255, 255, 255), width=int(1.8 * s))
            d.line((4.6 * s, 9.1 * s, 10.2 * s, 3.5 * s), fill=(255, 255, 255, 255), width=int(1.8 * s))
        box.alpha_composite(smooth(n, n, tick))
        return box
    looks = {"normal": ((255, 255, 255), (246, 249, 252), (140, 160, 182)),
             "hover": ((243, 249, 255), (232, 243, 254), LINK_BLUE),
             "pressed": (LIGHT_BLUE, (200, 224, 248), (0, 100, 200)),
             "disabled": ((244, 245, 247), (244, 245, 247), (200, 206, 214))}
    top, bottom, border = looks[state]
    return rounded_fill(n, n, 2.5, top, bottom, border=border)


# MenuBtn.png: 3 cells of 67 x 24: 0 pressed, 1 normal, 2 hover. The program writes "菜单" into
# its left part; the cell carries the frame and an upward caret (the menu opens above).
def menu_button(state):
    w, h = 67, 24
    looks = {"normal": ((255, 255, 255), (238, 244, 250), (190, 207, 225)),
             "hover": ((241, 248, 255), (222, 238, 253), (110, 170, 230)),
             "pressed": ((204, 225, 248), (218, 234, 252), (80, 140, 205))}
    top, bottom, border = looks[state]
    out = rounded_fill(w, h, 4, top, bottom, border=border)

    def caret(d, s):
        cx, cy = 53 * s, 12 * s
        d.polygon([(cx - 4 * s, cy + 2 * s), (cx + 4 * s, cy + 2 * s), (cx, cy - 2.5 * s)], fill=rgba((12, 120, 231)))
        d.line((44 * s, 6 * s, 44 * s, 18 * s), fill=rgba(mix(border, (255, 255, 255), 0.3)), width=s)
    out.alpha_composite(smooth(w, h, caret))
    return out


# toolwndbk.png: the menu strip's background, 593 x 29 (drawn from (1, 0) over the strip).
def toolbar_background():
    w, h = 593, 29
    img = vgradient(w, h, (251, 253, 255), (234, 241, 248))
    for x in range(w):
        img.putpixel((x, 0), (212, 224, 236, 255))
        img.putpixel((x, 1), (255, 255, 255, 255))
    # leave the window's rounded bottom corners to the frame
    for x, y in ((0, 26), (0, 27), (1, 27), (0, 28), (1, 28), (2, 28)):
        img.putpixel((x, y), (0, 0, 0, 0))
        img.putpixel((w - 1 - x, y), (0, 0, 0, 0))
    return img


def strip_of(cells):
    w, h = cells[0].size
    strip = Image.new("RGBA", (w * len(cells), h), (0, 0, 0, 0))
    for i, c in enumerate(cells):
        strip.paste(c, (i * w, 0))
    return strip


def icon_images():
    return [logo(n) for n in (16, 24, 32, 48, 64, 128, 256)]


# ---------------------------------------------------------------------------------------------

def preview(folder, path):
    """A rough mock of the main window for the designer's eye (the test draws the real one)."""
    frame = draw_frame()
    img = frame.copy()
    over = Image.open(os.path.join(folder, "bottom.png")).resize((WINDOW_W, WINDOW_H), Image.BILINEAR)
    img.alpha_composite(over, (0, 0))
    img.save(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--icon")
    parser.add_argument("--preview")
    args = parser.parse_args()
    out = args.folder
    os.makedirs(out, exist_ok=True)

    frame = draw_frame()
    l, t, r, b = FRAME_CAPS
    save(nine_source(frame, FRAME_CAPS), out, "NewFrame.png", f"caps={l},{t},{r},{b}")
    save(title_buttons(frame), out, "Title_Btn.png", "cells=15")
    save(bottom_overlay(), out, "bottom.png")
    save(row_normal(), out, "1.png", "caps=2,0,2,0")
    save(row_hot(), out, "2.png", "caps=4,0,4,0")
    save(progress_track(), out, "WhiteProgress.png", "caps=6,0,6,0")
    save(progress_fill(), out, "BlueProgress.png", "caps=6,0,6,0")
    save(buttons(), out, "button.png", "cells=10")
    save(strip_of([close_cell(s) for s in ("pressed", "normal", "hover")]), out, "close.png", "cells=3")
    save(strip_of([badge(k) for k in ("paused", "failed", "completed", "active", "starting")]),
         out, "taskstate.png", "cells=5")
    checks = [check_cell(False, "normal"), check_cell(False, "hover"), check_cell(False, "pressed"),
              check_cell(True, "normal"), check_cell(True, "hover"), check_cell(True, "pressed"),
              check_cell(False, "disabled"), check_cell(True, "disabled")]
    save(strip_of(checks), out, "check_standard.png", "cells=8")
    save(strip_of([menu_button(s) for s in ("pressed", "normal", "hover")]), out, "MenuBtn.png", "cells=3")
    save(toolbar_background(), out, "toolwndbk.png")
    if args.icon:
        images = icon_images()
        images[-1].save(args.icon, format="ICO", sizes=[im.size for im in images], bitmap_format="bmp",
                        append_images=images[:-1])
    if args.preview:
        preview(out, args.preview)


if __name__ == "__main__":
    main()
