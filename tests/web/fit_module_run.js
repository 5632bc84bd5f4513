// Runs fit's WebAssembly module under Node on raw pixels and samples, as the web page's worker does: reads the
// jobs from the JSON file named by its second argument, writes each pack where its job says, and prints as JSON
// what the module said of each medium and pack, and of each picture size to refuse before decoding.
// Usage: node fit_module_run.js MODULE_JS JOBS_JSON
'use strict';
const fs = require('fs');
const path = require('path');

const bytesOf = file => new Uint8Array(fs.readFileSync(file));

// The module's code handed over as bytes: this Emscripten fetches it where fetch exists, as in Node from 18 on,
// and fetch takes no file paths
const script = path.resolve(process.argv[2]);
const wasmBinary = fs.readFileSync(script.replace(/\.js$/, '.wasm'));
require(script)({wasmBinary}).then(fit => {
  const jobs = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const packs = jobs.packs.map(job => {
    const media = job.pictures.map((p, slot) =>
      fit.picture(bytesOf(p.pixels), p.width, p.height, p.stride, p.premultiplied, 1, slot, job.fit,
                  job.background));
    // 16-bit PCM, as a browser's decoder gives it: full scale at 1; all of it, or the frames of a window given
    // in seconds, as a page gives only what the slot takes of a long sound
    const pcm = new Int16Array(bytesOf(job.sound.pcm).buffer);
    const samples = Float32Array.from(pcm, v => v / 32768);
    const [first, last] = job.sound.window ? job.sound.window.map(t => Math.round(t * job.sound.rate))
                                           : [0, samples.length];
    const given = samples.subarray(first, last);
    try {
      media.push(fit.sound(job.sound.interleaved ? given : [given], job.sound.rate, 1, job.sound.interleaved,
                           job.start, first, samples.length));
    } catch (error) {
      return {thrown: `${error.name}: ${error.message}`};
    }
    const result = {media: media.map(m => ({problem: m.problem, misused: m.misused, notes: m.notes}))};
    if (media.every(m => m.bytes.length > 0)) {
      const pack = fit.assemble(media.map((m, slot) => ({name: job.names[slot], bytes: m.bytes})));
      result.problems = pack.problems;
      fs.writeFileSync(job.out, pack.bytes);
    }
    return result;
  });
  // A refused size, as the page asks before decoding and as the picture call answers
  const sizes = jobs.sizes.map(([width, height]) => ({
    asked: fit.pictureSizeProblem(width, height),
    fitted: fit.picture(new Uint8Array(0), width, height, 4 * width, false, 1, 0, 'cover', '#000000').problem,
  }));
  process.stdout.write(JSON.stringify({packs, sizes}));
});
