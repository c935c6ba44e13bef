// The console protocol as the browser speaks it (doc/PROTOCOL.md): each
// binary WebSocket message is one frame, a 4-byte little-endian length of
// what follows, the version byte, the type byte and the payload. decode()
// returns null for anything it does not understand; the caller drops it.

export const VERSION = 1;
export const COLS = 80;
export const ROWS = 25;

export const T = {
  Screen: 0x02, Cells: 0x03, Cursor: 0x04, Beep: 0x05, State: 0x06, Audio: 0x07,
  ClientHello: 0x40, ListNodes: 0x41, Attach: 0x42, Detach: 0x43, SendKey: 0x44,
  SendCallerMessage: 0x46, ListHistory: 0x47,
  Welcome: 0x60, Node: 0x61, NodeGone: 0x62, ListEnd: 0x63, Attached: 0x64, Detached: 0x65,
  Error: 0x66, HistoryEntry: 0x67, HistoryEnd: 0x68,
  // the web console's own (doc/WEB.md)
  AudioMode: 0x70, Opus: 0x71, Pcm: 0x72,
};

// Indexed by value; the same lists as src/protocol (tests/protocol/golden.txt).
export const Activity = ['starting', 'paging', 'chat', 'shell', 'more prompt', 'busy', 'ended'];
export const EndReason = ['none', 'answered', 'caller gave up', 'no answer', 'hung up', 'idle',
  'carrier lost', 'break', 'signal', 'usage', 'failure'];
export const KeyKind = { Char: 0, Extended: 1, Break: 2 };
// How a page the service kept ended (HistoryEntry's outcome).
export const Outcome = ['door gone', 'answered', 'caller gave up', 'no answer', 'hung up',
  'hung up (idle)', 'carrier lost', 'break', 'signal', 'usage', 'failure'];
export const MAX_CALLER_MESSAGE = 80;  // characters: one row of the door's screen
export const AudioMode = { Off: 0, Opus: 1, Pcm: 2 };
export const MaxOpusPackets = 8;  // in one Opus message
export const MAX_DOORS_PER_NODE = 4;

// The page's name for one listed door: the node number for a node's own
// door, "3.2" for the second door that reported node 3 (as tarnix-console
// lists it). Node, NodeGone and Attached carry it as `node`, with the node
// number as `number` and the door as `door`; encode.attach takes it back.
function doorKey(m) {
  if (m.door >= MAX_DOORS_PER_NODE) return false;
  m.number = m.node;
  if (m.door) m.node = `${m.number}.${m.door + 1}`;
  return true;
}

class Reader {
  constructor(view, pos) { this.v = view; this.p = pos; this.bad = false; }
  need(n) { if (this.p + n > this.v.byteLength) { this.bad = true; return false; } return true; }
  u8() { if (!this.need(1)) return 0; return this.v.getUint8(this.p++); }
  u16() { if (!this.need(2)) return 0; const x = this.v.getUint16(this.p, true); this.p += 2; return x; }
  i16() { if (!this.need(2)) return 0; const x = this.v.getInt16(this.p, true); this.p += 2; return x; }
  u32() { if (!this.need(4)) return 0; const x = this.v.getUint32(this.p, true); this.p += 4; return x; }
  str() {
    const n = this.u8();
    if (!this.need(n)) return '';
    const bytes = new Uint8Array(this.v.buffer, this.v.byteOffset + this.p, n);
    this.p += n;
    return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
  }
  // A string field's raw bytes (code page 437 from a door).
  raw() {
    const n = this.u8();
    return this.bytes(n).slice();
  }
  bytes(n) {
    if (!this.need(n)) return new Uint8Array(0);
    const b = new Uint8Array(this.v.buffer, this.v.byteOffset + this.p, n);
    this.p += n;
    return b;
  }
  done() { return !this.bad && this.p === this.v.byteLength; }
}

function cells(r, n) {
  const out = new Uint8Array(n * 2);
  out.set(r.bytes(n * 2));
  return out;
}

// One frame (an ArrayBuffer) to {type, ...fields}, or null.
export function decode(buffer) {
  const v = new DataView(buffer);
  if (v.byteLength < 6) return null;
  if (v.getUint32(0, true) !== v.byteLength - 4 || v.getUint8(4) !== VERSION) return null;
  const type = v.getUint8(5);
  const r = new Reader(v, 6);
  let m;
  switch (type) {
    case T.Screen: {
      const cols = r.u8(), rows = r.u8();
      if (cols !== COLS || rows !== ROWS) return null;
      m = { cursorCol: r.u8(), cursorRow: r.u8(), cells: cells(r, COLS * ROWS) };
      break;
    }
    case T.Cells: {
      m = { cursorCol: r.u8(), cursorRow: r.u8(), runs: [] };
      const n = r.u8();
      for (let i = 0; i < n && !r.bad; i++) {
        const row = r.u8(), col = r.u8(), len = r.u8();
        if (row >= ROWS || col + len > COLS) return null;
        m.runs.push({ row, col, cells: cells(r, len) });
      }
      break;
    }
    case T.Cursor: m = { col: r.u8(), row: r.u8() }; break;
    case T.Beep: m = {}; break;
    case T.State: m = { activity: r.u8(), since: r.u32(), exitCode: r.i16(), reason: r.u8() }; break;
    case T.Audio: {
      m = { rate: r.u32(), seq: r.u32() };
      const n = r.u16();
      m.samples = new Int16Array(n);
      for (let i = 0; i < n; i++) m.samples[i] = r.i16();
      break;
    }
    case T.Welcome: m = { role: r.u8(), remoteShell: r.u8(), service: r.str() }; break;
    case T.Node:
      m = { node: r.u16(), pid: r.u32(), online: r.u8(), ansi: r.u8(), link: r.u8(),
        activity: r.u8(), since: r.u32(), exitCode: r.i16(), reason: r.u8(), caller: r.str(),
        door: r.u8() };
      if (!doorKey(m)) return null;
      break;
    case T.NodeGone: case T.Attached:
      m = { node: r.u16(), door: r.u8() };
      if (!doorKey(m)) return null;
      break;
    case T.ListEnd: m = { count: r.u16() }; break;
    case T.Detached: m = { node: r.u16(), reason: r.u8() }; break;
    case T.Error: m = { code: r.u8(), text: r.str() }; break;
    case T.HistoryEntry:
      m = { node: r.u16(), start: r.u32(), end: r.u32(), outcome: r.u8(), caller: r.str(), answeredBy: r.str() };
      if (m.outcome >= Outcome.length) return null;
      break;
    case T.HistoryEnd: m = { count: r.u16(), kept: r.u8() }; break;
    case T.Opus: {
      // Packets in order, each after its 2-byte length.
      m = { rate: r.u32(), seq: r.u32(), packets: [] };
      if (r.bad || r.p === v.byteLength) return null;
      while (r.p < v.byteLength) {
        const n = r.u16();
        if (r.bad || n === 0 || m.packets.length === MaxOpusPackets) return null;
        m.packets.push(r.bytes(n).slice());
      }
      break;
    }
    case T.Pcm: {
      m = { rate: r.u32(), seq: r.u32() };
      const rest = v.byteLength - r.p;
      if (rest <= 0 || rest % 2) return null;
      m.data = r.bytes(rest).slice();
      break;
    }
    default: return null;
  }
  if (!r.done()) return null;
  m.type = type;
  return m;
}

function frame(type, payload) {
  const b = new Uint8Array(6 + payload.length);
  const v = new DataView(b.buffer);
  v.setUint32(0, 2 + payload.length, true);
  b[4] = VERSION;
  b[5] = type;
  b.set(payload, 6);
  return b.buffer;
}

export const encode = {
  listNodes: () => frame(T.ListNodes, []),
  attach: (key) => {
    const [node, door] = String(key).split('.').map(Number);
    return frame(T.Attach, [node & 255, (node >> 8) & 255, door ? door - 1 : 0]);
  },
  detach: () => frame(T.Detach, []),
  key: (kind, code) => frame(T.SendKey, [kind, code & 255]),
  audioMode: (mode) => frame(T.AudioMode, [mode]),
  // A quick message for the paging caller: UTF-8, cut at whole characters
  // to one row and to the 255 bytes a string field holds.
  callerMessage: (text) => {
    const chars = [...text].slice(0, MAX_CALLER_MESSAGE);
    let bytes = new TextEncoder().encode(chars.join(''));
    while (bytes.length > 255) { chars.pop(); bytes = new TextEncoder().encode(chars.join('')); }
    return frame(T.SendCallerMessage, [bytes.length, ...bytes]);
  },
  listHistory: (since, limit) => frame(T.ListHistory,
    [since & 255, (since >>> 8) & 255, (since >>> 16) & 255, since >>> 24, limit & 255, limit >> 8]),
};
