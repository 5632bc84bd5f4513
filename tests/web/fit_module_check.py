"""Checks fit's WebAssembly module under Node against the command line: the same decoded pictures and sound give
the same pack, byte for byte, and the same notes and refusals, word for word.

Usage: fit_module_check.py MODULE_DIR DROVANE_PACK

MODULE_DIR holds drovane-fit.js and drovane-fit.wasm; DROVANE_PACK is the native pack tool. The pictures are made
here as raw RGBA pixels and written as PNGs, the sound as 16-bit PCM written as a WAV: the command line decodes
the files, the module takes the raw pixels and samples, as the web page's worker takes what the browser decoded.
"""

import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

from module_libraries import tool_environment

NODE = "/usr/bin/node"  # Debian's, whatever else comes first on PATH
HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 22050
SLOT_NAMES = ["slot 1 (first picture)", "slot 2 (second picture)", "slot 3 (sound clip)"]


def check(condition, what):
    if not condition:
        print("fit_module_check: FAILED: " + what, file=sys.stderr)
        sys.exit(1)


class Picture:
    """Straight RGBA pixels from `colour(x, y)`, rows `pad` bytes longer than the pixels they hold."""

    def __init__(self, name, width, height, colour, pad=0, premultiplied=False):
        self.name, self.width, self.height, self.pad, self.premultiplied = name, width, height, pad, premultiplied
        self.rows = [bytes(c for x in range(width) for c in colour(x, y)) for y in range(height)]

    def write(self, folder):
        """The PNG for the command line, and the raw pixels for the module (premultiplied if so asked)."""
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        data = zlib.compress(b"".join(b"\0" + row for row in self.rows), 6)
        with open(os.path.join(folder, self.name), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))
        raw = os.path.join(folder, self.name + ".rgba")
        with open(raw, "wb") as f:
            for row in self.rows:
                if self.premultiplied:
                    row = bytes((v * row[i | 3] + 127) // 255 if i & 3 != 3 else v for i, v in enumerate(row))
                f.write(row + b"\x55" * self.pad)
        return {"pixels": raw, "width": self.width, "height": self.height, "stride": self.width * 4 + self.pad,
                "premultiplied": self.premultiplied}


def write_sound(folder, name, seconds):
    """A 22,050 Hz mono 16-bit WAV for the command line and its PCM for the module: a chord that glides, with
    a little noise, so that the resampler's filter and the fades have something to shape."""
    seed, samples = 1, []
    for i in range(int(seconds * RATE)):
        seed = (seed * 1103515245 + 12345) % 2**31
        t = i / RATE
        v = 0.4 * math.sin(2 * math.pi * (220 + 40 * t) * t) + 0.3 * math.sin(2 * math.pi * 660 * t)
        samples.append(max(-32768, min(32767, int(v * 32767) + (seed >> 16) % 601 - 300)))
    pcm = struct.pack("<%dh" % len(samples), *samples)
    with wave.open(os.path.join(folder, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)
    with open(os.path.join(folder, name + ".pcm"), "wb") as f:
        f.write(pcm)
    return os.path.join(folder, name + ".pcm")


def photo(x, y):
    """Opaque, smooth with fine detail: gradients across a ripple, the kind of picture the palette must dither."""
    r = (x * 255 // 1279 + (x * y >> 6 & 31)) & 255
    return (r, (y * 255 // 719 + (x ^ y) % 23) & 255, (128 + ((x - 640) ** 2 + (y - 360) ** 2) // 700) & 255, 255)


def translucent(x, y):
    """A small picture whose alpha runs from clear to opaque, over the background."""
    return ((x * 7) & 255, 255 - y * 255 // 319, (x * y) & 255, min(255, y * 255 // 200))


def strip(x, y):
    """Far wider than the slot: contained, it is shrunk by whole blocks before it is filtered."""
    return ((x // 13 * 37) & 255, (y * 5 + x // 200 * 60) & 255, (x + y * 3) & 255, 255)


def main():
    module_dir, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    module = os.path.join(module_dir, "drovane-fit.js")
    check(os.path.exists(module), module + " exists")
    tool_env = tool_environment("fit_module_check")
    with tempfile.TemporaryDirectory() as folder:
        pictures = {p.name: p.write(folder) for p in [
            Picture("photo.png", 1280, 720, photo),
            Picture("translucent.png", 240, 320, translucent, pad=12),
            Picture("premultiplied.png", 240, 320, translucent, premultiplied=True),
            Picture("strip.png", 3400, 200, strip),
            Picture("wide.png", 40000, 1, lambda x, y: (0, 0, 0, 255)),
        ]}
        sounds = {name: write_sound(folder, name, seconds)
                  for name, seconds in [("long.wav", 8), ("short.wav", 3), ("longer.wav", 30)]}

        # Each case: the pictures and sound, and fit's options as the command line takes them
        cases = [
            ("photo.png", "translucent.png", "long.wav", {}),
            ("strip.png", "photo.png", "long.wav", {"fit": "contain", "background": "#3366cc", "start": "2.5"}),
            ("premultiplied.png", "strip.png", "short.wav", {"background": "#ff8800"}),
            ("translucent.png", "photo.png", "short.wav", {"fit": "contain", "start": "1:00.5"}),  # past the end
            # Given only the seconds around what the 5.5 s slot takes, as the page gives a long sound: the same
            # pack; given too little, the module throws rather than make the slot of what it was not given
            ("photo.png", "strip.png", "longer.wav", {"start": "9.25", "window": (9.0, 17.0)}),
            ("photo.png", "strip.png", "longer.wav", {"start": "9.25", "window": (9.0, 13.0)}),
        ]
        jobs = []
        for n, (first, second, sound, options) in enumerate(cases):
            start = options.get("start", "0").split(":")
            jobs.append({
                "pictures": [pictures[first], pictures[second]],
                "sound": {"pcm": sounds[sound], "rate": RATE, "interleaved": n % 2 == 0,
                          "window": options.pop("window", None)},
                "fit": options.get("fit", "cover"), "background": options.get("background", "#000000"),
                "start": float(start[-1]) + 60 * float(start[0] if len(start) > 1 else 0),
                "names": [first, second, sound], "out": os.path.join(folder, "module-%d.dll" % n)})
        with open(os.path.join(folder, "jobs.json"), "w") as f:
            json.dump({"packs": jobs, "sizes": [[40000, 1]]}, f)
        run = subprocess.run([NODE, os.path.join(HERE, "fit_module_run.js"), module, f.name],
                             capture_output=True, text=True, timeout=600)
        check(run.returncode == 0, "the module ran under Node: " + run.stderr)
        results = json.loads(run.stdout)

        for n, ((first, second, sound, options), job, result) in enumerate(zip(cases, jobs, results["packs"])):
            what = "case %d (%s)" % (n + 1, " ".join([first, second, sound] +
                                                      ["--%s %s" % o for o in sorted(options.items())]))
            out = os.path.join(folder, "tool-%d.dll" % n)
            arguments = ["--%s=%s" % o for o in sorted(options.items())]
            tool_run = subprocess.run([tool, "fit", "-o", out] + arguments +
                                      [os.path.join(folder, name) for name in (first, second, sound)],
                                      capture_output=True, text=True, cwd=folder, timeout=600, env=tool_env)
            said = tool_run.stderr.replace(folder + os.sep, "")
            if "thrown" in result:
                check(result["thrown"].startswith("RangeError: fit read the sound at frame ") and
                      job["sound"]["window"][1] < 9.25 + 5.5, what + ": thrown, from a window too short for the "
                      "slot: %s" % result["thrown"])
                print("fit_module_check: %s, given %g s to %g s: thrown" % ((what,) + job["sound"]["window"]))
                continue
            media = result["media"]
            if any(m["misused"] for m in media):
                # A refusal of the options: a usage error, in the same words
                check(tool_run.returncode == 2, what + ": the command line refuses it as misuse\n" + said)
                check(media[2]["misused"] and media[2]["problem"] and
                      "%s: %s\n" % (sound, media[2]["problem"]) in said,
                      what + ": the module refuses it in the command line's words: %r\n%s" % (media[2], said))
                check(not os.path.exists(job["out"]), what + ": the module made no pack")
                print("fit_module_check: %s: the same refusal" % what)
                continue
            check(tool_run.returncode == 0, what + ": the command line made a pack\n" + said)
            check(result.get("problems") == [], what + ": the module assembled its pack: %r" % result)
            for slot, name in enumerate(job["names"]):
                notes = re.findall("^drovane-pack: " + re.escape(SLOT_NAMES[slot] + " " + name) + ": note: (.*)$", said, re.M)
                check(notes == media[slot]["notes"] and media[slot]["problem"] == "",
                      what + ": %s's notes, module %r, command line %r" % (name, media[slot]["notes"], notes))
            with open(out, "rb") as f, open(job["out"], "rb") as g:
                tool_pack, module_pack = f.read(), g.read()
            differing = [i for i in range(min(len(tool_pack), len(module_pack))) if tool_pack[i] != module_pack[i]]
            check(len(tool_pack) == len(module_pack) and not differing,
                  what + ": the packs differ: %d and %d bytes, %d bytes differ, the first at %s"
                  % (len(tool_pack), len(module_pack), len(differing), differing[:1]))
            print("fit_module_check: %s: the same pack and notes" % what)

        # A picture past fit's limits is refused from its size, before its pixels are copied
        tool_run = subprocess.run([tool, "fit", "-o", "refused.dll", "wide.png", "photo.png", "short.wav"],
                                  capture_output=True, text=True, cwd=folder, timeout=600, env=tool_env)
        refusal = results["sizes"][0]
        check(tool_run.returncode == 1 and refusal["asked"] and refusal["asked"] == refusal["fitted"] and
              "%s wide.png: %s\n" % (SLOT_NAMES[0], refusal["asked"]) in tool_run.stderr,
              "a picture too wide is refused in the command line's words: module %r, command line %r"
              % (refusal, tool_run.stderr))
        print("fit_module_check: a picture too wide: the same refusal")


if __name__ == "__main__":
    main()
