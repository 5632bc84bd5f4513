// Numbers and text read out of a file's bytes, for the workers that read headers: big- and little-endian 16- and
// 32-bit unsigned numbers, and `length` bytes as text. A read past the end gives 0 or less text.
'use strict';
const be16 = (b, at) => (b[at] << 8) | b[at + 1];
const le16 = (b, at) => b[at] | (b[at + 1] << 8);
const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const text = (b, at, length) => String.fromCharCode(...b.subarray(at, at + length));
