"""The web checks' media files: fixtures made from others, and packs taken apart to compare their slots."""

import math
import os
import struct
import subprocess
import wave
import zlib


def with_orientation(path, out, orientation):
    """A copy of the JPEG at `path` with an EXIF block that gives its orientation, 1 to 8."""
    with open(path, "rb") as stored, open(out, "wb") as turned:
        jpeg = stored.read()
        app1 = bytes([0xFF, 0xE1, 0, 34]) + b"Exif\0\0" + b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) \
            + struct.pack("<HHII", 0x0112, 3, 1, orientation) + bytes(4)
        turned.write(jpeg[:2] + app1 + jpeg[2:])


def declaring(path, out, width, height):
    """A copy of the picture at `path` whose header declares width x height, its data left as it is: enough for a
    check made before decoding."""
    b = bytearray(open(path, "rb").read())
    kind = path.rsplit(".", 1)[1]
    if kind == "png":
        struct.pack_into(">II", b, 16, width, height)
        struct.pack_into(">I", b, 29, zlib.crc32(bytes(b[12:29])))
    elif kind == "gif":
        struct.pack_into("<HH", b, 6, width, height)
    elif kind == "bmp":
        struct.pack_into("<ii", b, 18, width, height)
    elif kind == "jpg":
        at = 2
        while not (0xC0 <= b[at + 1] <= 0xCF and b[at + 1] not in (0xC4, 0xC8, 0xCC)):
            at += 2 + struct.unpack_from(">H", b, at + 2)[0]
        struct.pack_into(">HH", b, at + 5, height, width)
    elif kind == "webp" and b[12:16] == b"VP8 ":
        struct.pack_into("<HH", b, 26, width, height)
    elif kind == "webp" and b[12:16] == b"VP8L":
        bits = struct.unpack_from("<I", b, 21)[0] & ~0xFFFFFFF
        struct.pack_into("<I", b, 21, bits | (width - 1) | (height - 1) << 14)
    elif kind == "webp":  # VP8X
        b[24:30] = (width - 1).to_bytes(3, "little") + (height - 1).to_bytes(3, "little")
    elif kind == "tga":
        struct.pack_into("<HH", b, 12, width, height)
    elif kind == "tif":  # the first directory's width and length, each a short or a long
        order = "<" if b[:2] == b"II" else ">"
        directory = struct.unpack_from(order + "I", b, 4)[0]
        for n in range(struct.unpack_from(order + "H", b, directory)[0]):
            at = directory + 2 + 12 * n
            tag, form = struct.unpack_from(order + "HH", b, at)
            if tag in (256, 257):
                struct.pack_into(order + ("H" if form == 3 else "I"), b, at + 8, width if tag == 256 else height)
    elif kind == "avif":
        at = b.find(b"ispe")
        if at < 0:
            raise ValueError(f"{path}: expected an AVIF with an image spatial extent, found none")
        struct.pack_into(">II", b, at + 8, width, height)
    with open(out, "wb") as f:
        f.write(bytes(b))
    return out


def extract(tool, pack, folder):
    subprocess.run([tool, "extract", pack, folder], check=True, stdout=subprocess.DEVNULL)
    return {"first": os.path.join(folder, "black.bmp"), "second": os.path.join(folder, "white.bmp"),
            "sound": os.path.join(folder, "idiot.wav")}


def samples(path):
    with wave.open(path) as w:
        return struct.unpack(f"<{w.getnframes() * w.getnchannels()}h", w.readframes(w.getnframes()))


def snr(reference, other):
    noise = sum((x - y) ** 2 for x, y in zip(reference, other))
    signal = sum(x * x for x in reference)
    return math.inf if noise == 0 else 10 * math.log10(signal / noise)
