// The page's protocol against the golden frames the service's own tests
// check (tests/protocol/golden.txt): what web/protocol.js decodes and sends
// byte for byte, and its names for activities and end reasons. Plain node,
// no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { decode, encode, Activity, EndReason } from '../../web/protocol.js';
import { opusPacketUs } from '../../web/audio.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const lines = readFileSync(path.join(here, '../protocol/golden.txt'), 'utf8')
  .split('\n').filter((l) => l && !l.startsWith('#'));

function bytes(hex) {
  const b = new Uint8Array(hex.length / 2);
  for (let i = 0; i < b.length; i++) b[i] = parseInt(hex.substr(i * 2, 2), 16);
  return b;
}
// Typed arrays as plain arrays, so a decoded frame compares with JSON.
const plain = (v) => JSON.parse(JSON.stringify(v, (k, x) => (ArrayBuffer.isView(x) ? Array.from(x) : x)));

function frames(side) {
  return lines.filter((l) => l.startsWith(side + ' ')).map((l) => {
    const [, name, hex, ...json] = l.split(' ');
    return { name, hex, want: JSON.parse(json.join(' ')) };
  });
}

test('every frame to the page decodes to its golden fields', () => {
  const all = frames('to-page');
  assert.ok(all.length > 10);
  for (const { name, hex, want } of all) {
    const b = bytes(hex);
    assert.deepEqual(plain(decode(b.buffer)), want, name);
  }
});

test('every frame from the page is the golden bytes', () => {
  const all = frames('from-page');
  assert.ok(all.length > 3);
  for (const { name, hex, want } of all) {
    const got = new Uint8Array(encode[want.call](...want.args));
    assert.deepEqual(Array.from(got), Array.from(bytes(hex)), name);
  }
});

test('the frames both sides refuse are refused', () => {
  const all = lines.filter((l) => l.startsWith('refused-to-page ')).map((l) => l.split(' '));
  assert.ok(all.length > 0);
  for (const [, name, hex] of all) assert.equal(decode(bytes(hex).buffer), null, name);
});

test('the names of activities and end reasons are the protocol table', () => {
  const names = (kind) => lines.filter((l) => l.startsWith(kind + ' ')).map((l) => {
    const m = l.match(/^\S+ (\d+) (.*)$/);
    return [Number(m[1]), m[2]];
  });
  const activities = names('activity');
  const reasons = names('end-reason');
  assert.equal(Activity.length, activities.length);
  assert.equal(EndReason.length, reasons.length);
  for (const [n, name] of activities) assert.equal(Activity[n], name);
  for (const [n, name] of reasons) assert.equal(EndReason[n], name);
});

test('an Opus packet\'s length comes from its TOC byte', () => {
  const cases = [
    ['CELT 20 ms, one frame', [31 << 3 | 0, 0x55], 20000],
    ['CELT 20 ms, three frames', [31 << 3 | 3, 3, 0x55], 60000],
    ['CELT 20 ms, six frames (what the service sends)', [31 << 3 | 3, 6, 0x55], 120000],
    ['CELT 10 ms, two frames', [30 << 3 | 1, 0x55], 20000],
    ['SILK 60 ms', [3 << 3 | 0, 0x55], 60000],
    ['hybrid 10 ms, two frames of differing size', [12 << 3 | 2, 1, 0x55], 20000],
    ['CELT 2.5 ms x 48', [16 << 3 | 3, 48], 120000],
    ['over 120 ms', [3 << 3 | 3, 3], 0],
    ['code 3 without its count', [31 << 3 | 3], 0],
    ['code 3 with no frames', [31 << 3 | 3, 0], 0],
    ['empty', [], 0],
  ];
  for (const [name, bytes, us] of cases) assert.equal(opusPacketUs(new Uint8Array(bytes)), us, name);
});
