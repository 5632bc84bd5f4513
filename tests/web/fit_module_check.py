"""Checks fit's WebAssembly module under Node against the command line: the same files give the same pack, byte
for byte, and the same notes and refusals, word for word.

Usage: fit_module_check.py MODULE_DIR DROVANE_PACK

MODULE_DIR holds drovane-fit.js and drovane-fit.wasm; DROVANE_PACK is the native pack tool. The pictures and
sounds are made here with ImageMagick, sox and lame, one of each kind and form fit reads, and both sides decode
them: the module with its decoders built for WebAssembly, as the web page's workers run it.
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_files import declaring, extract, samples, snr, with_orientation  # noqa: E402
from module_libraries import tool_environment  # noqa: E402

NODE = "/usr/bin/node"  # Debian's, whatever else comes first on PATH
HERE = os.path.dirname(os.path.abspath(__file__))
SLOT_NAMES = ["slot 1 (first picture)", "slot 2 (second picture)", "slot 3 (sound clip)"]
# MP3 and Ogg Vorbis are decoded in floating point, which the command line's libraries vectorise and the
# module's do not: their sound slots may differ in the last bits, and are held to this instead
FLOAT_DECODED = (".mp3", ".ogg")
LEAST_SNR = 90.0  # dB
THUMBNAIL_SIDE = 96
# TGAs that store their rows from the top and from the bottom (bit 5 of the image descriptor), both red over blue
# as seen. ImageMagick 6 reads the second upside down, heeding no origin, so their thumbnails are held to what the
# files say, not to ImageMagick's reading.
TGA_ORIGINS = [("top-first.tga", True), ("bottom-first.tga", False)]
RED, BLUE = (255, 0, 0, 255), (0, 0, 255, 255)


def check(condition, what):
    if not condition:
        print("fit_module_check: FAILED: " + what, file=sys.stderr)
        sys.exit(1)


def run(*argv, **kwargs):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


# Each picture fit reads: (file, ImageMagick's recipe). The sizes differ, so that one is enlarged, another
# shrunk, cropped or letterboxed.
PICTURES = [
    ("baseline.jpg", ["-size", "1024x768", "plasma:", "-quality", "90"]),
    ("progressive.jpg", ["-size", "640x480", "plasma:", "-interlace", "JPEG", "-quality", "85"]),
    ("cmyk.jpg", ["-size", "800x600", "plasma:", "-colorspace", "CMYK", "-quality", "90"]),
    ("stored.jpg", ["-size", "3000x2000", "gradient:green-white", "-fill", "red", "-draw",
                    "rectangle 0,0 900,700", "-quality", "92"]),  # turned.jpg: EXIF orientation 6
    ("eight.png", ["-size", "1000x700", "gradient:red-blue", "-depth", "8"]),
    ("sixteen.png", ["-size", "900x650", "gradient:yellow-navy", "-depth", "16"]),
    ("palette.png", ["-size", "400x300", "plasma:", "-colors", "200", "-type", "Palette"]),
    ("transparent.png", ["-size", "640x480", "radial-gradient:white-none", "-define", "png:color-type=6"]),
    ("interlaced.png", ["-size", "820x620", "plasma:", "-depth", "8", "-interlace", "PNG"]),
    ("picture.gif", ["-size", "500x400", "plasma:"]),
    ("picture.bmp", ["-size", "810x610", "gradient:orange-purple"]),
    ("picture.tga", ["-size", "700x500", "plasma:"]),
    ("opaque.tif", ["-size", "1200x900", "plasma:", "-compress", "zip"]),
    ("alpha.tif", ["-size", "600x500", "radial-gradient:red-none", "-depth", "8", "-compress", "lzw"]),
    ("lossy.webp", ["-size", "900x700", "plasma:", "-quality", "80"]),
    ("lossless.webp", ["-size", "700x520", "plasma:", "-define", "webp:lossless=true"]),
]

# Each sound: (file, sox's options for its form, or the WAV it is encoded from); eight seconds of a glide and a
# tone, so that a start moves into it
SOUNDS = [
    ("u8.wav", ["-r", "11025", "-c", "1", "-b", "8", "-e", "unsigned-integer"]),
    ("s16.wav", ["-r", "44100", "-c", "2", "-b", "16"]),
    ("s24.wav", ["-r", "96000", "-c", "2", "-b", "24"]),
    ("s32.wav", ["-r", "48000", "-c", "6", "-b", "32"]),
    ("float.wav", ["-r", "22050", "-c", "1", "-b", "32", "-e", "floating-point"]),
    ("sound.flac", ["-r", "44100", "-c", "2", "-b", "16"]),
    ("sound.ogg", ["-r", "44100", "-c", "2"]),
    ("tagged.mp3", "s16.wav"),  # with an ID3 tag before its frames and LAME's tag in its first
]

# The packs: (first picture, second picture, sound, options as the command line takes them). Every picture and
# every sound once at least; pictures covered and contained on a background, sounds from the start and from later.
CONTAIN = {"fit": "contain", "background": "#3366cc"}
CASES = [
    ("baseline.jpg", "progressive.jpg", "u8.wav", {}),
    ("cmyk.jpg", "turned.jpg", "s16.wav", dict(CONTAIN, start="2.5")),
    ("eight.png", "sixteen.png", "s24.wav", {"start": "1.25"}),
    ("palette.png", "transparent.png", "s32.wav", CONTAIN),
    ("interlaced.png", "picture.gif", "float.wav", {}),
    ("picture.bmp", "picture.tga", "sound.flac", dict(CONTAIN, start="0:03")),
    ("opaque.tif", "alpha.tif", "sound.ogg", {"start": "1.5"}),
    ("lossy.webp", "lossless.webp", "tagged.mp3", dict(CONTAIN, start="2")),
    ("turned.jpg", "transparent.png", "tagged.mp3", {"background": "#ff8800"}),
]

# What fit refuses, each in its slot: (file, slot, options)
REFUSALS = [
    ("text.png", 0, {}),           # no picture fit reads
    ("cut.png", 1, {}),            # a PNG whose data ends early
    ("huge.png", 0, {}),           # declares more pixels than fit takes
    ("wide.png", 1, {}),           # a side longer than fit takes
    ("cut.jpg", 0, {}),            # a JPEG whose data ends early
    ("text.wav", 2, {}),           # no sound fit reads
    ("slow.wav", 2, {}),           # a rate below fit's least
    ("u8.wav", 2, {"start": "1:00.5"}),  # a start past the sound's end: a misuse
]

# Options fit refuses, each in the command line's words (and one in the page's)
OPTIONS = [
    {"fit": "stretch"},
    {"background": "red"},
    {"background": "#12345"},
    {"start": "1:75"},
    {"start": "-3"},
    {"start": ""},
]


def write_tga(path, top_first, width=160, height=120):
    """An uncompressed 24-bit TGA, red in its upper half and blue in its lower, its rows stored in either order."""
    rows = [bytes(reversed((RED if y < height // 2 else BLUE)[:3])) * width for y in range(height)]  # (BGR)
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0x20 if top_first else 0)
    with open(path, "wb") as f:
        f.write(header + b"".join(rows if top_first else rows[::-1]))


def make_fixtures(folder):
    f = lambda name: os.path.join(folder, name)
    for name, top_first in TGA_ORIGINS:
        write_tga(f(name), top_first)
    for name, recipe in PICTURES:
        run("convert", "-seed", "7", *recipe, f(name))
    with_orientation(f("stored.jpg"), f("turned.jpg"), 6)
    for name, form in SOUNDS:
        if isinstance(form, list):
            run("sox", "-n", *form, f(name), "synth", "8", "sine", "300-900", "sine", "500", "gain", "-8")
    run("lame", "--quiet", "-b", "192", "--add-id3v2", "--tt", "A glide", f("s16.wav"), f("tagged.mp3"))
    # The refused
    with open(f("text.png"), "w") as text, open(f("text.wav"), "w") as sound:
        text.write("not a picture\n")
        sound.write("not a sound\n")
    for cut, whole in (("cut.png", "interlaced.png"), ("cut.jpg", "baseline.jpg")):
        with open(f(whole), "rb") as w, open(f(cut), "wb") as c:
            c.write(w.read()[:20000])
    declaring(f("palette.png"), f("huge.png"), 20000, 20000)
    declaring(f("palette.png"), f("wide.png"), 40000, 2)
    run("sox", "-n", "-r", "50", "-c", "1", "-b", "16", f("slow.wav"), "synth", "1", "sine", "10")


def options_of(options, words):
    return {"fit": options.get("fit", "cover"), "background": options.get("background", "#000000"),
            "start": options.get("start", "0"), "words": words}


def tool_fit(tool, env, folder, out, names, options):
    """The command line's status and what it said, the folder's name taken out."""
    arguments = ["--%s=%s" % o for o in sorted(options.items())]
    result = subprocess.run([tool, "fit", "-o", out] + arguments + [os.path.join(folder, n) for n in names],
                            capture_output=True, text=True, cwd=folder, timeout=600, env=env)
    return result.returncode, result.stderr.replace(folder + os.sep, "")


def compare_packs(tool, what, folder, tool_pack, module_pack, sound):
    """Byte for byte; or, for a sound decoded in floating point, its pictures so and its sound to LEAST_SNR."""
    with open(tool_pack, "rb") as f, open(module_pack, "rb") as g:
        a, b = f.read(), g.read()
    if a == b:
        return "the same pack"
    check(sound.endswith(FLOAT_DECODED), "%s: the packs differ: %d and %d bytes, %d differ, the first at %s"
          % (what, len(a), len(b), sum(x != y for x, y in zip(a, b)),
             next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), None)))
    parts = [extract(tool, p, os.path.join(folder, os.path.basename(p) + ".parts")) for p in (tool_pack, module_pack)]
    for slot in ("first", "second"):
        with open(parts[0][slot], "rb") as f, open(parts[1][slot], "rb") as g:
            check(f.read() == g.read(), "%s: the %s picture differs" % (what, slot))
    reference, other = samples(parts[0]["sound"]), samples(parts[1]["sound"])
    check(len(reference) == len(other), "%s: the sounds' lengths differ" % what)
    ratio = snr(reference, other)
    check(ratio >= LEAST_SNR, "%s: the sound slot's SNR is %.1f dB, below %.0f dB" % (what, ratio, LEAST_SNR))
    return "the same pictures, the sound at %.1f dB SNR" % ratio


def main():
    module_dir, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    module = os.path.join(module_dir, "drovane-fit.js")
    check(os.path.exists(module), module + " exists")
    tool_env = tool_environment("fit_module_check")
    with tempfile.TemporaryDirectory() as folder:
        make_fixtures(folder)
        jobs = {
            "folder": folder,
            "packs": [{"names": [a, b, s], "options": options_of(o, "command line"),
                       "out": os.path.join(folder, "module-%d.dll" % n)} for n, (a, b, s, o) in enumerate(CASES)],
            "refusals": [[name, slot, options_of(o, "command line")] for name, slot, o in REFUSALS],
            "options": [options_of(o, "command line") for o in OPTIONS] + [options_of(OPTIONS[3], "page")],
            "thumbnails": [[name, THUMBNAIL_SIDE, os.path.join(folder, name + ".thumb")]
                           for name in ["alpha.tif", "text.png"] + [name for name, _ in TGA_ORIGINS]],
        }
        with open(os.path.join(folder, "jobs.json"), "w") as f:
            json.dump(jobs, f)
        ran = subprocess.run([NODE, os.path.join(HERE, "fit_module_run.js"), module, f.name],
                             capture_output=True, text=True, timeout=1200)
        check(ran.returncode == 0, "the module ran under Node: " + ran.stderr)
        results = json.loads(ran.stdout)

        # Each pack: the same bytes and the same notes
        for n, ((first, second, sound, options), job, result) in enumerate(zip(CASES, jobs["packs"],
                                                                               results["packs"])):
            what = "case %d (%s)" % (n + 1, " ".join([first, second, sound] +
                                                      ["--%s %s" % o for o in sorted(options.items())]))
            out = os.path.join(folder, "tool-%d.dll" % n)
            status, said = tool_fit(tool, tool_env, folder, out, job["names"], options)
            check(status == 0, what + ": the command line made a pack\n" + said)
            check(result.get("problems") == [], what + ": the module assembled its pack: %r" % result)
            for slot, name in enumerate(job["names"]):
                media = result["media"][slot]
                notes = re.findall("^drovane-pack: " + re.escape(SLOT_NAMES[slot] + " " + name) + ": note: (.*)$",
                                   said, re.M)
                check(notes == media["notes"] and media["problem"] == "",
                      what + ": %s's notes, module %r, command line %r" % (name, media["notes"], notes))
            print("fit_module_check: %s: %s and notes" % (what, compare_packs(tool, what, folder, out, job["out"],
                                                                             sound)))

        # Each refusal in the command line's words: a medium's beside its slot, a misused option as its usage error
        good = ["eight.png", "picture.gif", "s16.wav"]
        for (name, slot, options), refusal in zip(REFUSALS, results["refusals"]):
            names = good[:slot] + [name] + good[slot + 1:]
            status, said = tool_fit(tool, tool_env, folder, os.path.join(folder, "refused.dll"), names, options)
            expected = ("drovane-pack: fit: %s: %s\n" if refusal["misused"] else
                        "drovane-pack: " + SLOT_NAMES[slot] + " %s: %s\n") % (name, refusal["problem"])
            check(status == (2 if refusal["misused"] else 1) and refusal["problem"] and expected in said,
                  "%s: the module's refusal %r, the command line's %r" % (name, refusal, said))
            print("fit_module_check: %s refused: %s" % (name, refusal["problem"]))
        for options, problem in zip(OPTIONS, results["options"]):
            status, said = tool_fit(tool, tool_env, folder, os.path.join(folder, "refused.dll"), good, options)
            check(status == 2 and problem and "drovane-pack: fit: %s\n" % problem in said,
                  "%r: the module says %r, the command line %r" % (options, problem, said))
            print("fit_module_check: %r refused: %s" % (options, problem))
        page = results["options"][len(OPTIONS)]
        check(page.startswith("Start in the sound takes ") and page.endswith(" found 1:75"),
              "a start refused in the page's words: %r" % page)

        # A thumbnail of a picture the browser cannot show (a TIFF, a TGA of either row order): fit's decoding, no
        # larger than asked, every pixel the nearest of the picture's as ImageMagick reads it, or red over blue
        for (name, side, out), thumbnail in zip(jobs["thumbnails"], results["thumbnails"]):
            if name == "text.png":
                check(thumbnail["problem"], "%s: no thumbnail, but why: %r" % (name, thumbnail))
                continue
            width, height = thumbnail["width"], thumbnail["height"]
            check(max(width, height) == side, "%s: a thumbnail of %r" % (name, thumbnail))
            if name.endswith(".tga"):
                with open(out, "rb") as f:
                    pixels = f.read()
                seen = [tuple(pixels[(y * width + width // 2) * 4:(y * width + width // 2) * 4 + 4])
                        for y in (0, height - 1)]
                check(seen == [RED, BLUE], "%s: the thumbnail's top and bottom are %r, not red over blue" % (name, seen))
                print("fit_module_check: %s: a thumbnail of %d x %d, red over blue" % (name, width, height))
                continue
            whole = subprocess.run(["convert", os.path.join(folder, name), "-depth", "8", "rgba:-"],
                                   capture_output=True, check=True).stdout
            size = subprocess.run(["identify", "-format", "%w %h", os.path.join(folder, name)],
                                  capture_output=True, text=True, check=True).stdout.split()
            full_width, full_height = int(size[0]), int(size[1])
            with open(out, "rb") as f:
                pixels = f.read()
            differing = 0
            for y in range(height):
                for x in range(width):
                    at = ((y * full_height // height) * full_width + x * full_width // width) * 4
                    mine = pixels[(y * width + x) * 4:(y * width + x) * 4 + 4]
                    # (colour kept premultiplied is exact only to 255 / alpha; under no alpha, anyone's)
                    differing += mine[3] != whole[at + 3] or (mine[3] and any(
                        abs(mine[c] - whole[at + c]) > 1 + 255 // mine[3] for c in range(3)))
            check(differing == 0, "%s: %d of the thumbnail's pixels differ from ImageMagick's" % (name, differing))
            print("fit_module_check: %s: a thumbnail of %d x %d" % (name, width, height))


if __name__ == "__main__":
    main()
