"""Checks the joke's web page in headless Chromium and Firefox ESR, each driven as browsers.py says.

Usage: page_check.py PAGE_DIR DROVANE_PACK [CASE...]

PAGE_DIR holds the built page (drovane.html, .js, .wasm) and pembrox.dll; DROVANE_PACK is the native pack tool,
used to take the pictures out of that pack so that the canvas can be compared with them pixel for pixel. Each
case serves its own copy of the folder on 127.0.0.1, or opens it from disk, in a fresh tab of a private browser.
The CASEs named (show, no_pack, fits, ...) run alone; without any, all of them run.
"""

import asyncio
import functools
import http.server
import json
import os
import pathlib
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browsers import Failure, browser, check, chosen_browsers  # noqa: E402

# What the user is shown.
LOADING_CAPTION = "drovane project -- loading..."
JOKE_CAPTION = "drovane project -- sorry, it's april fools' day joke! 8)"
BOX_CAPTION = "drovane project"
FAILURE_TEXT = "pembrox.dll dynamic loading failed."
FAREWELL_TEXT = ("have a good april fools' day! :)\n"
                 "(and, do not tell anyone what it is really)\n"
                 "\n"
                 "if you interested in drovane, visit #drovane at irc.libera.chat.")
WIDTH, HEIGHT = 800, 600
# The licence, which the page carries as LICENSE states it
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE"), encoding="ascii") as f:
    LICENCE = f.read().strip()
BLINK_PERIOD = 0.650  # s

# The screens the page must fit: (width, height, a phone's, whether the canvas has room for its own size)
VIEWPORTS = [(1280, 800, False, True), (800, 600, False, False), (640, 480, False, False), (390, 844, True, False)]
# A scaled canvas takes at least this share of the room the viewport has at the canvas's aspect, so that fitting
# does not turn into shrinking
ROOM_USED = 0.8

# How much of the second picture a damaged pack keeps: its 14-byte file header and the start of its info header,
# so that the picture cannot be decoded.
SECOND_PICTURE_KEPT = 20  # bytes

# Generous deadlines: the machine may be busy, and none of them shortens what is checked.
LOAD_DEADLINE = 60.0    # s, from opening the page to the joke caption
DIALOG_DEADLINE = 30.0  # s

# Rows of the canvas sampled every 10 ms to time the blink; the whole canvas is compared only now and then, as
# reading it all back is slow enough to hold up the program on a busy machine.
SAMPLE_ROWS = list(range(37, HEIGHT, 75))

# Put into every page before its own scripts: a record of each change of the sampled rows, a reading of the
# whole canvas, and the sound's loudness. Canvas contents are told apart by the CRC-32 of their RGB bytes; the
# sound is tapped with an analyser beside the browser's speakers, so what is recorded is what plays.
PAGE_PROBE = r"""
(() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  const rgbCrc = (data, c) => {
    for (let i = 0; i < data.length; i++) {
      if ((i & 3) !== 3) c = table[(c ^ data[i]) & 0xff] ^ (c >>> 8);
    }
    return c;
  };
  const canvasRows = (rows) => {
    const canvas = document.getElementById('canvas'), context = canvas.getContext('2d');
    let crc = -1;
    for (const y of rows) crc = rgbCrc(context.getImageData(0, y, canvas.width, 1).data, crc);
    return (crc ^ -1) >>> 0;
  };
  // The whole canvas in one reading: Firefox takes about as long over one row as over all of them
  window.__canvasFrame = () => {
    const canvas = document.getElementById('canvas');
    return (rgbCrc(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data, -1) ^ -1) >>> 0;
  };
  window.__frames = [];
  addEventListener('load', () => setInterval(() => {
    const crc = canvasRows(SAMPLE_ROWS);
    const frames = window.__frames;
    if (!frames.length || frames[frames.length - 1].crc !== crc) frames.push({t: performance.now(), crc});
  }, 10));

  // The state of every audio context the page opens, as it changes; the contexts themselves are not held
  window.__audioStates = [];
  const AudioContextOpened = window.AudioContext;
  window.AudioContext = function (...args) {
    const context = new AudioContextOpened(...args), index = window.__audioStates.length;
    window.__audioStates.push(context.state);
    context.addEventListener('statechange', event => { window.__audioStates[index] = event.target.state; });
    return context;
  };
  window.AudioContext.prototype = AudioContextOpened.prototype;

  // The workers the page starts: the maker's load fit's module, which should not delay the show
  window.__workers = [];
  const WorkerStarted = window.Worker;
  window.Worker = function (url, ...rest) {
    window.__workers.push(String(url));
    return new WorkerStarted(url, ...rest);
  };
  window.Worker.prototype = WorkerStarted.prototype;

  window.__sound = null;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    const source = this, context = this.context, analyser = context.createAnalyser();
    source.connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    window.__audioState = () => context.state;
    const sound = window.__sound = {loop: source.loop, duration: source.buffer.duration, levels: [],
                                    startedAt: context.currentTime, ended: false};
    source.addEventListener('ended', () => { sound.ended = true; });
    const timer = setInterval(() => {
      if (context.state === 'closed') return clearInterval(timer);  // that show has ended
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      sound.levels.push([context.currentTime - sound.startedAt, Math.sqrt(sum / samples.length), performance.now()]);
    }, 50);
    return start.apply(this, args);
  };
})();
""".replace("SAMPLE_ROWS", json.dumps(SAMPLE_ROWS)).replace("HEIGHT", str(HEIGHT))


# ---- the pictures the canvas must show

def picture_rows(path):
    """The RGB bytes of each row of the top-left 800 x 600 of an uncompressed 8-bit BMP, as the page shows it."""
    data = open(path, "rb").read()
    check(data[:2] == b"BM", f"{path}: expected a BMP file")
    pixels_at, header_size, width, height, _, bits, compression = struct.unpack_from("<I I i i H H I", data, 10)
    check(bits == 8 and compression == 0, f"{path}: expected 8 bits per pixel, uncompressed; found {bits}, {compression}")
    check(width >= WIDTH and abs(height) >= HEIGHT, f"{path}: expected at least {WIDTH} x {HEIGHT} pixels")
    palette = data[14 + header_size:pixels_at]
    colours = struct.unpack_from("<I", data, 46)[0] or 256
    rgb = [palette[4 * i + 2:4 * i + 3] + palette[4 * i + 1:4 * i + 2] + palette[4 * i:4 * i + 1] for i in range(colours)]
    stride = (width + 3) & ~3
    rows = []
    for y in range(HEIGHT):
        start = pixels_at + (y if height < 0 else abs(height) - 1 - y) * stride
        rows.append(b"".join(rgb[i] for i in data[start:start + WIDTH]))
    return rows


def signatures(rows):
    """The CRC-32 of the whole picture and of its sampled rows, as the page probe computes them."""
    return (functools.reduce(lambda crc, row: zlib.crc32(row, crc), rows, 0),
            functools.reduce(lambda crc, y: zlib.crc32(rows[y], crc), SAMPLE_ROWS, 0))


BLACK_FRAME, BLACK_ROWS = signatures([bytes(3 * WIDTH)] * HEIGHT)


def name_of(pictures, crc):
    return pictures.get(crc, f"unknown {crc:08x}")


# ---- the browser

async def run_case(browser, url, case, *arguments):
    """Runs one case in a fresh tab of the browser at `url`, and says how it went: True when it passed."""
    try:
        async with browser.tab(url, PAGE_PROBE) as tab:
            await case(tab, *arguments)
            check(not tab.exceptions, f"exceptions reached the page: {tab.exceptions}")
        print(f"ok    {case.__name__} ({browser.name})")
        return True
    except Failure as failure:
        print(f"FAIL  {case.__name__} ({browser.name}): {failure}")
        return False


def command_line(doc, names, main):
    """A check's command line, PAGE_DIR DROVANE_PACK [CASE...], as the usage line of its `doc` says: runs
    main(PAGE_DIR, DROVANE_PACK, CASEs) over the cases among `names` (the functions named case_...)."""
    cases = [name.removeprefix("case_") for name in names if name.startswith("case_")]
    if len(sys.argv) < 3 or not set(sys.argv[3:]) <= set(cases):
        sys.exit(doc.strip().splitlines()[2] + "\nCASEs: " + " ".join(cases))
    try:
        sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3:])))
    except Failure as failure:
        sys.exit(f"FAIL  {failure}")


def serve(root):
    """Serves root on 127.0.0.1 from a thread; returns the server, whose port is its second address part."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the cases

DIALOG = "document.querySelector('[role=alertdialog]')"


async def dialog_shown(tab):
    """Waits for the message box and returns its label, text and buttons."""
    await tab.wait_for(f"{DIALOG} !== null && {DIALOG}.open", DIALOG_DEADLINE, "a message box")
    return await tab.eval(f"""(() => {{
        const box = {DIALOG};
        const text = document.getElementById(box.getAttribute('aria-describedby'));
        return {{label: box.getAttribute('aria-label'), text: text.innerText,
                buttons: [...box.querySelectorAll('button')].map(b => b.textContent)}};
    }})()""")


async def frame_hidden(tab):
    return await tab.eval("getComputedStyle(document.getElementById('window')).display === 'none'")


def check_box(box, text):
    check(box == {"label": BOX_CAPTION, "text": text, "buttons": ["OK"]}, f"message box: {box}")


async def dismiss(tab, how):
    await how()
    await tab.wait_for(f"{DIALOG} === null", DIALOG_DEADLINE, "the message box closing")


async def case_show(tab, pictures):
    # Loading: a black window under the loading caption, still so 2 s on (a browser just started may take a while
    # to show the first)
    await tab.wait_for(f"document.title === {json.dumps(LOADING_CAPTION)}", LOAD_DEADLINE, "the loading caption")
    await asyncio.sleep(2)
    check(await tab.eval("document.title") == LOADING_CAPTION, "the loading caption 2 s on")
    check(await tab.eval("document.getElementById('caption').textContent") == LOADING_CAPTION,
          "the title bar shows the loading caption")
    check(await tab.eval("window.__canvasFrame()") == BLACK_FRAME, "the canvas is black at 2 s")
    check(await tab.eval("document.querySelector('.licence pre').textContent.trim()") == LICENCE,
          "the page carries LICENSE's text")

    # The joke: its caption, then let the pictures blink and the sound go round once and a bit
    await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE, "the joke caption")
    check(await tab.eval("document.getElementById('caption').textContent") == JOKE_CAPTION,
          "the title bar shows the joke caption")
    check(await tab.eval("window.__workers") == [],
          f"the page started workers with the maker still closed: {await tab.eval('window.__workers')}")
    await tab.wait_for("window.__sound !== null", DIALOG_DEADLINE, "the sound starting")
    duration = await tab.eval("window.__sound.duration")
    seen = set()
    end = time.monotonic() + LOAD_DEADLINE
    while not await tab.eval(f"window.__sound.levels.some(([t]) => t > {duration + 2.5})"):
        check(time.monotonic() < end, "the sound playing past its end")
        seen.add(name_of(pictures["frame"], await tab.eval("window.__canvasFrame()")))
        await asyncio.sleep(0.3)
    check(seen <= {"black", "first", "second"} and {"first", "second"} <= seen,
          f"the canvas showed {sorted(seen)}")

    frames = await tab.eval("window.__frames")
    drawn = [f for f in frames if f["crc"] != BLACK_ROWS]
    names = [name_of(pictures["rows"], f["crc"]) for f in drawn]
    check(len(names) >= 6, f"the pictures changed only {len(names)} times")
    check(all(n in ("first", "second") for n in names), f"the canvas showed {sorted(set(names))}")
    check(all(a != b for a, b in zip(names, names[1:])), f"the pictures do not take turns: {names}")
    # Measured over the whole run, so that one late turn on a busy machine does not count for much
    period = (drawn[-1]["t"] - drawn[0]["t"]) / 1000 / (len(drawn) - 1)
    check(abs(period - BLINK_PERIOD) < 0.03, f"the pictures change every {period:.3f} s")

    sound = await tab.eval("window.__sound")
    check(sound["loop"] and not sound["ended"], f"the sound is not looping: {sound['loop']=} {sound['ended']=}")
    heard = lambda start, end: max((level for t, level, _ in sound["levels"] if start <= t < end), default=0)
    check(heard(0, duration) > 0.01, "the sound is silent in its first round")
    check(heard(duration + 0.5, duration + 2.5) > 0.01, "the sound is silent in its second round")

    # Close: the frame goes, the sound stops, and the farewell box follows
    await tab.click("#close")
    closed_at = await tab.eval("performance.now()")
    box = await dialog_shown(tab)
    check_box(box, FAREWELL_TEXT)
    check(await frame_hidden(tab), "the window frame is still shown beside the farewell box")
    await asyncio.sleep(0.5)
    after = [level for _, level, at in await tab.eval("window.__sound.levels") if at > closed_at + 300]
    check(after and all(level == 0 for level in after), f"the sound goes on after closing: {after}")
    await dismiss(tab, lambda: tab.click("[role=alertdialog] button"))


async def case_no_pack(tab, pictures):
    box = await dialog_shown(tab)
    check_box(box, FAILURE_TEXT)
    check(await frame_hidden(tab), "a window frame is shown without a pack")
    check(await tab.eval("window.__sound") is None, "a sound plays without a pack")
    await dismiss(tab, tab.press_enter)


async def case_short_pack(tab, pictures):
    # The second picture's header is cut: the first picture stays on screen through both phases
    await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE, "the joke caption")
    await asyncio.sleep(4 * BLINK_PERIOD)
    frames = await tab.eval("window.__frames")
    names = [name_of(pictures["rows"], f["crc"]) for f in frames if f["crc"] != BLACK_ROWS]
    check(names == ["first"], f"expected the first picture alone, found {names}")
    check(name_of(pictures["frame"], await tab.eval("window.__canvasFrame()")) == "first",
          "the first picture is not shown whole")
    check(await tab.eval("document.title") == JOKE_CAPTION, "the show stopped")
    check(not tab.exceptions, f"exceptions reached the page: {tab.exceptions}")

    await tab.click("#close")
    check_box(await dialog_shown(tab), FAREWELL_TEXT)
    await dismiss(tab, lambda: tab.click("[role=alertdialog] button"))


async def case_sound_waits(tab, pictures):
    # The browser keeps the sound off until the user first touches the page; the show goes on meanwhile
    await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE, "the joke caption")
    await tab.wait_for("window.__sound !== null", DIALOG_DEADLINE, "the sound starting")
    await asyncio.sleep(3 * BLINK_PERIOD)
    check(await tab.eval("window.__audioState()") == "suspended", "the sound is not held back")
    check(len(await tab.eval("window.__frames")) > 2, "the pictures wait for the sound")

    # A key press lets it join
    await tab.press_enter()
    await tab.wait_for("window.__sound.levels.some(([, level]) => level > 0.01)", DIALOG_DEADLINE,
                       "the sound after a key press")
    check(await tab.eval("window.__audioState()") == "running", "the sound is held back after a key press")


# Where the page's parts are, in the viewport's pixels, and what is under the middle of its Close button
LAYOUT = """(() => {
    const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
    };
    const close = box('#close');
    const hit = document.elementFromPoint((close.left + close.right) / 2, (close.top + close.bottom) / 2);
    return {viewport: {left: 0, top: 0, right: innerWidth, bottom: innerHeight},
            page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
            frame: box('#window'), canvas: box('#canvas'), close, licence: box('.licence summary'),
            closeHit: hit !== null && hit.closest('#close') !== null};
})()"""


def inside(inner, outer):
    return (inner["left"] >= outer["left"] and inner["top"] >= outer["top"] and inner["right"] <= outer["right"]
            and inner["bottom"] <= outer["bottom"])


def overlap(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]


async def case_fits(tab, pictures):
    # The window, resized through each screen while the joke plays: all of it in view at the canvas's aspect, its
    # Close button where a click reaches it, and the licence line beside the show, not over it
    await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE, "the joke caption")
    drawn = [crc for crc, name in pictures["frame"].items() if name != "black"]
    pictures_shown = f"{json.dumps(drawn)}.includes(window.__canvasFrame())"
    await tab.wait_for(pictures_shown, DIALOG_DEADLINE, "a picture")
    for width, height, phone, room in VIEWPORTS:
        await tab.set_viewport(width, height, phone)
        at = f"at {width}x{height}"
        layout = await tab.eval(LAYOUT)
        viewport, frame, canvas = layout["viewport"], layout["frame"], layout["canvas"]
        check(inside(frame, viewport), f"{at}: the window {frame} is not all in view")
        check(layout["page"] == [width, height], f"{at}: the page is {layout['page']}, to be scrolled")
        check(inside(canvas, frame), f"{at}: the canvas {canvas} is outside its window {frame}")
        shown = (canvas["right"] - canvas["left"], canvas["bottom"] - canvas["top"])
        check(abs(shown[1] - shown[0] * HEIGHT / WIDTH) <= 1,
              f"{at}: the canvas is {shown}, not at {WIDTH}:{HEIGHT}")
        if room:
            check(shown == (WIDTH, HEIGHT), f"{at}: the canvas is {shown}, not its own {WIDTH} x {HEIGHT}")
        else:
            check(shown[0] <= WIDTH, f"{at}: the canvas is enlarged to {shown}")
            check(shown[0] >= ROOM_USED * min(width, height * WIDTH / HEIGHT),
                  f"{at}: the canvas is shrunk to {shown}")
        check(inside(layout["close"], viewport) and layout["closeHit"],
              f"{at}: the Close button {layout['close']} is out of reach")
        check(not overlap(layout["licence"], frame), f"{at}: the licence line {layout['licence']} covers the window")
        check(await tab.eval(pictures_shown), f"{at}: the canvas shows no picture")

    # On the last, the phone's, the Close button ends the show, and the farewell box's OK is in reach too
    await tab.click("#close")
    check_box(await dialog_shown(tab), FAREWELL_TEXT)
    check(await frame_hidden(tab), "the window frame is still shown beside the farewell box")
    ok = await tab.eval("(() => { const r = document.querySelector('[role=alertdialog] button')"
                        ".getBoundingClientRect(); return {left: r.left, top: r.top, right: r.right, "
                        "bottom: r.bottom}; })()")
    check(inside(ok, {"left": 0, "top": 0, "right": VIEWPORTS[-1][0], "bottom": VIEWPORTS[-1][1]}),
          f"the farewell box's OK {ok} is out of view")
    await dismiss(tab, lambda: tab.click("[role=alertdialog] button"))


async def case_from_disk(tab, pictures):
    # Opened from disk, the browser will not fetch the program or its pack: the page says how to serve its
    # folder. Following it word for word (but on a free port, as 8000 may be taken here) plays the joke.
    text = await tab.wait_for("document.body?.innerText.includes('http.server') && document.body.innerText",
                              DIALOG_DEADLINE, "the page saying how to serve it")
    check(await frame_hidden(tab), "a window frame is shown on a page that cannot run")
    command = [line.strip() for line in text.splitlines() if "http.server" in line]
    url = re.search(r"http://127\.0\.0\.1:(\d+)/\S+", text)
    check(len(command) == 1 and url, f"expected one serving command and the URL to open, found: {text!r}")
    argv = shlex.split(command[0])
    check(argv[:3] == ["python3", "-m", "http.server"] and url[1] in argv,
          f"expected python3's http.server on the URL's port {url[1]}, found {argv}")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = str(probe.getsockname()[1])
    server = subprocess.Popen([port if word == url[1] else word for word in argv], cwd=tempfile.gettempdir(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        served = url[0].replace(f":{url[1]}/", f":{port}/")
        end = time.monotonic() + DIALOG_DEADLINE
        while True:
            try:
                urllib.request.urlopen(served).close()
                break
            except OSError:
                check(server.poll() is None, f"{argv} exited with status {server.returncode}")
                check(time.monotonic() < end, f"{served} not served within {DIALOG_DEADLINE:.0f} s")
                await asyncio.sleep(0.2)
        await tab.navigate(served)
        await tab.wait_for(f"document.title === {json.dumps(JOKE_CAPTION)}", LOAD_DEADLINE,
                           f"the joke caption at {served}")
    finally:
        server.terminate()
        server.wait()


async def case_one_page(tab, pictures):
    # The joke sent as one page, opened from disk with nothing beside it: the whole show, on the page's own pack
    await case_show(tab, pictures)


async def case_one_page_sound(tab, pictures):
    await case_sound_waits(tab, pictures)


def pack_pictures(tool, pack, media):
    """The pack's pictures as the canvas must show them: the CRC-32 of each whole, and of its sampled rows."""
    subprocess.run([tool, "extract", pack, media], check=True, stdout=subprocess.DEVNULL)
    pictures = {"frame": {BLACK_FRAME: "black"}, "rows": {BLACK_ROWS: "black"}}
    for name, file in (("first", "black.bmp"), ("second", "white.bmp")):
        frame, rows = signatures(picture_rows(os.path.join(media, file)))
        pictures["frame"][frame] = pictures["rows"][rows] = name
    return pictures


def one_page(page_dir, tool, work):
    """The joke as one page, alone in a folder, around a pack of its own, filled in as the maker fills it."""
    f = lambda name: os.path.join(work, name)
    quiet = {"check": True, "stdout": subprocess.DEVNULL}
    subprocess.run(["convert", "-size", "900x600", "gradient:orange-purple", f("one.png")], **quiet)
    subprocess.run(["convert", "-size", "640x480", "-seed", "5", "plasma:", f("two.png")], **quiet)
    subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", f("one.wav"), "synth", "3", "sine", "523"], **quiet)
    subprocess.run([tool, "fit", "-q", "-o", f("one.dll"), f("one.png"), f("two.png"), f("one.wav")], **quiet)
    os.makedirs(f("one page, alone"))
    subprocess.run(["node", os.path.join(page_dir, "one-page.js"), "fill", os.path.join(page_dir, "one-page.html"),
                    f("one.dll"), f("one page, alone/drovane-joke.html")], **quiet)
    return pathlib.Path(f("one page, alone/drovane-joke.html")).as_uri(), pack_pictures(tool, f("one.dll"), f("one"))


async def main(page_dir, tool, chosen):
    with tempfile.TemporaryDirectory(prefix="drovane-web-") as work:
        # The pictures as they must appear, and the pack's layout, from the pack itself
        media = os.path.join(work, "media")
        pictures = pack_pictures(tool, os.path.join(page_dir, "pembrox.dll"), media)
        second_slot = os.path.getsize(os.path.join(media, "prefix.bin")) + \
            os.path.getsize(os.path.join(media, "black.bmp"))

        # One folder per case: the page as built, without its pack, with a pack cut inside the second picture's
        # header, and opened from disk in a folder whose name needs quoting in a shell; and the joke as one page
        site = os.path.join(work, "site")
        for case in ("show", "no-pack", "short-pack", "on disk, Ann's copy"):
            shutil.copytree(page_dir, os.path.join(site, case))
        os.remove(os.path.join(site, "no-pack", "pembrox.dll"))
        os.truncate(os.path.join(site, "short-pack", "pembrox.dll"), second_slot + SECOND_PICTURE_KEPT)
        alone, its_pictures = one_page(page_dir, tool, work)

        server = serve(site)
        failures = 0
        served = lambda folder: f"http://127.0.0.1:{server.server_address[1]}/{folder}/drovane.html"
        on_disk = lambda folder: pathlib.Path(site, folder, "drovane.html").as_uri()
        for autoplay, cases in ((True, ((served("show"), case_show, pictures),
                                        (served("no-pack"), case_no_pack, pictures),
                                        (served("short-pack"), case_short_pack, pictures),
                                        (served("show"), case_fits, pictures),
                                        (on_disk("on disk, Ann's copy"), case_from_disk, pictures),
                                        (alone, case_one_page, its_pictures))),
                                (False, ((served("show"), case_sound_waits, pictures),
                                         (alone, case_one_page_sound, its_pictures)))):
            cases = [case for case in cases if not chosen or case[1].__name__.removeprefix("case_") in chosen]
            if not cases:
                continue
            # The browsers side by side: much of a case is waiting for the show's pause
            async def cases_in(name):
                async with browser(name, work, autoplay) as driven:
                    return sum([not await run_case(driven, url, run, its) for url, run, its in cases])
            failures += sum(await asyncio.gather(*map(cases_in, chosen_browsers())))
        server.shutdown()
        return 1 if failures else 0


if __name__ == "__main__":
    command_line(__doc__, globals(), main)
