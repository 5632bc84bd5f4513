// The joke as one page: the page with the show's script, its WebAssembly and a pack inlined, which plays opened from
// disk or from any host with nothing beside it. The build makes its template from drovane.html and fills it with the
// shipped pack (under Node); the maker fills the same template with its own (in the page, as onePage.fill).
//   node one-page.js template SHELL MODULE WASM SHOW OUT   the template: SHELL's scripts inlined
//   node one-page.js fill TEMPLATE PACK OUT                 the page: TEMPLATE with PACK in it
'use strict';
(function () {
  const SCRIPTS = '@SCRIPTS@';  // where the shell takes its scripts
  const PACK = '@PACK@';        // where the template takes its pack, in base64

  // Text as a script element's content: it may not hold the markup that ends the element
  function script(text, attributes) {
    if (/<\/script/i.test(text)) throw new Error('a script to inline holds </script');
    return `<script${attributes}>${text}</script>`;
  }

  // Bytes in base64, as ASCII bytes: the maker's page is assembled from bytes, since a Blob made of a string of
  // megabytes costs the page's thread a tenth of a second
  const DIGITS = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
  const PAD = 61;  // '='
  function base64(bytes) {
    const out = new Uint8Array(4 * Math.ceil(bytes.length / 3));
    let o = 0;
    for (let i = 0; i < bytes.length; i += 3) {
      const left = bytes.length - i;
      const n = bytes[i] << 16 | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
      out[o++] = DIGITS[n >> 18];
      out[o++] = DIGITS[n >> 12 & 63];
      out[o++] = left > 1 ? DIGITS[n >> 6 & 63] : PAD;
      out[o++] = left > 2 ? DIGITS[n & 63] : PAD;
    }
    return out;
  }

  function template(shell, module, wasm, show) {
    const scripts = [
      script(new TextDecoder().decode(base64(wasm)), ' type="application/octet-stream" id="show-wasm"'),
      script(PACK, ' type="application/octet-stream" id="pack"'),
      script(module, ''),
      script(show, ''),
    ].join('\n');
    return shell.replace(SCRIPTS, () => scripts);
  }

  // The page: the template's bytes with the pack's in base64 in its place, as the parts of a file or a Blob
  function fill(page, pack) {
    const place = new TextEncoder().encode(PACK);
    let at = page.indexOf(place[0]);
    while (at >= 0 && !place.every((byte, i) => page[at + i] === byte)) at = page.indexOf(place[0], at + 1);
    if (at < 0) throw new Error(`the template has no ${PACK}`);
    return [page.subarray(0, at), base64(pack), page.subarray(at + place.length)];
  }

  if (typeof module === 'undefined' || typeof require === 'undefined' || require.main !== module) {
    globalThis.onePage = {fill};
    return;
  }
  const fs = require('fs');
  const [what, ...files] = process.argv.slice(2);
  const text = file => fs.readFileSync(file, 'utf8');
  const bytes = file => new Uint8Array(fs.readFileSync(file));
  if (what === 'template' && files.length === 5) {
    fs.writeFileSync(files[4], template(text(files[0]), text(files[1]), bytes(files[2]), text(files[3])));
  } else if (what === 'fill' && files.length === 3) {
    fs.writeFileSync(files[2], Buffer.concat(fill(bytes(files[0]), bytes(files[1]))));
  } else {
    process.stderr.write('usage: one-page.js template SHELL MODULE WASM SHOW OUT | fill TEMPLATE PACK OUT\n');
    process.exit(2);
  }
})();
