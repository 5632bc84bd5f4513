// A maker's worker: drovane-pack fit's own code (the module drovane-fit), run on one file at a time away from the
// page's thread. The page starts one for each slot, so that the three are fitted at once. A file the user chose is
// mounted for the module (WORKERFS), which reads it a piece at a time as the command line reads its files: no
// copy of it is made first, and no format is read here. The kinds fit does not read come as the browser decoded
// them: an AVIF decoded here, a sound's samples decoded by the page (only a page has an audio context).
//
// From the page, each with an `id` that its answer carries:
//   {kind: 'picture', id, file, slot, options}   a picture file fitted to slot 0 or 1
//   {kind: 'sound', id, file, options}           a sound file fitted to the sound slot
//   {kind: 'samples', id, channels, rate, options}  a sound the page decoded, one Float32Array a channel
//   {kind: 'thumbnail', id, file, side}          a picture the browser cannot show, as fit reads it
//   {kind: 'problem', id, options}               what is wrong with the options
//   {kind: 'assemble', id, media, zips}          the pack from the three media ({name, bytes}), and the
//                                                 published Windows zips around it
//   {kind: 'practise', id, slot, sound, options}  a made-up medium fitted to the slot, before any file comes
// answered {kind: 'fitted', id, medium}, {kind: 'thumbnail', id, width, height, pixels} or {..., problem},
// {kind: 'problem', id, problem}, {kind: 'assembled', id, pack, problems, zips} and {kind: 'practised', id}; the
// options are {fit, background, start, words} as the module takes them.
'use strict';
importScripts('drovane-fit.js', 'jszip.js');

const fitReady = DrovaneFit().then(fit => {
  readAhead(fit);
  return fit;
});
// The picture kinds that fit does not read and the browser does, by the type the browser gives the file
const BROWSER_PICTURES = ['image/avif'];

// Each read of a chosen file is a round trip to the browser: some milliseconds in Chromium however few bytes it
// asks for, while fit's decoders read a few kilobytes at a time. So a mounted file is read a piece of
// READ_AHEAD bytes at a time, and the reads within the piece are answered from it.
const READ_AHEAD = 1 << 20;
function readAhead(fit) {
  const ops = fit.FS.filesystems.WORKERFS.stream_ops;
  const readFile = ops.read, reader = new FileReaderSync();
  const pieces = new WeakMap();  // a file's node: the piece read last, {at, bytes}
  ops.read = (stream, buffer, offset, length, position) => {
    const {node} = stream;
    if (length >= READ_AHEAD || position >= node.size) return readFile(stream, buffer, offset, length, position);
    let piece = pieces.get(node);
    const end = piece && piece.at + piece.bytes.length;
    if (!piece || position < piece.at || position + length > end && end < node.size) {
      const bytes = reader.readAsArrayBuffer(node.contents.slice(position, position + READ_AHEAD));
      piece = {at: position, bytes: new Uint8Array(bytes)};
      pieces.set(node, piece);
    }
    const from = position - piece.at, got = Math.min(length, piece.bytes.length - from);
    buffer.set(piece.bytes.subarray(from, from + got), offset);
    return got;
  };
}

// The file mounted in a folder of its own for the time of `use(path)`
let mounts = 0;
function withMounted(fit, file, use) {
  const folder = `/in${++mounts}`;
  fit.FS.mkdir(folder);
  fit.FS.mount(fit.FS.filesystems.WORKERFS, {files: [file]}, folder);
  try {
    return use(`${folder}/${file.name}`);
  } finally {
    fit.FS.unmount(folder);
    fit.FS.rmdir(folder);
  }
}

// A picture of a kind fit does not read, decoded by the browser (EXIF orientation applied, colours untouched)
// and fitted by fit's core
async function browserPicture(fit, file, slot, options) {
  const untouched = {imageOrientation: 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none'};
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, untouched);
  } catch (error) {
    return {bytes: new Uint8Array(0), problem: 'corrupt picture: ' + error.message, misused: false, notes: []};
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const image = context.getImageData(0, 0, canvas.width, canvas.height);
  return fit.picture(image.data, image.width, image.height, 4 * image.width, slot, options);
}

// A made-up picture or sound fitted to a slot and thrown away. The browser runs WebAssembly unoptimised at first
// and swaps in optimised code for a function only at its next call, while fit's core spends its time in long
// loops that each file calls once: fitted first on the user's own files, they would run unoptimised throughout.
const PRACTICE_PICTURE = {width: 400, height: 300}, PRACTICE_RATE = 44100;
function practise(fit, slot, sound, options) {
  if (sound) {
    const frames = Math.ceil(fit.slotSeconds() * PRACTICE_RATE);
    const samples = new Float32Array(frames).map((_, i) => Math.sin(i / 20) / 2);
    fit.sound([samples, samples], PRACTICE_RATE, options);
  } else {
    const {width, height} = PRACTICE_PICTURE;
    const pixels = new Uint8ClampedArray(4 * width * height).map((_, i) => i * 7 % 256);
    fit.picture(pixels, width, height, 4 * width, slot, options);
  }
}

// ---- the Windows zip

// The published zip with its pack replaced, or null when there is none
async function windowsZip(zipName, pack) {
  const response = await fetch(zipName, {cache: 'no-cache'});
  if (!response.ok) return null;
  const zip = await JSZip.loadAsync(await response.arrayBuffer());
  const packs = zip.file(/(^|\/)pembrox\.dll$/);
  if (packs.length !== 1) throw new Error(`${zipName}: expected one pembrox.dll, found ${packs.length}`);
  zip.file(packs[0].name, pack, {date: packs[0].date});
  return zip.generateAsync({type: 'uint8array', compression: 'DEFLATE', compressionOptions: {level: 9}});
}

async function assemble(fit, media, zipNames) {
  const pack = fit.assemble(media);
  const zips = [];
  for (const name of pack.bytes.length ? zipNames : []) {
    try {
      const bytes = await windowsZip(name, pack.bytes);
      if (bytes) zips.push({name, bytes});
    } catch (error) {
      pack.problems.push(error.message);
    }
  }
  return {pack: pack.bytes.length ? pack.bytes : null, problems: pack.problems, zips};
}

onmessage = async ({data}) => {
  const fit = await fitReady;
  const {id} = data;
  if (data.kind === 'picture') {
    const medium = BROWSER_PICTURES.includes(data.file.type)
      ? await browserPicture(fit, data.file, data.slot, data.options)
      : withMounted(fit, data.file, path => fit.pictureFile(path, data.slot, data.options));
    postMessage({kind: 'fitted', id, medium}, [medium.bytes.buffer]);
  } else if (data.kind === 'sound') {
    const medium = withMounted(fit, data.file, path => fit.soundFile(path, data.options));
    postMessage({kind: 'fitted', id, medium}, [medium.bytes.buffer]);
  } else if (data.kind === 'samples') {
    const medium = fit.sound(data.channels, data.rate, data.options);
    postMessage({kind: 'fitted', id, medium}, [medium.bytes.buffer]);
  } else if (data.kind === 'thumbnail') {
    const shown = withMounted(fit, data.file, path => fit.thumbnail(path, data.side));
    postMessage({kind: 'thumbnail', id, ...shown}, shown.pixels ? [shown.pixels.buffer] : []);
  } else if (data.kind === 'practise') {
    practise(fit, data.slot, data.sound, data.options);
    postMessage({kind: 'practised', id});
  } else if (data.kind === 'problem') {
    postMessage({kind: 'problem', id, problem: fit.optionsProblem(data.options)});
  } else if (data.kind === 'assemble') {
    const made = await assemble(fit, data.media, data.zips);
    const buffers = [made.pack, ...made.zips.map(z => z.bytes)].filter(Boolean).map(b => b.buffer);
    postMessage({kind: 'assembled', id, ...made}, buffers);
  }
};
