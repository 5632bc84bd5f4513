// The maker's worker: everything that takes time in making a pack, away from the page's thread. It reads each
// picture's size from its header, decodes the picture with the browser's own decoder (EXIF orientation applied,
// colours untouched), and hands pixels and samples to fit's core, which makes the slots and the pack as the
// command line does. It also rewrites a published Windows zip around the new pack.
//
// From the page: {kind: 'examine', slot, file} for a picture just chosen, answered {kind: 'examined', slot,
// problem}; {kind: 'make', job, ...} answered by {kind: 'progress', job, done, of} and {kind: 'made', job, ...}.
'use strict';
importScripts('drovane-fit.js', 'jszip.js');

const fitReady = DrovaneFit();
const PICTURE_SLOTS = [0, 1];
const SOUND_SLOT = 2;
// How much of a file is read to find a picture's size: JPEG's EXIF block, with its thumbnail, comes before the
// frame header, and may take up to this much
const HEADER_BYTES = 256 * 1024;
const NOT_A_PICTURE =
  'not a picture this browser shows (JPEG, PNG, GIF, WebP, AVIF or BMP), or a corrupt one: unknown image type';

// ---- a picture's size, from its header

const be16 = (b, at) => (b[at] << 8) | b[at + 1];
const le16 = (b, at) => b[at] | (b[at + 1] << 8);
const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const text = (b, at, length) => String.fromCharCode(...b.subarray(at, at + length));

// The width and height that a picture's header declares, or null when it is no kind the browser shows.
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
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) {  // JPEG: to its frame header
    for (let at = 2; at + 9 <= b.length;) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1];
      if (marker === 0xff) { at++; continue; }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return [be16(b, at + 7), be16(b, at + 5)];
      at += 2 + be16(b, at + 2);
    }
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

// Why a picture file is refused before it is decoded, or ''.
async function pictureProblem(fit, file) {
  const size = declaredSize(new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer()));
  return size ? fit.pictureSizeProblem(size[0], size[1]) : NOT_A_PICTURE;
}

// The picture's pixels, upright, as the file holds them: no colour management, colour not premultiplied
async function decodePicture(file) {
  const bitmap = await createImageBitmap(file, {imageOrientation: 'from-image', premultiplyAlpha: 'none',
                                                colorSpaceConversion: 'none'});
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

async function fitPicture(fit, file, slot, how, background) {
  const problem = await pictureProblem(fit, file);
  if (problem) return {problem, notes: []};
  let image;
  try {
    image = await decodePicture(file);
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

// ---- a sound's samples as the command line reads them

// The command line reads a whole-number sample of b bits as its value over 2^(b-1). Some browsers scale the
// positive ones by 2^(b-1) - 1 instead, so that full scale is 1 both ways: those are scaled back, exactly, once
// the samples show it. Any other decoding is left as it is.
function asReadByTheCommandLine(channels, bits) {
  if (bits < 2 || bits > 24) return;
  const full = 2 ** (bits - 1);
  let symmetric = true, asymmetric = true;
  for (const samples of channels) {
    for (let i = 0; i < samples.length && (symmetric || asymmetric); i++) {
      const x = samples[i];
      if (x <= 0) continue;
      symmetric = symmetric && Number.isInteger(x * full);
      asymmetric = asymmetric && Math.abs(x * (full - 1) - Math.round(x * (full - 1))) < 1e-3;
    }
  }
  if (symmetric || !asymmetric) return;
  for (const samples of channels)
    for (let i = 0; i < samples.length; i++)
      if (samples[i] > 0) samples[i] = Math.round(samples[i] * (full - 1)) / full;
}

// ---- making

async function make(fit, job) {
  const of = PICTURE_SLOTS.length + 2 + job.zips.length;
  let done = 0;
  const step = () => postMessage({kind: 'progress', job: job.id, done: ++done, of});
  const media = [];

  // The sound first: a start past its end is the user's slip, and stops the work as it does the command line's
  const s = job.sound;
  asReadByTheCommandLine(s.channels, s.bits);
  media[SOUND_SLOT] = s.problem ? {problem: s.problem, notes: []}
                                : fit.sound(s.channels, s.rate, s.channels.length, false, job.start);
  step();
  if (!media[SOUND_SLOT].misused) {
    for (const slot of PICTURE_SLOTS) {
      media[slot] = await fitPicture(fit, job.pictures[slot], slot, job.how, job.background);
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
  if (data.kind === 'examine') {
    postMessage({kind: 'examined', slot: data.slot, file: data.file, problem: await pictureProblem(fit, data.file)});
  } else if (data.kind === 'make') {
    const made = await make(fit, data);
    const buffers = [made.pack, ...made.zips.map(z => z.bytes)].filter(Boolean).map(b => b.buffer);
    postMessage({kind: 'made', job: data.id, ...made}, buffers);
  }
};
