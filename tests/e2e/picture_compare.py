#!/usr/bin/env python3
"""Compares two pictures pixel by pixel, by colour, whatever their depths.

    picture_compare.py A B

A and B are .bmp files (1, 4, 8 or 24 bits per pixel, uncompressed), PNG files (8-bit
grey, RGB or RGBA, not interlaced; decoded here with zlib alone, every chunk's CRC
checked) or X window dumps (.xwd, as xwd writes them, 24 or 32 bits per pixel). Headers may differ where the depths
legitimately do (a 1-bit hardcopy against a 24-bit picture of the same screen): what
counts is the colour of every pixel. Exit 0 when size and every pixel agree; 1 with the
first differences named; 2 when a file cannot be read.
"""
import struct
import sys
import zlib


class Unreadable(Exception):
    pass


def read_bmp(data):
    if len(data) < 54 or data[:2] != b"BM":
        raise Unreadable("not a .bmp file")
    off_bits = struct.unpack_from("<I", data, 10)[0]
    hsize, width, height, planes, depth, compression = struct.unpack_from("<IiiHHI", data, 14)
    clr_used = struct.unpack_from("<I", data, 46)[0]
    if hsize < 40 or planes != 1 or compression != 0 or depth not in (1, 4, 8, 24):
        raise Unreadable("unsupported bitmap (depth %d, compression %d)" % (depth, compression))
    top_down = height < 0
    height = abs(height)
    palette = []
    if depth <= 8:
        entries = clr_used or (1 << depth)
        start = 14 + hsize
        for i in range(entries):
            b, g, r = data[start + 4 * i:start + 4 * i + 3]
            palette.append((r, g, b))
    stride = (width * depth + 31) // 32 * 4
    if off_bits + stride * height > len(data):
        raise Unreadable("pixel rows cut short")
    pixels = []
    for y in range(height):
        stored = y if top_down else height - 1 - y
        row = data[off_bits + stored * stride:off_bits + (stored + 1) * stride]
        line = []
        for x in range(width):
            if depth == 24:
                b, g, r = row[3 * x:3 * x + 3]
                line.append((r, g, b))
                continue
            if depth == 8:
                index = row[x]
            elif depth == 4:
                index = (row[x // 2] >> (4 if x % 2 == 0 else 0)) & 15
            else:
                index = (row[x // 8] >> (7 - x % 8)) & 1
            if index >= len(palette):
                raise Unreadable("pixel %d,%d uses palette entry %d of %d" % (x, y, index, len(palette)))
            line.append(palette[index])
        pixels.append(line)
    return width, height, pixels


def read_xwd(data):
    if len(data) < 100:
        raise Unreadable("not an X window dump")
    fields = struct.unpack_from(">25I", data, 0)
    (header_size, version, pixmap_format, _depth, width, height, _xoff, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _vclass, red_mask, green_mask,
     blue_mask, _bits_rgb, _cmap_entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise Unreadable("unsupported X window dump (format %d, %d bits)" % (pixmap_format, bits_per_pixel))
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)

    pixels = []
    for y in range(height):
        row = data[start + y * bytes_per_line:start + (y + 1) * bytes_per_line]
        if len(row) < width * step:
            raise Unreadable("pixel rows cut short")
        line = []
        for x in range(width):
            raw = row[step * x:step * x + step]
            value = int.from_bytes(raw, "little" if byte_order == 0 else "big")
            line.append((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
        pixels.append(line)
    return width, height, pixels


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(data):
    pos = len(PNG_SIGNATURE)
    header = None
    compressed = b""
    while True:
        if pos + 12 > len(data):
            raise Unreadable("PNG cut short before IEND")
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise Unreadable("PNG chunk %r has a wrong CRC" % kind)
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise Unreadable("PNG without IHDR")
    width, height, bit_depth, colour_type, _method, _filter, interlace = header
    channels = {0: 1, 2: 3, 6: 4}.get(colour_type)
    if bit_depth != 8 or channels is None or interlace != 0:
        raise Unreadable("unsupported PNG (depth %d, colour type %d, interlace %d)" % (bit_depth, colour_type, interlace))
    raw = zlib.decompress(compressed)
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise Unreadable("PNG data of %d bytes for %dx%d" % (len(raw), width, height))
    previous = bytearray(stride)
    pixels = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            elif kind != 0:
                raise Unreadable("PNG row %d has filter %d" % (y, kind))
        previous = row
        if channels == 1:
            pixels.append([(v, v, v) for v in row])
        else:
            pixels.append([tuple(row[x * channels:x * channels + 3]) for x in range(width)])
    return width, height, pixels


def read_picture(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == PNG_SIGNATURE:
        return read_png(data)
    return read_bmp(data) if data[:2] == b"BM" else read_xwd(data)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        a = read_picture(argv[1])
        b = read_picture(argv[2])
    except (OSError, Unreadable, struct.error) as e:
        print("picture_compare: %s" % e, file=sys.stderr)
        return 2
    if a[:2] != b[:2]:
        print("sizes differ: %s is %dx%d, %s is %dx%d" % (argv[1], a[0], a[1], argv[2], b[0], b[1]))
        return 1
    width, height = a[:2]
    differences = []
    for y in range(height):
        for x in range(width):
            if a[2][y][x] != b[2][y][x]:
                differences.append((x, y, a[2][y][x], b[2][y][x]))
    if differences:
        print("%d of %d pixels differ; first:" % (len(differences), width * height))
        for x, y, pa, pb in differences[:5]:
            print("  %d,%d: %s against %s" % (x, y, pa, pb))
        return 1
    print("same %dx%d picture" % (width, height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
