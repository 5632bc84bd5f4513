// The show in the page: the program's module, drovane.js's factory Drovane, run on a pack in its working folder.
// Each play is a fresh instance on a fresh canvas, and the instance before is ended where it stands. The program's
// WebAssembly and the pack come from beside the page, or, in the joke sent as one page, from the page itself.
'use strict';
(function () {
  const frame = document.getElementById('window');
  const caption = document.getElementById('caption');

  // What the page carries inlined, in base64: the program's WebAssembly and the pack; null where it carries none
  function inlined(id) {
    const element = document.getElementById(id);
    if (!element) return null;
    const text = atob(element.textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  const wasm = inlined('show-wasm');

  // From disk, the browser refuses to fetch the program's WebAssembly and the pack beside the page: unless the page
  // carries them, it says how to serve it instead, and the program is not started.
  if (location.protocol === 'file:' && !wasm) {
    const port = 8000;
    const path = decodeURIComponent(location.pathname).replace(/^\/([A-Za-z]:)/, '$1');  // a Windows drive
    const folder = path.slice(0, path.lastIndexOf('/')) || '/';
    const quoted = /^[\w.\/:-]+$/.test(folder) ? folder : "'" + folder.replace(/'/g, "'\\''") + "'";
    const address = 'http://127.0.0.1:' + port + '/' + encodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
    document.getElementById('serve-command').textContent =
      'python3 -m http.server --bind 127.0.0.1 --directory ' + quoted + ' ' + port;
    const link = document.getElementById('serve-address');
    link.href = link.textContent = address;
    document.getElementById('notice').hidden = false;
    return;
  }

  // The program's captions become the document's title; the title bar follows it, and the frame appears with the
  // first one, when the program has opened its window, and is brought into view when a play asked for it.
  let reveal = false;
  new MutationObserver(() => {
    caption.textContent = document.title;
    if (frame.dataset.closed) return;
    frame.hidden = false;
    if (reveal) frame.scrollIntoView({block: 'nearest'});
    reveal = false;
  }).observe(document.querySelector('title'), {childList: true, characterData: true, subtree: true});

  // The wheel scrolls the page, also over the show: SDL's own handler on the canvas would take it for the program,
  // which has no use for it, and keep the page from scrolling.
  for (const kind of ['wheel', 'mousewheel', 'DOMMouseScroll'])
    frame.addEventListener(kind, event => event.stopPropagation(), {capture: true, passive: true});

  // The instance playing: its module object, which the factory fills in
  let show = null;

  // The close button is the window's close request; the window goes at once, as a desktop one does.
  document.getElementById('close').addEventListener('click', () => {
    frame.dataset.closed = 'yes';
    frame.hidden = true;
    if (show && show.calledRun) show._drovane_close();
  });

  // The pack the page plays first: the one it carries, or the one beside it; null when it cannot be had, and the
  // program then says so
  function shipped() {
    const pack = inlined('pack');
    if (pack) return Promise.resolve(pack);
    return fetch('pembrox.dll', {cache: 'no-cache'})
      .then(response => response.ok ? response.arrayBuffer() : null)
      .then(bytes => bytes && new Uint8Array(bytes), () => null);
  }

  // The show on a pack (bytes, or a promise of them): the instance before ends without its farewell, and one whose
  // farewell is up has it closed; the new one gets a fresh canvas, since the old keeps the old one's handlers.
  let plays = 0;
  async function play(pack, shown) {
    const mine = ++plays;
    if (show) show.end();
    show = null;
    for (const box of document.querySelectorAll('dialog.message-box')) box.close();
    frame.dataset.closed = 'yes';
    frame.hidden = true;
    const bytes = await pack;
    if (mine !== plays) return;  // played again meanwhile
    const canvas = document.getElementById('canvas');
    const fresh = canvas.cloneNode(false);
    canvas.replaceWith(fresh);
    delete frame.dataset.closed;
    reveal = shown;
    show = {
      canvas: fresh,
      doNotCaptureKeyboard: true,  // keys do nothing in the joke, and the dialogs need them
      preRun: [module => { if (bytes) module.FS.writeFile('pembrox.dll', bytes); }],
    };
    if (wasm) show.wasmBinary = wasm;
    Drovane(show);
  }

  play(shipped(), false);
  window.drovane = {play: pack => play(pack, true)};

  // An opened licence is scrolled into view, below the window
  const licence = document.querySelector('.licence');
  licence.addEventListener('toggle', () => {
    if (licence.open) licence.scrollIntoView({block: 'nearest'});
  });
})();
