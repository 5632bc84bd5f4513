"""The web checks' browsers: headless Chromium, driven through its DevTools protocol, and headless Firefox ESR,
driven through the WebDriver BiDi it speaks itself, both behind one small interface, so that each case is written
once. Both are spoken to with python3-websockets.

    async with browser("firefox", work, autoplay=True) as b:
        async with b.tab(url, probe) as tab:
            await tab.eval("document.title")
"""

import asyncio
import base64
import contextlib
import json
import os
import re
import subprocess
import tempfile
import time

import websockets

BROWSERS = ("chromium", "firefox")
# The window the browsers open with, before a case sets a viewport of its own
WINDOW = (1000, 800)
# How long the browser may take to answer one command, or to start
ANSWER_DEADLINE = 30.0  # s
START_DEADLINE = 60.0   # s
# How often a condition waited for is asked again
POLL = 0.05  # s


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Connection:
    """One WebSocket speaking JSON commands with ids and answers, and events; `on_event(message)` sees each event."""

    def __init__(self, socket, on_event):
        self.socket, self.on_event = socket, on_event
        self.next_id = 0
        self.replies = {}
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        async for message in self.socket:
            message = json.loads(message)
            if message.get("id") in self.replies:
                self.replies.pop(message["id"]).set_result(message)
            elif "method" in message:
                self.on_event(message)

    async def send(self, method, params, **extra):
        self.next_id += 1
        reply = self.replies[self.next_id] = asyncio.get_running_loop().create_future()
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params, **extra}))
        try:
            reply = await asyncio.wait_for(reply, ANSWER_DEADLINE)
        except asyncio.TimeoutError:
            raise Failure(f"the browser gave no answer to {method} within {ANSWER_DEADLINE:.0f} s") from None
        check("error" not in reply, f"{method}: {reply.get('error')} {reply.get('message', '')}")
        return reply["result"]


class Tab:
    """One page, as the checks drive it: what both browsers share, in their own protocol's terms below."""

    name = ""
    exceptions = None

    async def wait_for(self, expression, deadline, what):
        end = time.monotonic() + deadline
        while True:
            value = await self.eval(expression)
            if value:
                return value
            check(time.monotonic() < end, f"{what}: not within {deadline:.0f} s")
            await asyncio.sleep(POLL)

    async def centre(self, selector):
        return await self.eval(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                               f".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }})()")

    async def click(self, selector):
        """A real mouse click in the middle of the element, as a user gives it."""
        await self.click_at(*await self.centre(selector))

    async def wheel(self, selector, delta):
        """The mouse wheel turned over the middle of the element, by delta pixels down."""
        await self.wheel_at(*await self.centre(selector), delta)

    async def set_viewport(self, width, height, phone):
        await self.resize(width, height, phone)
        await self.wait_for(f"innerWidth === {width} && innerHeight === {height}", ANSWER_DEADLINE,
                            f"the viewport becoming {width}x{height}")


# The kinds of a heap snapshot's nodes that are not the page's JavaScript objects: compiled code with its bytecode
# and the feedback it is optimised by, the browser's own objects (DOM, performance entries, console messages), and
# the snapshot's grouping nodes
NOT_THE_PAGES_OBJECTS = {"code", "native", "synthetic"}


class ChromiumTab(Tab):
    name = "chromium"

    def __init__(self, socket):
        self.exceptions = []
        self.snapshot = None  # the chunks of a heap snapshot being taken
        self.connection = Connection(socket, self.event)

    def event(self, message):
        if message["method"] == "HeapProfiler.addHeapSnapshotChunk" and self.snapshot is not None:
            self.snapshot.append(message["params"]["chunk"])
        elif message["method"] == "Runtime.exceptionThrown":
            details = message["params"]["exceptionDetails"]
            self.exceptions.append(details.get("exception", {}).get("description") or details["text"])

    async def send(self, method, **params):
        return await self.connection.send(method, params)

    async def eval(self, expression):
        result = await self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        check("exceptionDetails" not in result, f"{expression}: {result.get('exceptionDetails')}")
        return result["result"].get("value")

    async def navigate(self, url):
        await self.send("Page.navigate", url=url)

    async def click_at(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            await self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    async def wheel_at(self, x, y, delta):
        await self.send("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=delta)

    async def press_enter(self):
        await self.send("Input.dispatchKeyEvent", type="keyDown", key="Enter", code="Enter",
                        windowsVirtualKeyCode=13, text="\r")
        await self.send("Input.dispatchKeyEvent", type="keyUp", key="Enter", code="Enter", windowsVirtualKeyCode=13)

    async def resize(self, width, height, phone):
        await self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                        mobile=phone)

    async def set_files(self, selector, paths):
        # (the element as a script finds it: a node's number from the DOM domain is lost when another choice asks
        # for the document, so several choices could not be made at once)
        found = await self.send("Runtime.evaluate", expression=f"document.querySelector({json.dumps(selector)})")
        check(found["result"].get("subtype") == "node", f"no {selector} to set files on")
        await self.send("DOM.setFileInputFiles", objectId=found["result"]["objectId"], files=paths)

    async def screenshot(self):
        return base64.b64decode((await self.send("Page.captureScreenshot", format="png"))["data"])

    async def heap(self):
        """The bytes the page's JavaScript objects hold after a full garbage collection, as a heap snapshot (which
        collects first) counts them. The engine's code is left out: V8 compiles the functions run most into machine
        code, some more each time the show restarts, until it has compiled all it will (300 kB over the maker's
        first ten plays, then no more), which tells nothing of what the page keeps. So are the browser's own
        objects, which the JavaScript heap never held."""
        self.snapshot = []
        try:
            # (the chunks come as events before the answer)
            await self.send("HeapProfiler.takeHeapSnapshot", reportProgress=False)
            snapshot = json.loads("".join(self.snapshot))
        finally:
            self.snapshot = None
        fields, nodes = snapshot["snapshot"]["meta"]["node_fields"], snapshot["nodes"]
        types = snapshot["snapshot"]["meta"]["node_types"][fields.index("type")]
        at_type, at_size = fields.index("type"), fields.index("self_size")
        return sum(nodes[node + at_size] for node in range(0, len(nodes), len(fields))
                   if types[nodes[node + at_type]] not in NOT_THE_PAGES_OBJECTS)


# What Firefox says, among the page's script errors, of an image whose data it cannot decode, such as a picture
# chosen in the maker, which the page then shows by fit's own reading or not at all: the file's fault, not a
# script's, and no exception in Chromium's terms
IMAGE_ERRORS = {"Image corrupt or truncated."}


class FirefoxTab(Tab):
    name = "firefox"

    def __init__(self, session, context):
        self.session, self.context = session, context
        self.exceptions = []

    def event(self, message):
        entry = message["params"]
        if entry.get("type") == "javascript" and entry.get("level") == "error" and \
                entry.get("text") not in IMAGE_ERRORS:
            self.exceptions.append(entry.get("text"))

    async def send(self, method, **params):
        return await self.session.send(method, params)

    async def eval(self, expression):
        # The value comes back as JSON text, which BiDi hands over as it is
        result = await self.send("script.evaluate", expression=f"(async () => JSON.stringify(await ({expression})))()",
                                 target={"context": self.context}, awaitPromise=True, resultOwnership="none")
        check(result["type"] == "success", f"{expression}: {result.get('exceptionDetails')}")
        value = result["result"].get("value")
        return None if value is None else json.loads(value)

    async def navigate(self, url):
        await self.send("browsingContext.navigate", context=self.context, url=url, wait="interactive")

    async def actions(self, source):
        await self.send("input.performActions", context=self.context, actions=[source])

    async def click_at(self, x, y):
        await self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                            "actions": [{"type": "pointerMove", "x": round(x), "y": round(y)},
                                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})

    async def wheel_at(self, x, y, delta):
        await self.actions({"type": "wheel", "id": "wheel",
                            "actions": [{"type": "scroll", "x": round(x), "y": round(y), "deltaX": 0,
                                         "deltaY": delta}]})

    async def press_enter(self):
        enter = "\ue007"  # WebDriver's Enter key
        await self.actions({"type": "key", "id": "keyboard",
                            "actions": [{"type": "keyDown", "value": enter}, {"type": "keyUp", "value": enter}]})

    async def resize(self, width, height, phone):
        await self.send("browsingContext.setViewport", context=self.context,
                        viewport={"width": width, "height": height}, devicePixelRatio=1)

    async def set_files(self, selector, paths):
        result = await self.send("script.evaluate", expression=f"document.querySelector({json.dumps(selector)})",
                                 target={"context": self.context}, awaitPromise=False, resultOwnership="root")
        check(result["type"] == "success" and result["result"]["type"] == "node", f"no {selector} to set files on")
        await self.send("input.setFiles", context=self.context, element={"sharedId": result["result"]["sharedId"]},
                        files=paths)

    async def screenshot(self):
        return base64.b64decode((await self.send("browsingContext.captureScreenshot", context=self.context))["data"])

    async def heap(self):
        return None  # Firefox tells no page's heap through BiDi


class Chromium:
    def __init__(self, address, path):
        self.address, self.path = address, path

    @contextlib.asynccontextmanager
    async def tab(self, url, probe):
        """A fresh tab with `probe` run before each page's own scripts, at url."""
        async with websockets.connect(f"ws://{self.address}{self.path}", max_size=None) as browser_socket:
            browser = Connection(browser_socket, lambda message: None)
            target = (await browser.send("Target.createTarget", {"url": "about:blank"}))["targetId"]
            try:
                async with websockets.connect(f"ws://{self.address}/devtools/page/{target}", max_size=None) as socket:
                    tab = ChromiumTab(socket)
                    await tab.send("Runtime.enable")
                    await tab.send("Page.enable")
                    await tab.send("Page.addScriptToEvaluateOnNewDocument", source=probe)
                    await tab.navigate(url)
                    yield tab
            finally:
                await browser.send("Target.closeTarget", {"targetId": target})


class Firefox:
    def __init__(self, session):
        self.session = session
        self.tabs = {}  # context: FirefoxTab, for their events

    def event(self, message):
        tab = self.tabs.get(message["params"].get("source", {}).get("context"))
        if tab:
            tab.event(message)

    @contextlib.asynccontextmanager
    async def tab(self, url, probe):
        context = (await self.session.send("browsingContext.create", {"type": "tab"}))["context"]
        tab = self.tabs[context] = FirefoxTab(self.session, context)
        try:
            script = (await tab.send("script.addPreloadScript", functionDeclaration=f"() => {{ {probe} }}",
                                     contexts=[context]))["script"]
            await tab.navigate(url)
            yield tab
            await tab.send("script.removePreloadScript", script=script)
        finally:
            await self.session.send("browsingContext.close", {"context": context})
            del self.tabs[context]


async def started(process, found, what):
    """Waits for found() to give the browser's address."""
    end = time.monotonic() + START_DEADLINE
    while not (address := found()):
        check(process.poll() is None, f"{what} exited at start")
        check(time.monotonic() < end, f"{what} gave no address to drive it within {START_DEADLINE:.0f} s")
        await asyncio.sleep(0.1)
    return address


@contextlib.asynccontextmanager
async def chromium(profile, autoplay):
    process = subprocess.Popen(
        ["chromium", f"--user-data-dir={profile}", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         f"--window-size={WINDOW[0]},{WINDOW[1]}", "--remote-debugging-port=0"]
        + (["--autoplay-policy=no-user-gesture-required"] if autoplay else []) + ["about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        port, path = await started(process, lambda: os.path.exists(port_file) and len(
            words := open(port_file).read().split()) == 2 and words, "chromium")
        yield Chromium(f"127.0.0.1:{port}", path)
    finally:
        process.terminate()
        process.wait()


# Firefox's preferences for the checks: sound allowed before the user has touched the page or not, and no first-run
# pages (its remote agent's own recommended preferences already keep it off the network)
FIREFOX_PREFERENCES = {
    "media.autoplay.default": {True: 0, False: 1},  # 0: allowed, 1: audible media blocked
    "media.autoplay.block-webaudio": {True: False, False: True},
    "media.cubeb.force_mock_context": True,  # sound played to nowhere: the machine may have no sound device
    "browser.shell.checkDefaultBrowser": False,
    "browser.aboutwelcome.enabled": False,
}


@contextlib.asynccontextmanager
async def firefox(profile, autoplay):
    with open(os.path.join(profile, "user.js"), "w") as prefs:
        for name, value in FIREFOX_PREFERENCES.items():
            value = value[autoplay] if isinstance(value, dict) else value
            prefs.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
    log = os.path.join(profile, "firefox.log")
    with open(log, "w") as stderr:
        process = subprocess.Popen(["firefox-esr", "--headless", "--no-remote", "--profile", profile,
                                    "--remote-debugging-port", "0", "--width", str(WINDOW[0]),
                                    "--height", str(WINDOW[1]), "about:blank"],
                                   stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        listening = lambda: re.search(r"WebDriver BiDi listening on (ws://\S+)", open(log).read())
        address = (await started(process, listening, "firefox-esr"))[1]
        async with websockets.connect(f"{address}/session", max_size=None) as socket:
            firefox = None
            session = Connection(socket, lambda message: firefox and firefox.event(message))
            await session.send("session.new", {"capabilities": {}})
            firefox = Firefox(session)
            await session.send("session.subscribe", {"events": ["log.entryAdded"]})
            yield firefox
            await session.send("session.end", {})
    finally:
        process.terminate()
        process.wait()


@contextlib.asynccontextmanager
async def browser(name, work, autoplay):
    """A private headless browser, chromium or firefox; with autoplay, pages may play sound before the user has
    touched them."""
    profile = tempfile.mkdtemp(prefix=f"{name}-", dir=work)
    async with (chromium if name == "chromium" else firefox)(profile, autoplay) as driven:
        driven.name = name
        yield driven


def chosen_browsers():
    """The browsers to check in: both, or those DROVANE_BROWSERS names (space-separated)."""
    names = os.environ.get("DROVANE_BROWSERS", " ".join(BROWSERS)).split()
    check(names and set(names) <= set(BROWSERS), f"DROVANE_BROWSERS: expected some of {BROWSERS}, found {names}")
    return names
