#!/usr/bin/env python3
"""Pelmar POS artwork, drawn in code so every icon file can be made again from this script.

    make_icons.py draw DIR           writes the tray glyph and the application icons into DIR
    make_icons.py rgba-cpp PNG OUT   writes OUT, a C++ file defining pelmar::TRAY_ICON from PNG
    make_icons.py symbolic-svg PNG OUT
                                     writes OUT, the tray glyph as a symbolic SVG icon: one black
                                     square per pixel, its opacity the pixel's alpha, which panels
                                     recolour to suit their background

The application icons show a white till receipt on a rounded teal square; the tray glyph is the
same receipt as a single-colour shape on transparency (only its alpha channel carries the shape).
"""
import struct
import subprocess
import sys
import zlib


def png_bytes(width, height, rgba):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw += rgba[y * width * 4:(y + 1) * width * 4]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def read_png_rgba(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG (what this script writes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                raise ValueError("expected 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        out += line
        previous = line
    return width, height, bytes(out)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def receipt(x, y):
    """The receipt shape in a unit square: a slip with a zigzag bottom edge and three printed lines
    cut out of it. True where the slip's paper is."""
    if x < 0.24 or x > 0.76 or y < 0.12:
        return False
    # Zigzag tear-off edge.
    tooth = 0.065
    phase = ((x - 0.24) / tooth) % 2.0
    edge = 0.80 + (phase if phase <= 1.0 else 2.0 - phase) * 0.06
    if y > edge:
        return False
    for top in (0.27, 0.41, 0.55):
        right = 0.66 if top != 0.55 else 0.52
        if 0.34 <= x <= right and top <= y <= top + 0.055:
            return False
    return True


def draw(size, shape, colour, background=None, samples=4):
    rgba = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            fg = bg = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    inside_bg = background is not None and rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2)
                    if shape(x, y) and (background is None or inside_bg):
                        fg += 1
                    elif inside_bg:
                        bg += 1
            n = samples * samples
            i = (py * size + px) * 4
            if background is None:
                rgba[i:i + 4] = bytes((colour[0], colour[1], colour[2], round(255 * fg / n)))
            else:
                alpha = (fg + bg) / n
                if alpha == 0:
                    continue
                mix = fg / (fg + bg)
                rgba[i:i + 4] = bytes(round(colour[k] * mix + background[k] * (1 - mix)) for k in range(3)) + \
                    bytes((round(255 * alpha),))
    return rgba


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def symbolic_svg(width, height, pixels):
    """The glyph as SVG text; the host writes the same text from its compiled pixels."""
    paths = {}
    for y in range(height):
        for x in range(width):
            alpha = pixels[(y * width + x) * 4 + 3]
            if alpha:
                paths.setdefault(alpha, []).append("M%d %dh1v1h-1z" % (x, y))
    text = ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            % (width, height, width, height))
    for alpha in sorted(paths):
        text += '<path fill="#000000" fill-opacity="%.4f" d="%s"/>\n' % (alpha / 255.0,
                                                                        "".join(paths[alpha]))
    return text + "</svg>\n"


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "symbolic-svg":
        width, height, pixels = read_png_rgba(open(sys.argv[2], "rb").read())
        with open(sys.argv[3], "w") as out:
            out.write(symbolic_svg(width, height, pixels))
        return
    if len(sys.argv) == 4 and sys.argv[1] == "rgba-cpp":
        width, height, pixels = read_png_rgba(open(sys.argv[2], "rb").read())
        if (width, height) != (22, 22):
            raise SystemExit("the tray glyph must be 22 x 22 pixels")
        rows = []
        for i in range(0, len(pixels), 16):
            rows.append("    " + ", ".join("0x%02x" % b for b in pixels[i:i + 16]) + ",")
        with open(sys.argv[3], "w") as out:
            out.write("// Generated from icons/tray_template.png by icons/make_icons.py.\n")
            out.write('#include "main/app_config.hpp"\n\nnamespace pelmar {\n\n')
            out.write("const std::array<std::uint8_t, TRAY_ICON_SIZE> TRAY_ICON = {{\n")
            out.write("\n".join(rows) + "\n}};\n\n}  // namespace pelmar\n")
        return
    if len(sys.argv) != 3 or sys.argv[1] != "draw":
        raise SystemExit(__doc__)
    folder = sys.argv[2]
    teal, white = (0, 121, 107), (255, 255, 255)
    open(folder + "/tray_template.png", "wb").write(png_bytes(22, 22, draw(22, receipt, (0, 0, 0))))
    pngs = {}
    for size in (16, 32, 48, 64, 128, 256):
        pngs[size] = png_bytes(size, size, draw(size, receipt, white, teal, 4 if size <= 128 else 2))
    open(folder + "/32x32.png", "wb").write(pngs[32])
    open(folder + "/128x128.png", "wb").write(pngs[128])
    open(folder + "/128x128@2x.png", "wb").write(pngs[256])
    open(folder + "/icon.icns", "wb").write(
        icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic11", pngs[32]), (b"ic12", pngs[64]),
              (b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic13", pngs[256])]))
    sources = []
    for size in (16, 32, 48, 256):
        path = "%s/.ico-%d.png" % (folder, size)
        open(path, "wb").write(pngs[size])
        sources.append(path)
    subprocess.run(["/usr/bin/convert"] + sources + [folder + "/icon.ico"], check=True)
    for path in sources:
        subprocess.run(["rm", "-f", path], check=True)


if __name__ == "__main__":
    main()
