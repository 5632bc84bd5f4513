#!/usr/bin/python3
"""Times the web page's maker on two 12-megapixel JPEGs and a 3-minute MP3, from choosing the files to the pack
offered, in headless Chromium driven through its DevTools protocol, beside drovane-pack fit on the same files,
round after round; prints medians, the page's longest task and the ratio of the times, and judges nothing (the
aim is a page at most twice as slow as the command line). On a busy machine the ratio, taken within each round,
is fairer than the times themselves.

Usage: bench/maker-bench.py [BUILD_DIR] [ROUNDS]   (defaults: build 3). Build first: scripts/build, scripts/build-web.
"""

import asyncio
import os
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "web"))
from maker_check import choose, open_maker  # noqa: E402
from browsers import browser  # noqa: E402
from page_check import PAGE_PROBE, serve  # noqa: E402

SITE = os.path.join(root, "build-web", "site")
DEADLINE = 600.0  # s for one pack: generous, it shortens nothing measured

# When the maker's state turns to made or refused, by the page's own clock
STATE_WATCH = """(() => {
  const maker = document.getElementById('maker');
  window.__madeAt = undefined;
  new MutationObserver((_, observer) => {
    if (!['made', 'refused'].includes(maker.dataset.state)) return;
    window.__madeAt = [maker.dataset.state, performance.now()];
    observer.disconnect();
  }).observe(maker, {attributes: true, attributeFilter: ['data-state']});
  return performance.now();
})()"""


def make_fixtures(work):
    # Photograph-like pictures of 4000 x 3000, and three minutes of a stereo tune at 44.1 kHz as a 192 kb/s MP3
    f = lambda name: os.path.join(work, name)
    run = lambda *argv: subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    run("convert", "-size", "1000x750", "-seed", "1", "plasma:orange-navy", "-resize", "4000x3000!", "-quality", "90",
        f("one.jpg"))
    run("convert", "-size", "1000x750", "-seed", "2", "plasma:green-purple", "-resize", "4000x3000!", "-quality",
        "90", f("two.jpg"))
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f("tune.wav"), "synth", "180", "sine", "200-2000",
        "sine", "300-3000", "vol", "0.5")
    run("lame", "--quiet", "-b", "192", f("tune.wav"), f("tune.mp3"))
    return [f("one.jpg"), f("two.jpg"), f("tune.mp3")]


def command_line(tool, work, files):
    start = time.monotonic()
    subprocess.run([tool, "fit", "-o", os.path.join(work, "p.dll")] + files, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


async def page(chromium, url, files):
    """The page's seconds from the first file chosen to its pack, and its longest task meanwhile in ms."""
    async with chromium.tab(url, PAGE_PROBE) as tab:
        await open_maker(tab)
        start = await tab.eval(STATE_WATCH)
        await choose(tab, files)  # (which starts recording the page's long tasks)
        made = await tab.wait_for("window.__madeAt", DEADLINE, "the maker's pack")
        if made[0] != "made":
            sys.exit(f"maker-bench: the page refused the fixtures: {made}")
        tasks = await tab.eval("window.__longTasks")
        return (made[1] - start) / 1000, max(tasks, default=0)


async def main(build, rounds):
    tool = os.path.join(root, build, "drovane-pack")
    for needed, how in ((tool, "scripts/build"), (os.path.join(SITE, "drovane.html"), "scripts/build-web")):
        if not os.path.exists(needed):
            sys.exit(f"maker-bench: expected {needed}; run {how}")
    with tempfile.TemporaryDirectory(prefix="drovane-maker-bench-") as work:
        files = make_fixtures(work)
        server = serve(SITE)
        url = f"http://127.0.0.1:{server.server_address[1]}/drovane.html"
        cli, web, longest = [], [], []
        async with browser("chromium", work, True) as chromium:  # the browser that tells the page's long tasks
            for _ in range(rounds):
                cli.append(command_line(tool, work, files))
                seconds, task = await page(chromium, url, files)
                web.append(seconds)
                longest.append(task)
        server.shutdown()
    median = statistics.median
    print(f"maker-bench: {rounds} rounds, medians")
    print(f"{'drovane-pack fit, the three files':<36} {median(cli):6.2f} s wall")
    print(f"{'the page, from choosing to the pack':<36} {median(web):6.2f} s wall")
    print(f"{'the page, its longest task':<36} {median(longest):6.0f} ms")
    print(f"the page / the command line, within a round: {median(w / c for w, c in zip(web, cli)):.2f}x")


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) > 2 or (len(args) == 2 and not args[1].isdigit()):
        sys.exit(__doc__.strip().splitlines()[-1])
    asyncio.run(main(args[0] if args else "build", int(args[1]) if len(args) > 1 else 3))
