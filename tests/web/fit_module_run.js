// Runs fit's WebAssembly module under Node on files, as the web page's workers do on the files a user chooses:
// reads the jobs from the JSON file named by its second argument, mounts their folder with NODEFS, writes each
// pack where its job says, and prints as JSON what the module said of each medium and pack, of each set of
// options, and of each thumbnail.
// Usage: node fit_module_run.js MODULE_JS JOBS_JSON
'use strict';
const fs = require('fs');
const path = require('path');

// The module's code handed over as bytes: this Emscripten fetches it where fetch exists, as in Node from 18 on,
// and fetch takes no file paths
const script = path.resolve(process.argv[2]);
const wasmBinary = fs.readFileSync(script.replace(/\.js$/, '.wasm'));
require(script)({wasmBinary}).then(fit => {
  const jobs = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const mounted = '/in';
  fit.FS.mkdir(mounted);
  fit.FS.mount(fit.FS.filesystems.NODEFS, {root: jobs.folder}, mounted);
  const file = name => `${mounted}/${name}`;
  const report = m => ({problem: m.problem, misused: m.misused, notes: m.notes});

  const packs = jobs.packs.map(job => {
    const media = job.names.slice(0, 2).map((name, slot) => fit.pictureFile(file(name), slot, job.options));
    media.push(fit.soundFile(file(job.names[2]), job.options));
    const result = {media: media.map(report)};
    if (media.every(m => m.bytes.length > 0)) {
      const pack = fit.assemble(media.map((m, slot) => ({name: job.names[slot], bytes: m.bytes})));
      result.problems = pack.problems;
      fs.writeFileSync(job.out, pack.bytes);
    }
    return result;
  });
  const refusals = jobs.refusals.map(([name, slot, options]) =>
    report(slot < 2 ? fit.pictureFile(file(name), slot, options) : fit.soundFile(file(name), options)));
  const options = jobs.options.map(o => fit.optionsProblem(o));
  const thumbnails = jobs.thumbnails.map(([name, longest, out]) => {
    const t = fit.thumbnail(file(name), longest);
    if (t.pixels) fs.writeFileSync(out, t.pixels);
    return {width: t.width, height: t.height, problem: t.problem};
  });
  process.stdout.write(JSON.stringify({packs, refusals, options, thumbnails}));
});
