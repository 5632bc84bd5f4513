"""Checks the web page's maker in headless Chromium and Firefox ESR (browsers.py) against the command line.

Usage: maker_check.py PAGE_DIR DROVANE_PACK [CASE...]

PAGE_DIR holds the built page with the maker's scripts and fit's module; DROVANE_PACK is the native pack tool,
whose `fit` makes the packs the page's must match, and whose `extract` takes packs apart to compare them. The
fixtures are made here with ImageMagick, sox and lame. The CASEs named run alone; without any, all of them run.
With DROVANE_PAGE_ZIP set in the environment, the zip case keeps the page's Windows zip at that path, for the
Wine check (tests/windows/run) to play; the site must then publish the Windows build's own zip.
"""

import asyncio
import base64
import copy
import io
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_files import declaring, extract, samples, snr, with_orientation  # noqa: E402
from module_libraries import tool_environment  # noqa: E402
from browsers import Failure, browser, check, chosen_browsers  # noqa: E402
from page_check import (DIALOG_DEADLINE, HEIGHT, JOKE_CAPTION, LOAD_DEADLINE, WIDTH,  # noqa: E402
                        command_line, picture_rows, run_case, serve, signatures)

# Making a pack takes seconds on a busy machine: a generous deadline, which shortens nothing checked
MAKE_DEADLINE = 120.0  # s
# No task on the page's thread may take longer than this while the maker works
LONGEST_TASK = 200  # ms
SLOTS = ("first", "second", "sound")
VERSION_ZIP = "drovane-{version}-win64.zip"

# Bounds for the slots of an MP3 and its pictures: the page decodes with fit's own decoders, so that its pictures are
# the command line's; an MP3 is decoded in floating point, which the command line's libmpg123 vectorises and the
# page's does not, so that its sound may differ in the last bits.
CLOSE_ENOUGH = {"first": math.inf, "second": math.inf, "sound": 90.0}  # dB
# A note may end in a hint at an option, which the page names as its form labels it and the command line as its
# option: "(--fit contain shows all of it)" there, "(Contain shows all of it)" here
HINT = re.compile(r" \(([^()]*)\)$")


def run(*argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


# ---- the fixtures

def make_fixtures(work):
    f = lambda name: os.path.join(work, name)
    # Two opaque pictures, one to shrink and one to enlarge, and a short 22,050 Hz mono 16-bit sound
    run("convert", "-size", "1000x700", "gradient:red-blue", "-fill", "yellow", "-draw", "circle 500,350 500,100",
        "-depth", "8", f("wide.png"))
    run("convert", "-size", "300x200", "-seed", "3", "plasma:", "-depth", "8", f("small.png"))
    run("sox", "-n", "-r", "22050", "-c", "1", "-b", "16", f("tone.wav"), "synth", "3", "sine", "440", "sine", "660",
        "remix", "-", "gain", "-6")
    run("sox", f("tone.wav"), f("tone.flac"))
    # A JPEG stored on its side with EXIF orientation 6, a PNG with transparency, an MP3
    run("convert", "-size", "900x1200", "gradient:green-white", "-fill", "red", "-draw", "rectangle 0,0 300,400",
        "-quality", "92", f("stored.jpg"))
    with_orientation(f("stored.jpg"), f("turned.jpg"), 6)
    run("convert", "-size", "640x480", "radial-gradient:white-none", "-background", "none", "png32:" + f("alpha.png"))
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f("tune.wav"), "synth", "40", "sine", "300-900",
        "sine", "500", "gain", "-8")
    run("lame", "--quiet", "-b", "192", f("tune.wav"), f("tune.mp3"))
    # Long enough that its samples, copied at once, would hold the page's thread past the bound: a minute and a
    # half of 44.1 kHz stereo, 16 million samples, as a WAV and as a FLAC
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f("long.wav"), "synth", "90", "sine", "200-2000",
        "sine", "300-3000", "gain", "-6")
    run("sox", f("long.wav"), f("long.flac"))
    # Refused: a text file named .png, a PNG whose header declares 20,000 x 20,000 pixels (its data is cut), and
    # noise named .wav
    with open(f("text.png"), "w") as text:
        text.write("not a picture\n")
    run("convert", "-size", "64x64", "xc:gray", f("tiny.png"))
    declaring(f("tiny.png"), f("huge.png"), 20000, 20000)
    with open(f("noise.wav"), "wb") as noise:
        noise.write(os.urandom(3000))
    return f


def cli_fit(env, out, paths, how, background, start):
    """The command line's pack and its notes (each slot's, in order), or its refusals."""
    result = subprocess.run([env.tool, "fit", "-o", out, "--fit", how, "--background", background, "--start", start]
                            + paths, capture_output=True, text=True, env=env.tool_environment)
    said = {slot: [] for slot in SLOTS}
    for line in result.stderr.splitlines():
        m = re.match(r"drovane-pack: slot (\d) \([^)]*\) .*?: (.*)$", line)
        if m:
            said[SLOTS[int(m[1]) - 1]].append(m[2])
    return result.returncode, said


# ---- comparing slots

def psnr(a, b):
    """Peak signal-to-noise of two 800 x 600 pictures, as rows of RGB bytes."""
    total = sum(sum((x - y) ** 2 for x, y in zip(ra, rb)) for ra, rb in zip(a, b))
    mse = total / (WIDTH * HEIGHT * 3)
    return math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)


# ---- the page

LONG_TASKS = """(() => {
  window.__longTasks = [];
  if (window.__longTaskObserver) return;
  window.__longTaskObserver = new PerformanceObserver(list => {
    for (const entry of list.getEntries()) window.__longTasks.push(Math.round(entry.duration));
  });
  window.__longTaskObserver.observe({type: 'longtask'});
})()"""


async def open_maker(tab):
    # Once the show has started, as a user finds it: its start is not the maker's to answer for
    await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE, "the shipped pack's joke")
    await tab.wait_for("!document.getElementById('maker-toggle').hidden", DIALOG_DEADLINE, "the maker's switch")
    await tab.click("#maker-toggle")


async def set_options(tab, how, background, start):
    await tab.eval(f"""(() => {{
        const form = document.getElementById('maker-form');
        form.querySelector('[name=fit][value={how}]').checked = true;
        form.elements.background.value = {json.dumps(background)};
        form.elements.start.value = {json.dumps(start)};
    }})()""")


async def choose(tab, files):
    """Chooses each slot's file, as the user's file dialog does; the page's long tasks are recorded from here."""
    await tab.eval(LONG_TASKS)
    for slot, path in zip(SLOTS, files):
        await tab.set_files(f"input[name={slot}]", [path])


def without_hints(said):
    """What each slot says, its notes' hints at options taken off."""
    return {slot: [HINT.sub("", line) for line in lines] for slot, lines in said.items()}


async def same_notes(tab, says, said, what):
    """The page's notes are the command line's, each hint at an option naming a control of the page's form."""
    check(without_hints(says) == without_hints(said), f"{what}: the page says {says}, the command line {said}")
    labels = await tab.eval("[...document.querySelectorAll('#maker-form label')].map(l => l.textContent.trim())")
    for line in (line for lines in says.values() for line in lines):
        hint = HINT.search(line)
        check(not hint or any(hint[1].startswith(label.split(":")[0] + " ") for label in labels),
              f"{what}: the note {line!r} names no control of the page's, {labels}")


def measured(tab, what):
    """Prints what a case measured, in which browser: the browsers run their cases side by side."""
    print(f"      measured ({tab.name}): {what}")


async def made(tab, held=True, said=True):
    """Waits for the maker to finish; its state and what each slot says. Held, no task on the page's thread may
    have taken longer than LONGEST_TASK meanwhile; otherwise the longest is printed, when said."""
    state = await tab.wait_for("['made', 'refused'].includes(document.getElementById('maker').dataset.state) && "
                               "document.getElementById('maker').dataset.state", MAKE_DEADLINE, "the maker's pack")
    says = await tab.eval("""Object.fromEntries(['first', 'second', 'sound'].map(name => [name,
        [...document.querySelector(`input[name=${name}]`).closest('.slot').querySelectorAll('.says p')]
          .map(p => p.textContent)]))""")
    tasks = await tab.eval("window.__longTasks")
    if held:
        check(all(t <= LONGEST_TASK for t in tasks), f"tasks of {tasks} ms on the page's thread while making")
    elif said:
        measured(tab, f"longest task on the page's thread {max(tasks, default=0):.0f} ms")
    return state, says


async def download(tab, selector):
    """The bytes a download link offers."""
    data = await tab.eval(f"""fetch(document.querySelector({json.dumps(selector)}).href).then(r => r.blob())
        .then(blob => new Promise(resolve => {{
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result.split(',')[1]);
          reader.readAsDataURL(blob);
        }}))""")
    return base64.b64decode(data)


async def save_pack(tab, path):
    """The pack the page offers, saved at `path`."""
    with open(path, "wb") as out:
        out.write(await download(tab, "#download-pack"))
    return path


async def offered(tab):
    # What the user can see, not what the markup says: a rule of the page's own may show a hidden link
    return await tab.eval("""(() => {
        const shown = element => element.getClientRects().length > 0;
        return {play: !document.getElementById('maker-play').disabled,
                pack: shown(document.getElementById('download-pack')),
                zips: [...document.querySelectorAll('[data-zip]')].filter(shown).map(a => a.download)};
      })()""")


# ---- the cases

IDENTICAL = [  # (fit, background, start, the sound)
    ("cover", "#000000", "0", "tone.wav"),
    ("contain", "#336699", "0.5", "tone.flac"),
]


async def case_identical(tab, env):
    # PNG pictures and a 22,050 Hz mono WAV: the page's pack is the command line's, byte for byte, and it says
    # the command line's notes beside each slot
    await open_maker(tab)
    for number, (how, background, start, sound) in enumerate(IDENTICAL):
        files = [env.fixture("wide.png"), env.fixture("small.png"), env.fixture(sound)]
        await set_options(tab, how, background, start)
        await choose(tab, files)
        state, says = await made(tab)
        options = f"--fit {how} --background {background} --start {start}"
        reference = os.path.join(env.work, f"identical-{number}.dll")
        status, said = cli_fit(env, reference, files, how, background, start)
        check(status == 0, f"{options}: the command line refused the fixtures: {said}")
        check(state == "made", f"{options}: the page refused them: {says}")
        await same_notes(tab, says, said, options)
        page = await download(tab, "#download-pack")
        if page != open(reference, "rb").read():
            with open(reference + ".page", "wb") as out:
                out.write(page)
            ours, theirs = (extract(env.tool, p, env.folder(p + ".media")) for p in (reference + ".page", reference))
            differ = [s for s in SLOTS if open(ours[s], "rb").read() != open(theirs[s], "rb").read()]
            raise Failure(f"{options}: the page's pack differs from the command line's in {differ or 'its prefix'}")


async def case_chosen_again(tab, env):
    # A sound chosen again while the first is still being fitted: the pack is made of the second, also when an
    # option changes afterwards and it is made again
    await open_maker(tab)
    await set_options(tab, "cover", "#000000", "0")
    pictures = [env.fixture("wide.png"), env.fixture("small.png")]
    await choose(tab, pictures + [env.fixture("long.flac")])
    await choose(tab, pictures + [env.fixture("tone.flac")])
    state, says = await made(tab)
    await set_options(tab, "cover", "#000000", "0.5")
    await tab.eval("document.getElementById('maker-form').dispatchEvent(new Event('input'))")
    state, says = await made(tab)
    reference = os.path.join(env.work, "again.dll")
    status, said = cli_fit(env, reference, pictures + [env.fixture("tone.flac")], "cover", "#000000", "0.5")
    check(status == 0 and state == "made", f"refused: the command line {said}, the page {says}")
    check(await download(tab, "#download-pack") == open(reference, "rb").read(),
          "the page's pack is not made of the sound chosen last")


async def made_as_command_line(tab, env, files, options, what):
    """Chooses the files with the options already set; the page's pack and notes must be the command line's."""
    await choose(tab, files)
    state, says = await made(tab)
    reference = os.path.join(env.work, what + ".dll")
    status, said = cli_fit(env, reference, files, *options)
    check(status == 0 and state == "made", f"{what}: refused: the command line {said}, the page {says}")
    await same_notes(tab, says, said, what)
    check(await download(tab, "#download-pack") == open(reference, "rb").read(),
          f"{what}: the page's pack differs from the command line's")


WAV_FORMS = [  # (name, sox's options for the form)
    ("u8.wav", ["-r", "11025", "-c", "1", "-b", "8", "-e", "unsigned-integer"]),
    ("s24.wav", ["-r", "44100", "-c", "2", "-b", "24"]),
    ("s32.wav", ["-r", "32000", "-c", "1", "-b", "32"]),
    ("f32.wav", ["-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point"]),
    ("six.wav", ["-r", "48000", "-c", "6", "-b", "16"]),  # WAVE_FORMAT_EXTENSIBLE
]


async def case_wav_forms(tab, env):
    # WAV's sample forms: each pack the command line's, byte for byte
    await open_maker(tab)
    await set_options(tab, "cover", "#000000", "0.25")
    for name, form in WAV_FORMS:
        sound = os.path.join(env.work, name)
        run("sox", env.fixture("tune.wav"), *form, sound, "trim", "0", "2")
        await made_as_command_line(tab, env, [env.fixture("wide.png"), env.fixture("small.png"), sound],
                                   ("cover", "#000000", "0.25"), name)


async def case_close(tab, env):
    # An MP3 from a start well into it, with a JPEG stood upright by its EXIF orientation and a transparent PNG:
    # the pictures the command line's, the sound close to it
    await open_maker(tab)
    files = [env.fixture("turned.jpg"), env.fixture("alpha.png"), env.fixture("tune.mp3")]
    await set_options(tab, "cover", "#204060", "21.5")
    await choose(tab, files)
    state, says = await made(tab)
    check(state == "made", f"the page refused the pictures and the MP3: {says}")
    page_pack = await save_pack(tab, os.path.join(env.work, "close-page.dll"))
    reference = os.path.join(env.work, "close-cli.dll")
    status, said = cli_fit(env, reference, files, "cover", "#204060", "21.5")
    check(status == 0, f"the command line refused the fixtures: {said}")
    ours, theirs = extract(env.tool, page_pack, env.folder("close-page")), extract(env.tool, reference,
                                                                                  env.folder("close-cli"))
    decibels = {slot: psnr(picture_rows(ours[slot]), picture_rows(theirs[slot])) for slot in ("first", "second")}
    decibels["sound"] = snr(samples(theirs["sound"]), samples(ours["sound"]))
    measured(tab, ", ".join(f"{slot} {value:.1f} dB" for slot, value in decibels.items()))
    for slot, bound in CLOSE_ENOUGH.items():
        check(decibels[slot] >= bound, f"{slot}: {decibels[slot]:.1f} dB from the command line's, expected {bound}")


async def case_long_sound(tab, env):
    # A long sound from a start well into it: the pack is the command line's, and the page's thread stays free
    await open_maker(tab)
    await set_options(tab, "cover", "#000000", "47.5")
    for sound in ("long.wav", "long.flac"):
        await made_as_command_line(tab, env, [env.fixture("wide.png"), env.fixture("small.png"), env.fixture(sound)],
                                   ("cover", "#000000", "47.5"), sound)


REFUSALS = [  # (slot, file), each refused beside its slot in the command line's own words
    ("first", "text.png"),
    ("second", "huge.png"),
    ("sound", "noise.wav"),
]


async def case_refusals(tab, env):
    # Each refused input is told beside its slot, and no pack is offered
    await open_maker(tab)
    good = {"first": "wide.png", "second": "small.png", "sound": "tone.wav"}
    for slot, file in REFUSALS:
        files = [env.fixture(file if s == slot else good[s]) for s in SLOTS]
        status, said = cli_fit(env, os.path.join(env.work, "refused.dll"), files, "cover", "#000000", "0")
        check(status != 0 and len(said[slot]) == 1, f"the command line took {file}: {said}")
        expected = said[slot][0]
        await choose(tab, files)
        state, says = await made(tab)
        check(state == "refused", f"{file}: the page did not refuse it")
        check(says[slot] == [expected], f"{file}: beside its slot, expected {expected!r}, found {says[slot]}")
        others = {s: v for s, v in says.items() if s != slot and v}
        check(not others, f"{file}: the other slots say {others}")
        shown = await offered(tab)
        check(shown == {"play": False, "pack": False, "zips": []}, f"{file}: offered {shown}")


# The size a picture's header declares, in place of its own, for fit to refuse it before decoding: more pixels than
# fit takes; for a JPEG, which fit decodes at as little as an eighth of its size, where no size its header holds
# is too many pixels, the most its header holds, more than libjpeg decodes on either side
DECLARED = (16000, 16000)
DECLARED_JPEG = (65535, 65535)
HEADERS = [  # (file, how ImageMagick makes it) for each way a picture's header gives its size
    ("plain.jpg", ["-quality", "90"]),
    ("metadata.jpg", ["-quality", "90"]),  # with 360 KB of comments before its frame header
    ("progressive.jpg", ["-interlace", "JPEG"]),
    ("picture.gif", []),
    ("picture.bmp", []),
    ("lossy.webp", ["-quality", "80"]),
    ("lossless.webp", ["-define", "webp:lossless=true"]),
    ("alpha.webp", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", "-quality", "80"]),
    ("picture.avif", []),
    ("picture.tif", ["-compress", "lzw"]),  # (these two the browsers cannot show: their thumbnails are fit's)
    ("picture.tga", []),
]
THUMBNAIL_BOX = (96, 72)  # px: the most a slot's thumbnail takes


async def case_header_sizes(tab, env):
    # Each kind's header is read for the picture's size: a small one is made, the same one declaring too large a
    # size (DECLARED) is refused before decoding, in the command line's words. (An AVIF, which fit does not read,
    # the browser decodes, and only the small one is made.)
    await open_maker(tab)
    status, said = cli_fit(env, os.path.join(env.work, "big.dll"),
                           [declaring(env.fixture("tiny.png"), os.path.join(env.work, "big.png"), *DECLARED),
                            env.fixture("small.png"), env.fixture("tone.wav")], "cover", "#000000", "0")
    check(status != 0 and len(said["first"]) == 1, f"the command line took a picture of {DECLARED}: {said}")
    too_big = said["first"][0]
    for name, making in HEADERS:
        small = os.path.join(env.work, name)
        run("convert", env.fixture("small.png"), *making, small)
        if name == "metadata.jpg":
            with open(small, "r+b") as f:
                jpeg = f.read()
                comment = b"\xff\xfe" + struct.pack(">H", 60002) + bytes(60000)
                f.seek(0)
                f.write(jpeg[:2] + 6 * comment + jpeg[2:])
        big = declaring(small, os.path.join(env.work, "big-" + name),
                        *(DECLARED_JPEG if name.endswith(".jpg") else DECLARED))
        for picture, expected in ((small, None), (big, too_big))[:1 if name.endswith(".avif") else 2]:
            if expected:  # (the command line's own words for this file: a header may give itself away otherwise)
                status, said = cli_fit(env, os.path.join(env.work, "big.dll"),
                                       [picture, env.fixture("small.png"), env.fixture("tone.wav")],
                                       "cover", "#000000", "0")
                check(status != 0 and len(said["first"]) == 1, f"the command line took {picture}: {said}")
                expected = said["first"][0]
            await choose(tab, [picture, env.fixture("small.png"), env.fixture("tone.wav")])
            state, says = await made(tab)
            what = os.path.basename(picture)
            if expected:
                check(state == "refused" and says["first"] == [expected],
                      f"{what}: expected {expected!r} beside its slot, found {state}, {says}")
            else:
                check(state == "made", f"{what}: refused: {says}")
                # Its thumbnail, the browser's or fit's, shown within its box
                thumbnail = "document.querySelector('#maker .slot .shown').lastElementChild"
                await tab.wait_for(f"(() => {{ const t = {thumbnail}; return t !== null && "
                                   "(t.tagName === 'CANVAS' || t.complete && t.naturalWidth > 0); })()",
                                   DIALOG_DEADLINE, f"{what}: its thumbnail")
                size = await tab.eval(f"(() => {{ const r = {thumbnail}.getBoundingClientRect(); "
                                      "return [r.width, r.height]; })()")
                check(0 < size[0] <= THUMBNAIL_BOX[0] and 0 < size[1] <= THUMBNAIL_BOX[1],
                      f"{what}: its thumbnail is {size[0]} x {size[1]} px, expected within {THUMBNAIL_BOX}")


# The page's own watch over the show: each message box it shows, and that it is never reloaded
WATCH_SHOWS = """(() => {
  window.__loaded = true;
  window.__boxes = [];
  new MutationObserver(changes => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.matches && node.matches('dialog.message-box')) window.__boxes.push(node.innerText);
  }).observe(document.body, {childList: true});
})()"""
PLAYS = 5
PLAYED = [("contain", "#336699", "0.5"), ("cover", "#000000", "0")]  # the packs made, in turn, before each play
# How much more the page's JavaScript objects may hold after the last play than after the first: a show kept
# alive holds some 60 kB of them, an eighth of the page's
HEAP_GROWTH = 0.10


async def pack_pictures(tab, env, name):
    """The offered pack's pictures, by the CRC-32 of each whole picture as the canvas shows it."""
    media = extract(env.tool, await save_pack(tab, os.path.join(env.work, name + ".dll")), env.folder(name))
    return {signatures(picture_rows(media[slot]))[0]: slot for slot in ("first", "second")}


async def shows(tab, pictures, what):
    """Waits for the canvas to show both of the pack's pictures."""
    seen = set()
    end = time.monotonic() + DIALOG_DEADLINE
    while seen != {"first", "second"}:
        check(time.monotonic() < end, f"{what}: the canvas showed only {sorted(seen)} of the pack's pictures")
        seen.add(pictures.get(await tab.eval("window.__canvasFrame()"), "other"))
        seen.discard("other")
        await asyncio.sleep(0.2)


async def play_it(tab):
    await tab.eval("document.getElementById('maker-play').scrollIntoView({block: 'center'})")
    await tab.click("#maker-play")
    await tab.wait_for("document.title === 'drovane project -- loading...'", DIALOG_DEADLINE, "the show restarting")


async def case_play(tab, env):
    # Each click restarts the show on the new pack, in the same page, packs made alternately of two choices: the
    # canvas shows the new pack's pictures, the show before ends without its farewell, and every audio context of
    # the shows before is closed. In Chromium, which tells the page's heap, the plays leave nothing behind.
    await open_maker(tab)
    await tab.eval(WATCH_SHOWS)
    files = [env.fixture("wide.png"), env.fixture("small.png"), env.fixture("tone.wav")]
    pictures, heaps = {}, []
    for play in range(PLAYS):
        what = f"play {play + 1}"
        options = PLAYED[play % len(PLAYED)]
        await set_options(tab, *options)
        if play == 0:
            await choose(tab, files)
        else:  # the same files, made again with the options of this play; the long tasks counted from here
            await tab.eval(LONG_TASKS)
            await tab.eval("document.getElementById('maker-form').dispatchEvent(new Event('input'))")
        state, says = await made(tab, held=False)
        check(state == "made", f"{what}: the page refused the fixtures: {says}")
        if options not in pictures:
            pictures[options] = await pack_pictures(tab, env, f"played-{play}")
        before = await tab.eval("window.__audioStates.length")
        await play_it(tab)
        await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE, f"{what}: the joke")
        await shows(tab, pictures[options], what)
        check(await tab.eval("window.__boxes") == [], f"{what}: a message box came: {await tab.eval('window.__boxes')}")
        states = await tab.eval("window.__audioStates")
        check(before > 0 and all(state == "closed" for state in states[:before]) and len(states) == before + 1
              and states[-1] != "closed", f"{what}: the audio contexts are {states}, {before} of them before")
        await tab.eval("window.__frames = []")  # the probe's own records, let go
        heaps.append(await tab.heap())
    check(await tab.eval("window.__loaded === true"), "the page was reloaded")
    check(await tab.eval("getComputedStyle(document.getElementById('window')).display !== 'none'"),
          "the window is not shown")
    if heaps[0] is not None:
        measured(tab, f"the page's JavaScript objects {heaps[0] / 1e3:.0f} kB after the first play, "
                      f"{heaps[-1] / 1e3:.0f} kB after the last")
        check(heaps[-1] <= heaps[0] * (1 + HEAP_GROWTH),
              f"the page's JavaScript objects grew from {heaps[0]} to {heaps[-1]} bytes")


SMALL_SCREEN = (640, 480)  # where the maker stands below the show
WHEELED = 200  # px


async def case_in_view(tab, env):
    # On a small screen, the page scrolled to the maker: "Play it" brings the show into view, and the wheel turned
    # over the show scrolls the page
    await tab.set_viewport(*SMALL_SCREEN, False)
    await open_maker(tab)
    await choose(tab, [env.fixture("wide.png"), env.fixture("small.png"), env.fixture("tone.wav")])
    state, says = await made(tab)
    check(state == "made", f"the page refused the fixtures: {says}")
    await play_it(tab)
    await tab.wait_for("!document.getElementById('window').hidden", DIALOG_DEADLINE, "the window")
    await asyncio.sleep(1)  # any scrolling done
    frame = await tab.eval("(() => { const r = document.getElementById('window').getBoundingClientRect(); "
                           "return {top: r.top, bottom: r.bottom, scrollY, height: innerHeight}; })()")
    check(0 <= frame["top"] and frame["bottom"] <= frame["height"], f"the show is out of view: {frame}")
    await tab.wheel("#canvas", WHEELED)
    await tab.wait_for(f"scrollY > {frame['scrollY']}", DIALOG_DEADLINE, "the page scrolling under the wheel")


ONE_PAGE_LIMIT = 2_500_000  # bytes
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE"), encoding="ascii") as f:
    LICENCE = f.read().strip()


async def case_one_page(tab, env):
    # "Download as a page": the site's template with the pack filled in, as the build fills it with its own, under
    # the limit, with the licence and no maker (page_check.py plays it)
    await open_maker(tab)
    await choose(tab, [env.fixture("wide.png"), env.fixture("small.png"), env.fixture("tone.wav")])
    state, says = await made(tab)
    check(state == "made", f"the page refused the fixtures: {says}")
    await tab.wait_for("document.getElementById('download-page').getClientRects().length > 0", DIALOG_DEADLINE,
                       "the page to download")
    page = await download(tab, "#download-page")
    pack = await save_pack(tab, os.path.join(env.work, "one-page.dll"))
    filled = os.path.join(env.work, "one-page.html")
    run("node", os.path.join(env.site, "one-page.js"), "fill", os.path.join(env.site, "one-page.html"), pack, filled)
    check(page == open(filled, "rb").read(), "the page offered is not the template filled with its pack")
    check(len(page) < ONE_PAGE_LIMIT, f"the page is {len(page)} bytes")
    text = page.decode()
    check(LICENCE in text, "the page does not carry LICENSE's text")
    check('id="maker"' not in text and "maker.js" not in text, "the page holds the maker")


RUNS = 20


async def case_runs(tab, env):
    # The PNG + WAV pack, made afresh on a fresh load of the page, every run the command line's. The show starts
    # beside the maker on the page's thread, so the longest task is printed, not held to the bound
    files = [env.fixture("wide.png"), env.fixture("small.png"), env.fixture("tone.wav")]
    reference = os.path.join(env.work, "runs.dll")
    status, said = cli_fit(env, reference, files, "cover", "#000000", "0")
    check(status == 0, f"the command line refused the fixtures: {said}")
    longest = 0
    for number in range(RUNS):
        if number:
            await tab.navigate(await tab.eval("location.href"))
        await tab.wait_for("document.getElementById('maker-toggle')?.hidden === false", DIALOG_DEADLINE,
                           f"run {number + 1}: the maker's switch")
        await tab.click("#maker-toggle")
        await choose(tab, files)
        state, says = await made(tab, held=False, said=False)
        longest = max([longest] + await tab.eval("window.__longTasks"))
        check(state == "made", f"run {number + 1}: refused: {says}")
        check(await download(tab, "#download-pack") == open(reference, "rb").read(),
              f"run {number + 1}: the page's pack differs from the command line's")
    measured(tab, f"longest task on the page's thread in {RUNS} runs {longest} ms")


async def case_zip(tab, env):
    # The published Windows zip, with the new pack in it, under the zip's own name
    await open_maker(tab)
    await tab.wait_for("document.querySelector('[data-zip=win64]').dataset.published !== undefined",
                       DIALOG_DEADLINE, "the page looking for the zips")
    files = [env.fixture("wide.png"), env.fixture("small.png"), env.fixture("tone.wav")]
    await choose(tab, files)
    state, says = await made(tab)
    check(state == "made", f"the page refused the fixtures: {says}")
    shown = await offered(tab)
    # Every zip the site publishes: the x86-64 one always, the 32-bit one where the Windows builds made it
    check({**shown, "zips": sorted(shown["zips"])} == {"play": True, "pack": True, "zips": env.published_zips},
          f"offered {shown}, expected a link for each of {env.published_zips}")
    pack = await download(tab, "#download-pack")
    rewritten = zipfile.ZipFile(io.BytesIO(await download(tab, "[data-zip=win64]")))
    published = zipfile.ZipFile(env.zip_path)
    check(sorted(rewritten.namelist()) == sorted(published.namelist()),
          f"the page's zip holds {rewritten.namelist()}, the published one {published.namelist()}")
    for name in published.namelist():
        expected = pack if name.endswith("pembrox.dll") else published.read(name)
        check(rewritten.read(name) == expected, f"{name} in the page's zip is not what it should be")
    check(rewritten.testzip() is None, "the page's zip is damaged")
    # Kept for the Wine check, which plays it: only a zip around the Windows build's own program will do
    kept = os.environ.get("DROVANE_PAGE_ZIP")
    check(not (kept and env.stand_in_zip), "expected the Windows build's zip published in the site, found none "
                                           "(run scripts/site after scripts/build-windows)")
    env.page_zip = kept or os.path.join(env.work, env.zip_name)
    with open(env.page_zip, "wb") as out:
        out.write(await download(tab, "[data-zip=win64]"))


class Env:
    def __init__(self, work, tool, fixture):
        self.work, self.tool, self.fixture = work, tool, fixture

    def folder(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path


async def main(page_dir, tool, chosen):
    with tempfile.TemporaryDirectory(prefix="drovane-maker-") as work:
        env = Env(work, tool, make_fixtures(work))
        env.tool_environment = tool_environment("maker_check")
        env.site = page_dir
        # The site, with a Windows zip published beside the page: the build's own, or one made like it
        site = os.path.join(work, "site")
        shutil.copytree(page_dir, site, ignore=shutil.ignore_patterns("CMakeFiles", "*.cmake", "Makefile", "program",
                                                                      "pack", "web", "CMakeCache.txt", "site"))
        version = re.search(r'data-version="([^"]+)"', open(os.path.join(site, "drovane.html")).read())[1]
        env.zip_name = VERSION_ZIP.format(version=version)
        env.zip_path = os.path.join(site, env.zip_name)
        env.stand_in_zip = not os.path.exists(env.zip_path)
        if env.stand_in_zip:
            with zipfile.ZipFile(env.zip_path, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("drovane.exe", b"MZ" + os.urandom(4096))
                z.write(os.path.join(site, "pembrox.dll"), "pembrox.dll")
                z.writestr("readme.txt", "drovane\r\n")
        env.published_zips = sorted(name for name in os.listdir(site) if name.endswith(".zip"))
        server = serve(site)
        url = f"http://127.0.0.1:{server.server_address[1]}/drovane.html"
        cases = [(name, fn) for name, fn in globals().items() if name.startswith("case_")]
        cases = [(name, fn) for name, fn in cases if not chosen or name.removeprefix("case_") in chosen]

        # The browsers side by side, each in a folder of its own: much of a case is waiting for a show's pause
        async def cases_in(name):
            own = copy.copy(env)
            own.work = os.path.join(work, name)
            os.mkdir(own.work)
            async with browser(name, own.work, True) as driven:
                return sum([not await run_case(driven, url, case, own) for _, case in cases])
        failures = sum(await asyncio.gather(*map(cases_in, chosen_browsers())))
        server.shutdown()
        return 1 if failures else 0


if __name__ == "__main__":
    command_line(__doc__, globals(), main)
