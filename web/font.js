// The 8x16 glyphs of the 256 code page 437 values: from the PSF console font
// the service serves (PSF1 or PSF2, gzip'd or not; its Unicode table when it
// has one, else its first 256 glyphs in code page 437 order), with the
// browser's monospace font drawing whatever the PSF font lacks.
import { CP437 } from './cp437.js';

export const CELL_W = 8;
export const CELL_H = 16;

// glyphs[code] is a Uint8Array of CELL_W * CELL_H: 1 where the pixel is ink.
async function gunzipIfNeeded(bytes) {
  if (bytes.length > 2 && bytes[0] === 0x1f && bytes[1] === 0x8b) {
    const ds = new DecompressionStream('gzip');
    const out = new Response(new Blob([bytes]).stream().pipeThrough(ds));
    return new Uint8Array(await out.arrayBuffer());
  }
  return bytes;
}

function utf8Units(b, p, end) {
  // One UTF-8 character at p: [codepoint, next p]; PSF2's table is UTF-8.
  const c = b[p];
  let n = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
  let u = n === 0 ? c : c & (0x3f >> n);
  if (p + n >= end) return [-1, end];
  for (let i = 1; i <= n; i++) u = (u << 6) | (b[p + i] & 0x3f);
  return [u, p + n + 1];
}

// {count, height, width, bytesPerGlyph, offset, map: Map(unicode -> index)|null}
export function parsePsf(b) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b.length >= 4 && b[0] === 0x36 && b[1] === 0x04) {
    const mode = b[2], height = b[3];
    const count = mode & 1 ? 512 : 256;
    const f = { count, height, width: 8, bytesPerGlyph: height, offset: 4, map: null };
    if (4 + count * height > b.length) return null;
    if (mode & 6) {
      f.map = new Map();
      let p = 4 + count * height;
      for (let g = 0; g < count && p + 1 < b.length; g++) {
        for (;;) {
          if (p + 1 >= b.length) break;
          const u = v.getUint16(p, true);
          p += 2;
          if (u === 0xffff) break;
          if (u === 0xfffe) continue;
          if (!f.map.has(u)) f.map.set(u, g);
        }
      }
    }
    return f;
  }
  if (b.length >= 32 && v.getUint32(0, true) === 0x864ab572) {
    const hs = v.getUint32(8, true), flags = v.getUint32(12, true);
    const count = v.getUint32(16, true), bpg = v.getUint32(20, true);
    const height = v.getUint32(24, true), width = v.getUint32(28, true);
    if (hs + count * bpg > b.length || count > 65536 || width === 0 || height === 0) return null;
    const f = { count, height, width, bytesPerGlyph: bpg, offset: hs, map: null };
    if (flags & 1) {
      f.map = new Map();
      let p = hs + count * bpg;
      for (let g = 0; g < count && p < b.length; g++) {
        while (p < b.length && b[p] !== 0xff) {
          if (b[p] === 0xfe) { p++; continue; }
          const [u, next] = utf8Units(b, p, b.length);
          if (u >= 0 && !f.map.has(u)) f.map.set(u, g);
          p = next;
        }
        p++;
      }
    }
    return f;
  }
  return null;
}

function glyphFromPsf(b, f, index) {
  const out = new Uint8Array(CELL_W * CELL_H);
  const rowBytes = Math.ceil(f.width / 8);
  const top = Math.floor((CELL_H - Math.min(f.height, CELL_H)) / 2);
  for (let y = 0; y < Math.min(f.height, CELL_H); y++) {
    for (let x = 0; x < Math.min(f.width, CELL_W); x++) {
      const byte = b[f.offset + index * f.bytesPerGlyph + y * rowBytes + (x >> 3)];
      if (byte & (0x80 >> (x & 7))) out[(y + top) * CELL_W + x] = 1;
    }
  }
  return out;
}

function glyphsFromMonospace(codes, glyphs) {
  const c = document.createElement('canvas');
  c.width = CELL_W; c.height = CELL_H;
  const g = c.getContext('2d', { willReadFrequently: true });
  for (const code of codes) {
    g.clearRect(0, 0, CELL_W, CELL_H);
    g.fillStyle = '#fff';
    g.font = '14px monospace';
    g.textBaseline = 'middle';
    g.textAlign = 'center';
    const u = CP437[code];
    if (u > 0x20) g.fillText(String.fromCodePoint(u), CELL_W / 2, CELL_H / 2 + 1, CELL_W);
    const px = g.getImageData(0, 0, CELL_W, CELL_H).data;
    const out = new Uint8Array(CELL_W * CELL_H);
    for (let i = 0; i < out.length; i++) out[i] = px[i * 4 + 3] >= 128 ? 1 : 0;
    glyphs[code] = out;
  }
}

// {glyphs, source: 'psf' | 'monospace', missing}
export async function loadFont(url) {
  const glyphs = new Array(256).fill(null);
  let source = 'monospace';
  try {
    const res = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
    if (res.ok) {
      const b = await gunzipIfNeeded(new Uint8Array(await res.arrayBuffer()));
      const f = parsePsf(b);
      if (f && f.width <= 16 && f.height <= 32) {
        for (let code = 0; code < 256; code++) {
          let index = f.map ? f.map.get(CP437[code]) : code;
          if (f.map && code === 0) index = f.map.get(0x20);
          if (index !== undefined && index < f.count) glyphs[code] = glyphFromPsf(b, f, index);
        }
        source = 'psf';
      }
    }
  } catch (e) {
    console.warn('console font not usable:', e);
  }
  const missing = [];
  for (let code = 0; code < 256; code++) if (!glyphs[code]) missing.push(code);
  glyphsFromMonospace(missing, glyphs);
  return { glyphs, source, missing: missing.length };
}
