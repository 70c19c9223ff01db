#!/usr/bin/env python3
"""Compares two X server screenshots (xwd files) of the Kest Update window's
start page, the Linux one and the Windows one under Wine: the same size and
the same layout, judged by the rectangles the design's own colours cover (the
green title band and Upgrade button, the white card), which fonts do not
move. Writes both as PNG beside the xwd files for a person to look at.

With --dialog it judges a screenshot of the result dialog instead: its
picture (124 x 124 at 80,80 of the dialog) must be the success picture,
pixel for pixel, and not the failure one.

Usage: windows-screens.py LINUX.xwd WINDOWS.xwd
       windows-screens.py --dialog DIALOG.xwd OK.png ERR.png
Exit 0 when the layouts match (each edge within TOLERANCE pixels) or the
dialog shows success, 1 when not.
"""
import struct
import sys
import zlib

GREEN = (85, 255, 0)    # the band's and the button's style sheet colour
WHITE = (255, 255, 255)  # the card's
TOLERANCE = 1


def read_xwd(path):
    data = open(path, 'rb').read()
    fields = struct.unpack_from('>25I', data, 0)
    header_size, _, _, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        sys.exit(f'{path}: {bits_per_pixel} bits per pixel, 32 expected')
    at = header_size + ncolors * 12
    fmt = '<I' if byte_order == 0 else '>I'

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            v = struct.unpack_from(fmt, data, at + y * bytes_per_line + 4 * x)[0]
            row.append((channel(v, red_mask), channel(v, green_mask), channel(v, blue_mask)))
        pixels.append(row)
    return width, height, pixels


def write_png(path, width, height, pixels):
    raw = b''.join(b'\0' + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(png)


def read_png(path):
    """An 8-bit RGBA, non-interlaced PNG (as tools/gen_pictures writes them), over white."""
    data = open(path, 'rb').read()
    at, idat, width, height = 8, b'', 0, 0
    while at < len(data):
        length, kind = struct.unpack_from('>I4s', data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour_type, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if (depth, colour_type, interlace) != (8, 6, 0):
                sys.exit(f'{path}: not an 8-bit RGBA non-interlaced PNG')
        elif kind == b'IDAT':
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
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
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        previous = line
    over_white = lambda v, alpha: (v * alpha + 255 * (255 - alpha) + 127) // 255
    return [[tuple(over_white(r[4 * x + k], r[4 * x + 3]) for k in range(3)) for x in range(width)] for r in rows]


def differing(pixels, x0, y0, picture):
    """How many of the picture's pixels the screenshot shows otherwise (by more than 8 per channel)."""
    return sum(1 for y, row in enumerate(picture) for x, p in enumerate(row)
               if max(abs(a - b) for a, b in zip(pixels[y0 + y][x0 + x], p)) > 8)


def judge_dialog(shot, ok_png, err_png):
    width, height, pixels = read_xwd(shot)
    write_png(shot.rsplit('.', 1)[0] + '.png', width, height, pixels)
    ok, err = read_png(ok_png), read_png(err_png)
    off_ok, off_err = differing(pixels, 80, 80, ok), differing(pixels, 80, 80, err)
    print(f'dialog {width}x{height}: its picture differs from the success picture in {off_ok} pixels, '
          f'from the failure picture in {off_err}')
    return 0 if off_ok == 0 and off_err > 0 else 1


def bands(pixels, colour):
    """Runs of rows holding `colour`, each as its bounding rectangle (x0, y0, x1, y1)."""
    found, current = [], None
    for y, row in enumerate(pixels):
        xs = [x for x, p in enumerate(row) if p == colour]
        if xs:
            if current is None:
                current = [min(xs), y, max(xs), y]
            else:
                current = [min(current[0], min(xs)), current[1], max(current[2], max(xs)), y]
        elif current is not None:
            found.append(tuple(current))
            current = None
    if current is not None:
        found.append(tuple(current))
    return found


def box(pixels, colour):
    xs = [x for row in pixels for x, p in enumerate(row) if p == colour]
    ys = [y for y, row in enumerate(pixels) if colour in row]
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def layout(pixels):
    # Bands of a few rows are text or icon strokes in the colour, not areas.
    green = [b for b in bands(pixels, GREEN) if b[3] - b[1] >= 20]
    shapes = {}
    if len(green) >= 1:
        shapes['title band (green)'] = green[0]
    if len(green) >= 2:
        shapes['Upgrade button (green)'] = green[-1]
    shapes['card (white)'] = box(pixels, WHITE)
    return shapes


def main():
    if len(sys.argv) == 5 and sys.argv[1] == '--dialog':
        return judge_dialog(*sys.argv[2:])
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    shots = {}
    for name, path in (('Linux', sys.argv[1]), ('Windows', sys.argv[2])):
        width, height, pixels = read_xwd(path)
        write_png(path.rsplit('.', 1)[0] + '.png', width, height, pixels)
        shots[name] = (width, height, layout(pixels))
    ok = True
    (lw, lh, linux), (ww, wh, windows) = shots['Linux'], shots['Windows']
    print(f'window: Linux {lw}x{lh}, Windows {ww}x{wh}')
    ok = ok and (lw, lh) == (ww, wh)
    for shape in ('title band (green)', 'Upgrade button (green)', 'card (white)'):
        a, b = linux.get(shape), windows.get(shape)
        same = a is not None and b is not None and all(abs(p - q) <= TOLERANCE for p, q in zip(a, b))
        ok = ok and same
        show = lambda r: 'none' if r is None else f'({r[0]},{r[1]})-({r[2]},{r[3]})'
        print(f'{shape}: Linux {show(a)}, Windows {show(b)}: {"same" if same else "DIFFERENT"}')
    print('layout: ' + ('the same' if ok else 'DIFFERENT'))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
