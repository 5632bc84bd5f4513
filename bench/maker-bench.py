#!/usr/bin/python3
"""Times the web page's maker, from choosing the files to the pack offered, in headless Chromium and Firefox ESR
(tests/web/browsers.py; DROVANE_BROWSERS chooses one), beside drovane-pack fit on the same files, round after
round, on sets of files:
  photos  two 12-megapixel JPEGs and a 3-minute MP3
  flac    the same JPEGs and a 3-minute FLAC
  large   a 100-megapixel PNG and a 100-megapixel JPEG, with a short WAV
For each it prints medians: the time from opening the maker to its workers ready, the ratio of the times within a
round, the page's longest task (in Chromium: Firefox reports none), and the browser's peak memory (all its
processes' resident memory, sampled); then what the site weighs as a web server sends it, gzipped. It judges
nothing: the aims are a page as fast as the command line (at most 1.25 times its time on the photos, twice on the
large pictures) and no task on the page's thread over 200 ms. On a busy machine the ratio, taken within each
round, is fairer than the times themselves.

Usage: bench/maker-bench.py [BUILD_DIR] [ROUNDS] [SET...]   (defaults: build 3, every set). Build first:
scripts/build, scripts/build-web.
"""

import asyncio
import gzip
import os
import statistics
import subprocess
import sys
import tempfile
import struct
import time
import zlib

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "web"))
from maker_check import LONG_TASKS, SLOTS, open_maker  # noqa: E402
from browsers import browser, chosen_browsers  # noqa: E402
from page_check import PAGE_PROBE, serve  # noqa: E402

SITE = os.path.join(root, "build-web", "site")
DEADLINE = 600.0  # s for one pack: generous, it shortens nothing measured

# When the page is first given a file, and when the maker's state turns to made or refused, by the page's own clock
STATE_WATCH = """(() => {
  const maker = document.getElementById('maker');
  window.__chosenAt = window.__madeAt = undefined;
  for (const input of maker.querySelectorAll('input[type=file]')) {
    input.addEventListener('change', () => { window.__chosenAt = window.__chosenAt || performance.now(); });
  }
  new MutationObserver((_, observer) => {
    if (!['made', 'refused'].includes(maker.dataset.state)) return;
    window.__madeAt = [maker.dataset.state, performance.now()];
    observer.disconnect();
  }).observe(maker, {attributes: true, attributeFilter: ['data-state']});
})()"""


LARGE_SIDE, LARGE_FROM = 10000, 1000  # px: a 100-megapixel picture, each pixel of a plasma made ten by ten


def large_picture(f, seed, colours, name):
    """A 100-megapixel PNG or JPEG, from a 1000 x 1000 plasma by ImageMagick, enlarged here row by row: ImageMagick
    itself keeps so large a picture in a disk cache, under Debian's limits, and takes minutes over it."""
    subprocess.run(["convert", "-size", f"{LARGE_FROM}x{LARGE_FROM}", "-seed", seed, "plasma:" + colours,
                    "-depth", "8", f("plasma.ppm")], check=True)
    with open(f("plasma.ppm"), "rb") as ppm:
        small = ppm.read()[-LARGE_FROM * LARGE_FROM * 3:]
    times = LARGE_SIDE // LARGE_FROM
    rows = (b"".join(small[y * LARGE_FROM * 3 + x * 3:y * LARGE_FROM * 3 + x * 3 + 3] * times
                     for x in range(LARGE_FROM)) for y in range(LARGE_FROM))
    if name.endswith(".jpg"):
        with subprocess.Popen(["cjpeg", "-quality", "90", "-outfile", f(name)], stdin=subprocess.PIPE) as cjpeg:
            cjpeg.stdin.write(b"P6 %d %d 255\n" % (LARGE_SIDE, LARGE_SIDE))
            for row in rows:
                cjpeg.stdin.write(row * times)
            cjpeg.stdin.close()
        if cjpeg.returncode:
            sys.exit("maker-bench: cjpeg failed")
        return
    deflate = zlib.compressobj(6)
    data = bytearray()
    for row in rows:
        data += deflate.compress((b"\0" + row) * times)
    data += deflate.flush()
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body
                                + struct.pack(">I", zlib.crc32(kind + body)))
    with open(f(name), "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", LARGE_SIDE, LARGE_SIDE, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))


def make_fixtures(work, chosen):
    """The files of each set chosen: photograph-like pictures, and a stereo tune at 44.1 kHz."""
    f = lambda name: os.path.join(work, name)
    run = lambda *argv: subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    photo = lambda seed, colours, size, name: run("convert", "-size", "1000x750", "-seed", seed, "plasma:" + colours,
                                                  "-resize", size + "!", "-quality", "90", f(name))
    sets = {}
    if {"photos", "flac"} & set(chosen):
        photo("1", "orange-navy", "4000x3000", "one.jpg")
        photo("2", "green-purple", "4000x3000", "two.jpg")
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f("tune.wav"), "synth", "180", "sine", "200-2000",
            "sine", "300-3000", "vol", "0.5")
        run("lame", "--quiet", "-b", "192", f("tune.wav"), f("tune.mp3"))
        run("sox", f("tune.wav"), f("tune.flac"))
        sets["photos"] = [f("one.jpg"), f("two.jpg"), f("tune.mp3")]
        sets["flac"] = [f("one.jpg"), f("two.jpg"), f("tune.flac")]
    if "large" in chosen:
        large_picture(f, "3", "red-blue", "large.png")
        large_picture(f, "4", "yellow-green", "large.jpg")
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f("short.wav"), "synth", "6", "sine", "440")
        sets["large"] = [f("large.png"), f("large.jpg"), f("short.wav")]
    return {name: sets[name] for name in chosen}


def browser_memory(work):
    """The resident memory, in bytes, of the browser whose profile is under `work`: the processes started with it
    (Chromium's --user-data-dir, Firefox's --profile) and all their children, which may not name it."""
    parents, named = {}, set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parents[pid] = f.read().rsplit(")", 1)[1].split()[1]
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if work.encode() in f.read():
                    named.add(pid)
        except (OSError, IndexError):
            pass
    total = 0
    for pid in parents:
        ancestor = pid
        while ancestor in parents and ancestor not in named:
            ancestor = parents[ancestor]
        if ancestor not in named:
            continue
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total


def command_line(tool, work, files):
    start = time.monotonic()
    subprocess.run([tool, "fit", "-o", os.path.join(work, "p.dll")] + files, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


async def page(driven, url, files, work):
    """The page's seconds from the first file chosen to its pack, its longest task meanwhile in ms (None where the
    browser tells none), the browser's peak memory in bytes, and the seconds from opening the maker to its
    workers ready."""
    async with driven.tab(url, PAGE_PROBE) as tab:
        await open_maker(tab)
        opened = time.monotonic()
        # (the workers start with the maker's opening, and compile fit's module and practise while the user
        # chooses files)
        await tab.wait_for("document.getElementById('maker').dataset.workers === 'ready'", DEADLINE, "the workers")
        ready = time.monotonic() - opened
        await tab.eval(STATE_WATCH)
        # The three files chosen at once, as the command line is given them, and timed from the first the page
        # is given: the browsers' drivers take up to a few hundred milliseconds to choose each file
        await tab.eval(LONG_TASKS)
        await asyncio.gather(*(tab.set_files(f"input[name={slot}]", [path]) for slot, path in zip(SLOTS, files)))
        end, peak = time.monotonic() + DEADLINE, 0
        while not (made := await tab.eval("window.__madeAt")):
            if time.monotonic() > end:
                sys.exit("maker-bench: the page made no pack in time")
            peak = max(peak, browser_memory(work))
            await asyncio.sleep(0.2)
        if made[0] != "made":
            sys.exit(f"maker-bench: the page refused the fixtures: {made}")
        tasks = await tab.eval("window.__longTasks")
        # (Firefox reports no long tasks: the bound is Chromium's to tell)
        start = await tab.eval("window.__chosenAt")
        return (made[1] - start) / 1000, max(tasks, default=0) if driven.name == "chromium" else None, peak, ready


def transfer_sizes():
    """Each file of the site and its size gzipped, as a web server sends it."""
    sizes = {}
    for name in sorted(os.listdir(SITE)):
        with open(os.path.join(SITE, name), "rb") as f:
            sizes[name] = len(gzip.compress(f.read(), 6))
    return sizes


async def main(build, rounds, chosen):
    tool = os.path.join(root, build, "drovane-pack")
    for needed, how in ((tool, "scripts/build"), (os.path.join(SITE, "drovane.html"), "scripts/build-web")):
        if not os.path.exists(needed):
            sys.exit(f"maker-bench: expected {needed}; run {how}")
    median = statistics.median
    print(f"maker-bench: {rounds} rounds, medians")
    with tempfile.TemporaryDirectory(prefix="drovane-maker-bench-") as work:
        sets = make_fixtures(work, chosen)
        server = serve(SITE)
        url = f"http://127.0.0.1:{server.server_address[1]}/drovane.html"
        for browser_name in chosen_browsers():
            async with browser(browser_name, work, True) as driven:
                for name, files in sets.items():
                    cli, web, longest, peaks, readies = [], [], [], [], []
                    for _ in range(rounds):
                        cli.append(command_line(tool, work, files))
                        seconds, task, peak, ready = await page(driven, url, files, work)
                        web.append(seconds)
                        longest.append(task)
                        peaks.append(peak)
                        readies.append(ready)
                    print(f"{name} in {browser_name}: {' '.join(os.path.basename(f) for f in files)}")
                    print(f"  {'drovane-pack fit, the three files':<36} {median(cli):6.2f} s wall")
                    print(f"  {'the maker, opened to workers ready':<36} {median(readies):6.2f} s wall")
                    print(f"  {'the page, from choosing to the pack':<36} {median(web):6.2f} s wall")
                    if None not in longest:
                        print(f"  {'the page, its longest task':<36} {median(longest):6.0f} ms")
                    print(f"  {'the browser, its peak memory':<36} {max(peaks) / 1e6:6.0f} MB")
                    print(f"  the page / the command line, within a round: "
                          f"{median(w / c for w, c in zip(web, cli)):.2f}x")
        server.shutdown()
    sizes = transfer_sizes()
    print(f"the site as sent, gzipped: {sum(sizes.values()) / 1e6:.2f} MB; "
          + ", ".join(f"{name} {size / 1e3:.0f} kB" for name, size in sizes.items() if size > 20000))


SETS = ("photos", "flac", "large")

if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) > 1 and not args[1].isdigit() or not set(args[2:]) <= set(SETS):
        sys.exit(__doc__.strip().splitlines()[-2])
    asyncio.run(main(args[0] if args else "build", int(args[1]) if len(args) > 1 else 3, args[2:] or list(SETS)))
