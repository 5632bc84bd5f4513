// The maker's sound worker, a worker of the maker's worker: it decodes the sound as soon as it is chosen and fits
// it to its slot with fit's core when the pack is made, beside the pictures' fitting in the other worker. A long
// sound's samples are tens of megabytes, which Web Audio's decoding would build on the page's own thread; the
// kinds that can be are decoded here instead, WAV by reading it and MP3 by WebCodecs, and the page decodes the
// others and sends their samples.
//
// From the maker's worker: {kind: 'decode', request, choice, file}, answered {request, seconds, form}: the
// sound's length, or null where the page must decode it (another kind, or one that fails here, for which the
// page's decoder gives the reason), and then the rate and bits its header gives; {kind: 'fit', request, choice, file, start} or with the page's samples {kind: 'fit',
// request, choice, rate, bits, channels, start}, answered {request, medium}.
'use strict';
importScripts('bytes.js', 'drovane-fit.js');

const fitReady = DrovaneFit();
const NOT_A_SOUND = 'not a sound this browser plays, or a corrupt one';

// A sound source: {rate, channels, length, bits, window(first, last)}, whose window gives the samples of frames
// `first` to `last` (not included), a Float32Array for each channel; `bits`, for whole-number samples that the
// page decoded, their bits, or 0.

// ---- WAV

// WAV as a sound source, its samples read as the command line reads them: a whole number of b bits over
// 2^(b-1), 8-bit ones unsigned; floats as they are. Or null.
function wavSource(b) {
  if (b.length < 12 || text(b, 0, 4) !== 'RIFF' || text(b, 8, 4) !== 'WAVE') return null;
  let form = null;
  for (let at = 12; at + 8 <= b.length; at += 8 + le32(b, at + 4) + (le32(b, at + 4) & 1)) {
    const id = text(b, at, 4), size = le32(b, at + 4);
    if (id === 'fmt ' && size >= 16 && at + 8 + size <= b.length) {
      const tag = le16(b, at + 8) === 0xfffe && size >= 26 ? le16(b, at + 32) : le16(b, at + 8);
      form = {tag, channels: le16(b, at + 10), rate: le32(b, at + 12), align: le16(b, at + 20),
              bits: le16(b, at + 22)};
    } else if (id === 'data' && form) {
      // A stream's WAV, whose header was written before its length was known, says 0: the page decodes it
      if (!size || !form.align) return null;
      const bytes = Math.min(size, b.length - at - 8);
      return wavOf(new DataView(b.buffer, b.byteOffset + at + 8, bytes - bytes % form.align), form);
    }
  }
  return null;
}

function wavOf(data, {tag, channels, rate, align, bits}) {
  const width = bits / 8;
  const read = tag === 1 && bits === 8 ? at => (data.getUint8(at) - 128) / 128
    : tag === 1 && bits === 16 ? at => data.getInt16(at, true) / 32768
    : tag === 1 && bits === 24 ? at => ((data.getUint16(at, true) | (data.getInt8(at + 2) << 16))) / 8388608
    : tag === 1 && bits === 32 ? at => Math.fround(data.getInt32(at, true)) / 2147483648
    : tag === 3 && bits === 32 ? at => data.getFloat32(at, true)
    : tag === 3 && bits === 64 ? at => data.getFloat64(at, true)
    : null;
  if (!read || !channels || !rate || align !== channels * width) return null;
  return {
    rate, channels, length: data.byteLength / align, bits: 0,
    window: async (first, last) => {
      const samples = Array.from({length: channels}, () => new Float32Array(last - first));
      for (let f = first, at = first * align; f < last; f++)
        for (let c = 0; c < channels; c++, at += width) samples[c][f - first] = read(at);
      return samples;
    },
  };
}

// ---- MP3

// Its frames, split out as WebCodecs wants them, with what LAME's tag says of the encoder's delay and padding
const MPEG_RATES = [44100, 48000, 32000];
const LAYER3_KBPS = [[0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
                     [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]];
const DECODER_DELAY = 529;  // samples every MP3 decoder puts before the first encoded one

// The sample rate that the MPEG audio frame header at `at` gives, or 0 for a reserved version or rate
function mpegRate(b, at) {
  const version = (b[at + 1] >> 3) & 3, index = (b[at + 2] >> 2) & 3;
  return version === 1 || index === 3 ? 0 : MPEG_RATES[index] / (version === 3 ? 1 : version === 2 ? 2 : 4);
}

// The MPEG audio layer III frame whose header is at `at`, or null
function mp3Frame(b, at) {
  if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return null;
  const version = (b[at + 1] >> 3) & 3, layer = (b[at + 1] >> 1) & 3, rate = mpegRate(b, at);
  const kbps = LAYER3_KBPS[version === 3 ? 0 : 1][b[at + 2] >> 4];
  if (!rate || layer !== 1 || !kbps) return null;
  const samples = version === 3 ? 1152 : 576;
  return {at, rate, samples, channels: (b[at + 3] >> 6) === 3 ? 1 : 2,
          length: Math.floor(samples / 8 * kbps * 1000 / rate) + ((b[at + 2] >> 1) & 1),
          side: version === 3 ? ((b[at + 3] >> 6) === 3 ? 17 : 32) : ((b[at + 3] >> 6) === 3 ? 9 : 17)};
}

// The frames of an MP3 file that holds nothing else but its tags, or null
function mp3Frames(b) {
  // Past an ID3v2 tag: its header, its size in 7-bit bytes, and its footer
  let at = 0;
  if (text(b, 0, 3) === 'ID3') at = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) + (b[5] & 0x10 ? 10 : 0);
  const first = mp3Frame(b, at);
  if (!first || !mp3Frame(b, at + first.length)) return null;
  const found = {rate: first.rate, channels: first.channels, samples: first.samples, skip: 0, trimmed: 0, frames: []};
  const tag = at + 4 + first.side;
  if (['Xing', 'Info'].includes(text(b, tag, 4))) {
    const flags = be32(b, tag + 4);
    const lame = tag + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (['LAME', 'Lavf', 'Lavc'].includes(text(b, lame, 4)) && lame + 24 <= at + first.length) {
      const delay = (b[lame + 21] << 4) | (b[lame + 22] >> 4), padding = ((b[lame + 22] & 15) << 8) | b[lame + 23];
      found.skip = delay + DECODER_DELAY;
      found.trimmed = delay + padding;
    }
    at += first.length;
  }
  for (let f; (f = mp3Frame(b, at)) && at + f.length <= b.length; at += f.length) {
    if (f.rate !== first.rate || f.channels !== first.channels) return null;
    found.frames.push(b.subarray(at, at + f.length));
  }
  const rest = text(b, at, 8);
  if (at < b.length && !rest.startsWith('TAG') && rest !== 'APETAGEX' && !rest.startsWith('LYRICS')) return null;
  // The sound's frames: without LAME's tag, all that the decoder gives, its delay included, as other decoders do
  found.length = Math.max(0, found.frames.length * found.samples - found.trimmed);
  return found;
}

// The decoded samples of frames `from` to `to` (not included) of what mp3Frames found
async function decodeMp3(found, from, to) {
  const samples = Array.from({length: found.channels}, () => new Float32Array((to - from) * found.samples));
  let filled = 0, failure = null;
  const decoder = new AudioDecoder({
    output: data => {
      const n = Math.min(data.numberOfFrames, samples[0].length - filled);
      for (let c = 0; c < found.channels; c++)
        data.copyTo(samples[c].subarray(filled, filled + n), {planeIndex: Math.min(c, data.numberOfChannels - 1),
                                                              frameCount: n, format: 'f32-planar'});
      filled += n;
      data.close();
    },
    error: error => { failure = error; },
  });
  decoder.configure({codec: 'mp3', sampleRate: found.rate, numberOfChannels: found.channels});
  for (let i = from; i < to; i++)
    decoder.decode(new EncodedAudioChunk({type: 'key', timestamp: i * found.samples * 1e6 / found.rate,
                                          data: found.frames[i]}));
  await decoder.flush().catch(error => { failure = failure || error; });
  if (decoder.state !== 'closed') decoder.close();
  if (failure) throw failure;
  return samples.map(c => c.subarray(0, filled));
}

// A frame's samples depend on the frames before it: it may take its bits from their unused ones, and its
// transform overlaps the last one's. Decoding starts this many frames early, so that the decoder is where a
// decoding from the start would be.
const LEAD_IN = 10;

// An MP3 as a sound source, whose frames are decoded only as far as they are asked for, or null
async function mp3Source(b) {
  const found = mp3Frames(b);
  const config = found && {codec: 'mp3', sampleRate: found.rate, numberOfChannels: found.channels};
  if (!config || typeof AudioDecoder === 'undefined' || !(await AudioDecoder.isConfigSupported(config)).supported)
    return null;
  return {
    rate: found.rate, channels: found.channels, length: found.length, bits: 0,
    window: async (first, last) => {
      const at = found.skip + first;  // in what the decoder gives
      const from = Math.max(0, Math.floor(at / found.samples) - LEAD_IN);
      const to = Math.min(found.frames.length, Math.ceil((found.skip + last) / found.samples));
      const decoded = await decodeMp3(found, from, to);
      const offset = at - from * found.samples;
      return decoded.map(c => c.subarray(Math.min(offset, c.length), Math.min(offset + last - first, c.length)));
    },
  };
}

// ---- the rate of a sound the page decodes

// The rate a sound file's header gives, or 0 where it cannot be told, and for whole-number samples (WAV's and
// FLAC's) their bits, or 0: the page decodes the kinds this worker does not at that rate
function headerForm(b) {
  const none = {rate: 0, bits: 0};
  if (text(b, 0, 4) === 'RIFF' && text(b, 8, 4) === 'WAVE') {
    for (let at = 12; at + 24 <= b.length; at += 8 + le32(b, at + 4) + (le32(b, at + 4) & 1))
      if (text(b, at, 4) === 'fmt ')
        return {rate: le32(b, at + 12), bits: [1, 0xfffe].includes(le16(b, at + 8)) ? le16(b, at + 22) : 0};
    return none;
  }
  if (text(b, 0, 4) === 'fLaC')
    return {rate: (b[18] << 12) | (b[19] << 4) | (b[20] >> 4), bits: (((b[20] & 1) << 4) | (b[21] >> 4)) + 1};
  if (text(b, 0, 4) === 'OggS') {
    const packet = 27 + b[26];
    if (text(b, packet, 7) === '\x01vorbis') return {rate: le32(b, packet + 12), bits: 0};
    if (text(b, packet, 8) === 'OpusHead') return {rate: 48000, bits: 0};  // Opus decodes at 48 kHz, always
    return none;
  }
  let at = 0;
  if (text(b, 0, 3) === 'ID3') at = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
  for (; at + 4 <= b.length; at++) {
    if (b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) continue;
    if ((b[at + 1] & 0xf6) === 0xf0) {  // AAC's ADTS
      const rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
      return {rate: rates[(b[at + 2] >> 2) & 15] || 0, bits: 0};
    }
    if (mpegRate(b, at)) return {rate: mpegRate(b, at), bits: 0};  // MPEG audio, of any layer
  }
  for (let m = b.indexOf(0x6d, 4); m >= 0 && m + 34 <= b.length; m = b.indexOf(0x6d, m + 1))  // MP4's AAC
    if (text(b, m, 4) === 'mp4a') return {rate: be32(b, m + 28) >>> 16, bits: 0};
  return none;
}

// ---- the sound as a source, or null when the page must decode it

async function soundSource(file) {
  const b = new Uint8Array(await file.arrayBuffer());
  return wavSource(b) || await mp3Source(b);
}

// The page's decoding, a whole sound
const pageSource = ({rate, bits, channels}) => ({
  rate, channels: channels.length, length: channels[0].length, bits,
  window: async (first, last) => channels.map(c => c.subarray(first, last)),
});

// ---- a sound's samples as the command line reads them

// The command line reads a whole-number sample of b bits as its value over 2^(b-1). Some browsers scale the
// positive ones by 2^(b-1) - 1 instead, so that full scale is 1 both ways: those are scaled back, exactly, once
// the samples show it. Any other decoding is left as it is.
function asReadByTheCommandLine(channels, bits) {
  if (!(bits >= 2 && bits <= 24)) return;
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

// ---- the latest choice and its fitting

let chosen = {choice: 0, source: Promise.resolve(null)};

// Beyond the slot's length from the start, fit reads what its resampler needs to finish the slot's last
// samples, less than this
const READ_PAST = 2;  // s

async function fitSound(fit, {choice, file, rate, bits, channels, start}) {
  const s = channels ? pageSource({rate, bits, channels})
                     : await (choice === chosen.choice ? chosen.source : soundSource(file).catch(() => null));
  if (!s) return {problem: NOT_A_SOUND, notes: []};
  const fitted = async (first, last) => {
    const window = await s.window(first, last);
    asReadByTheCommandLine(window, s.bits);
    const whole = first === 0 && last === s.length;  // then as long as the decoder found it
    return fit.sound(window, s.rate, s.channels, false, start, first, whole ? window[0].length : s.length);
  };
  // What fit reads: from a frame before where it starts, to be sure of its rounding, on to what the slot takes.
  // Where it would read more (a decoder that gives fewer frames than the file's header said), all of it.
  const first = Math.min(s.length, Math.max(0, Math.floor(start * s.rate) - 1));
  try {
    try {
      return await fitted(first, Math.min(s.length, first + Math.ceil((fit.slotSeconds() + READ_PAST) * s.rate)));
    } catch (error) {
      if (!(error instanceof RangeError)) throw error;
      return await fitted(0, s.length);
    }
  } catch (error) {  // the decoder's, on a file whose frames looked right
    return {problem: `${NOT_A_SOUND}: ${error.message || error.name}`, notes: []};
  }
}

onmessage = async ({data}) => {
  if (data.kind === 'decode') {
    chosen = {choice: data.choice, source: soundSource(data.file).catch(() => null)};
    const source = await chosen.source;
    const form = source ? null : headerForm(new Uint8Array(await data.file.slice(0, 1 << 20).arrayBuffer()));
    postMessage({request: data.request, seconds: source && source.length / source.rate, form});
  } else if (data.kind === 'fit') {
    postMessage({request: data.request, medium: await fitSound(await fitReady, data)});
  }
};
