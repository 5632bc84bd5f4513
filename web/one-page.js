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

  function template(shell, module, wasmBase64, show) {
    const scripts = [
      script(wasmBase64, ' type="application/octet-stream" id="show-wasm"'),
      script(PACK, ' type="application/octet-stream" id="pack"'),
      script(module, ''),
      script(show, ''),
    ].join('\n');
    return shell.replace(SCRIPTS, () => scripts);
  }

  function fill(page, packBase64) {
    return page.replace(PACK, () => packBase64);
  }

  if (typeof module === 'undefined' || typeof require === 'undefined' || require.main !== module) {
    globalThis.onePage = {fill};
    return;
  }
  const fs = require('fs');
  const [what, ...files] = process.argv.slice(2);
  const text = file => fs.readFileSync(file, 'utf8');
  const base64 = file => fs.readFileSync(file).toString('base64');
  if (what === 'template' && files.length === 5) {
    fs.writeFileSync(files[4], template(text(files[0]), text(files[1]), base64(files[2]), text(files[3])));
  } else if (what === 'fill' && files.length === 3) {
    fs.writeFileSync(files[2], fill(text(files[0]), base64(files[1])));
  } else {
    process.stderr.write('usage: one-page.js template SHELL MODULE WASM SHOW OUT | fill TEMPLATE PACK OUT\n');
    process.exit(2);
  }
})();
