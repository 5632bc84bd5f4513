// The maker's worker: everything that takes time in making a pack, away from the page's thread. It reads each
// picture's size from its header, decodes the picture with the browser's own decoder (EXIF orientation applied,
// colours untouched), and hands its pixels to fit's core, which makes the slot as the command line does; its own
// worker does the same for the sound. It assembles the pack, and rewrites a published Windows zip around it.
//
// From the page: {kind: 'examine', slot, choice, file, how, background} for a file just chosen, answered
// {kind: 'examined', slot, choice, problem} and for the sound its length in seconds, or null where the page must
// decode it, with the rate and bits to decode it at (form); {kind: 'make', id, choices, ...} answered by {kind: 'progress', job, done, of} and {kind: 'made', job,
// ...}. A picture's fitting starts as soon as it has been examined, and the sound's decoding as soon as it is
// chosen, so that by the time all three are chosen much of the work is done.
'use strict';
importScripts('bytes.js', 'drovane-fit.js', 'jszip.js');

const fitReady = DrovaneFit();
const PICTURE_SLOTS = [0, 1];
const SOUND_SLOT = 2;
// How much of a file is read at a time to find a picture's size: enough for all but a JPEG with much metadata
// before its frame header
const HEADER_BYTES = 256 * 1024;
const NOT_A_PICTURE =
  'not a picture this browser shows (JPEG, PNG, GIF, WebP, AVIF or BMP), or a corrupt one: unknown image type';

// ---- a picture's size, from its header

// The width and height that a picture's header declares, or null when it is no kind the browser shows (a
// JPEG's: jpegSize).
function declaredSize(b) {
  if (b.length >= 24 && be32(b, 0) === 0x89504e47 && text(b, 12, 4) === 'IHDR')  // PNG
    return [be32(b, 16), be32(b, 20)];
  if (b.length >= 10 && text(b, 0, 4) === 'GIF8')
    return [le16(b, 6), le16(b, 8)];
  if (b.length >= 26 && text(b, 0, 2) === 'BM')
    return le32(b, 14) === 12 ? [le16(b, 18), le16(b, 20)] : [le32(b, 18) | 0, Math.abs(le32(b, 22) | 0)];
  if (b.length >= 30 && text(b, 0, 4) === 'RIFF' && text(b, 8, 4) === 'WEBP') {
    const chunk = text(b, 12, 4);
    if (chunk === 'VP8 ') return [le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff];
    if (chunk === 'VP8L') {
      const bits = le32(b, 21);
      return [(bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1];
    }
    if (chunk === 'VP8X') return [(le32(b, 24) & 0xffffff) + 1, (le32(b, 27) & 0xffffff) + 1];
    return null;
  }
  if (b.length >= 12 && text(b, 4, 4) === 'ftyp') {  // AVIF: the largest of its image spatial extents
    let size = null;
    for (let at = b.indexOf(0x69); at >= 0 && at + 16 <= b.length; at = b.indexOf(0x69, at + 1)) {
      if (text(b, at, 4) !== 'ispe') continue;
      const found = [be32(b, at + 8), be32(b, at + 12)];
      if (!size || found[0] * found[1] > size[0] * size[1]) size = found;
    }
    return size;
  }
  return null;
}

// A JPEG's size, from its frame header. The segments before it are walked by their lengths, read on from the
// file where they run past what was read: a camera's metadata may take more than HEADER_BYTES.
async function jpegSize(file, b) {
  for (let offset = 0, at = 2; ;) {  // b holds the file's bytes from offset on
    if (at + 9 > offset + b.length) {
      if (offset + b.length >= file.size) return null;
      offset = at;
      b = new Uint8Array(await file.slice(at, at + HEADER_BYTES).arrayBuffer());
      if (b.length < 9) return null;
    }
    const i = at - offset, marker = b[i + 1];
    if (b[i] !== 0xff) return null;
    if (marker === 0xff) {
      at++;
    } else if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return [be16(b, i + 7), be16(b, i + 5)];
    } else {
      at += 2 + be16(b, i + 2);
    }
  }
}

const isJpeg = b => b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;

// Why a picture is refused before it is decoded, or '', from its header
async function pictureProblem(fit, file, header) {
  const size = isJpeg(header) ? await jpegSize(file, header) : declaredSize(header);
  return size ? fit.pictureSizeProblem(size[0], size[1]) : NOT_A_PICTURE;
}

const readHeader = async file => new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer());

// The picture's pixels, upright, as the file holds them: no colour management, colour not premultiplied. Where
// `reduce` gives a smaller size for the upright picture, it is scaled to that size first.
async function decodePicture(file, reduce) {
  const untouched = {premultiplyAlpha: 'none', colorSpaceConversion: 'none'};
  let bitmap = await createImageBitmap(file, {imageOrientation: 'from-image', ...untouched});
  const [width, height] = reduce ? reduce(bitmap.width, bitmap.height) : [bitmap.width, bitmap.height];
  if (width < bitmap.width) {
    const whole = bitmap;
    bitmap = await createImageBitmap(whole, {resizeWidth: width, resizeHeight: height, resizeQuality: 'high',
                                             ...untouched});
    whole.close();
  }
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

async function fitPicture(fit, file, slot, how, background) {
  const header = await readHeader(file);
  const problem = await pictureProblem(fit, file, header);
  if (problem) return {problem, notes: []};
  // The command line decodes a JPEG at the fewest eighths of its size that cover the slot, which here the
  // browser's scaling stands in for: fit's core then meets the same number of pixels, and a photograph's many
  // pixels are not carried through it
  const reduce = isJpeg(header) ? (width, height) => fit.reducedSize(width, height, slot, how) : null;
  let image;
  try {
    image = await decodePicture(file, reduce);
  } catch (error) {
    return {problem: 'corrupt picture: ' + error.message, notes: []};
  }
  return fit.picture(image.data, image.width, image.height, 4 * image.width, false, 1, slot, how, background);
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

// ---- what was chosen, made ready before it is asked for

// Each picture slot's latest choice, numbered by the page, fitted with the options of its moment as soon as it has
// been examined. Making asks for it again and waits for what has started.
const ready = [];

function fittedPicture(fit, slot, choice, file, how, background) {
  const key = `${choice} ${how} ${background}`;
  if (!ready[slot] || ready[slot].key !== key)
    ready[slot] = {key, result: fitPicture(fit, file, slot, how, background)};
  return ready[slot].result;
}

// The sound has a worker of its own, which decodes it as soon as it is chosen and fits it when asked, beside the
// pictures' fitting here. Each request carries a number, and its answer the same.
const soundWorker = new Worker('sound-worker.js');
const soundAnswers = new Map();
let soundRequests = 0;
soundWorker.onmessage = ({data}) => {
  soundAnswers.get(data.request)(data);
  soundAnswers.delete(data.request);
};
const askSound = (message, transfer = []) => new Promise(resolve => {
  soundAnswers.set(++soundRequests, resolve);
  soundWorker.postMessage({...message, request: soundRequests}, transfer);
});

// ---- making

async function make(fit, job) {
  const of = PICTURE_SLOTS.length + 2 + job.zips.length;
  let done = 0;
  const step = () => postMessage({kind: 'progress', job: job.id, done: ++done, of});
  const media = [];

  // The sound in its worker while the pictures are fitted here
  const {choices, how, background} = job;
  const sound = askSound({kind: 'fit', choice: choices[SOUND_SLOT], ...job.sound, start: job.start},
                         job.sound.channels ? job.sound.channels.map(c => c.buffer) : []);
  const pictures = PICTURE_SLOTS.map(slot =>
    fittedPicture(fit, slot, choices[slot], job.pictures[slot], how, background));
  // The sound reported first: a start past its end is the user's slip, and stops the work as it does the command
  // line's
  media[SOUND_SLOT] = (await sound).medium;
  step();
  if (!media[SOUND_SLOT].misused) {
    for (const slot of PICTURE_SLOTS) {
      media[slot] = await pictures[slot];
      step();
    }
  }
  const reports = media.map(m => m && {problem: m.problem, notes: m.notes});
  if (!media.every(m => m && m.bytes && m.bytes.length))
    return {reports, pack: null, problems: [], zips: []};

  const pack = fit.assemble(media.map((m, slot) => ({name: job.names[slot], bytes: m.bytes})));
  step();
  const zips = [];
  if (pack.bytes.length) {
    for (const name of job.zips) {
      try {
        const bytes = await windowsZip(name, pack.bytes);
        if (bytes) zips.push({name, bytes});
      } catch (error) {
        pack.problems.push(error.message);
      }
      step();
    }
  }
  return {reports, pack: pack.bytes.length ? pack.bytes : null, problems: pack.problems, zips};
}

onmessage = async ({data}) => {
  const fit = await fitReady;
  if (data.kind === 'examine' && data.slot === SOUND_SLOT) {
    const {seconds, form} = await askSound({kind: 'decode', choice: data.choice, file: data.file});
    postMessage({kind: 'examined', slot: data.slot, choice: data.choice, problem: '', seconds, form});
  } else if (data.kind === 'examine') {
    const problem = await pictureProblem(fit, data.file, await readHeader(data.file));
    postMessage({kind: 'examined', slot: data.slot, choice: data.choice, problem});
    if (!problem) fittedPicture(fit, data.slot, data.choice, data.file, data.how, data.background);
  } else if (data.kind === 'make') {
    const made = await make(fit, data);
    const buffers = [made.pack, ...made.zips.map(z => z.bytes)].filter(Boolean).map(b => b.buffer);
    postMessage({kind: 'made', job: data.id, ...made}, buffers);
  }
};
