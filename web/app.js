// The sysop's web console: the node list, each node's screen, the page's
// music and the keys, over one WebSocket that reconnects in place (the page
// never reloads itself, so sound once armed stays armed).
import { decode, encode, T, Activity, EndReason, KeyKind, AudioMode, Outcome } from './protocol.js';
import { toCp437, CP437 } from './cp437.js';
import { loadFont } from './font.js';
import { NodeScreen } from './screen.js';
import { PageAudio } from './audio.js';

const $ = (id) => document.getElementById(id);
const SCAN_ALT = { q: 0x10, w: 0x11, e: 0x12, r: 0x13, t: 0x14, y: 0x15, u: 0x16, i: 0x17,
  o: 0x18, p: 0x19, a: 0x1e, s: 0x1f, d: 0x20, f: 0x21, g: 0x22, h: 0x23, j: 0x24, k: 0x25,
  l: 0x26, z: 0x2c, x: 0x2d, c: 0x2e, v: 0x2f, b: 0x30, n: 0x31, m: 0x32 };
const CTRL_KEYS = { r: 18, w: 23, y: 25 };
const ROLES = ['viewer', 'operator'];

const state = {
  ws: null,
  font: null,
  nodes: new Map(),       // node -> Node message
  screens: new Map(),     // node -> NodeScreen
  attached: -1,
  asked: -1,              // an Attach sent and not answered yet
  wanted: -1,             // the node to attach to after a reconnect
  listing: null,          // the nodes of the list being received
  role: null,
  retry: 500,
  audio: new PageAudio(),
  bytes: { screen: 0, audio: 0, other: 0 },
  alerts: new Set(),      // nodes paging behind the one the sysop is busy with
  lastTyped: 0,           // when the sysop last sent a key (performance.now())
  history: [],            // the pages the service kept, newest first
  historyListing: null,   // the entries of the answer being received
  historyKept: true,
  // Pages that began after this (Unix seconds) and were not answered are
  // missed: the sysop last had the console open then.
  seenBefore: Number(localStorage.getItem('tarnix.seen')) || 0,
};
const HANGUP_CONFIRM_MS = 5000;
const TYPING_MS = 15000;  // the sysop counts as typing into a node this long after a key
// For the browser tests and the benchmark: what happened, and when.
window.tarnix = { events: [], state, screenOf: (n) => state.screens.get(n) };
const note = (type, detail = {}) => window.tarnix.events.push({ type, t: performance.now(), ...detail });

function setLink(up, text) {
  const el = $('link');
  el.textContent = text;
  el.className = 'link ' + (up ? 'up' : 'down');
}

function send(buf) {
  if (state.ws && state.ws.readyState === WebSocket.OPEN) state.ws.send(buf);
}

function describe(n) {
  if (n.activity === 6) {
    const why = n.reason ? EndReason[n.reason] || '' : '';
    return `ended, exit code ${n.exitCode}` + (why ? ` (${why})` : '');
  }
  return Activity[n.activity] || 'unknown';
}

function since(t) {
  if (!t) return '';
  return new Date(t * 1000).toLocaleTimeString([], { hour12: false });
}

const cp437Text = (bytes) => String.fromCodePoint(...[...bytes].map((b) => (b < 0x20 || b === 0x7f ? 0x3f : CP437[b])));

const live = () => !!state.ws && state.ws.readyState === WebSocket.OPEN;
const attachedNode = () => (state.attached >= 0 ? state.nodes.get(state.attached) : null);

// The sysop is busy with the attached node: in its chat, or typing into it.
function busy() {
  const n = attachedNode();
  if (!n || n.gone || n.activity === 6) return false;
  return n.activity === 2 || performance.now() - state.lastTyped < TYPING_MS || $('chatline').value !== '';
}

// Which node the screen shows, whose caller, doing what since when.
function renderCaption() {
  const el = $('caption');
  const n = attachedNode();
  let text = 'No node attached';
  if (n) {
    text = [`Node ${n.node}`, n.caller || (n.online ? 'unknown caller' : 'local'), describe(n),
      n.since ? `since ${since(n.since)}` : ''].filter((x) => x).join(' \u00b7 ');
  }
  if (el.textContent !== text) el.textContent = text;
  el.className = !n || !live() || n.gone ? 'stale' : n.activity === 1 ? 'paging' : '';
}

// With no door, the service gone or nothing attached, nothing can be sent.
function renderControls() {
  const n = attachedNode();
  const usable = live() && !!n && !n.gone && n.activity !== 6;
  for (const id of ['answer', 'chat', 'hangup', 'esc', 'chatline']) $(id).disabled = !usable;
  $('chatform').querySelector('button').disabled = !usable;
  if (!usable) resetHangup();
  $('chatline').placeholder = n && n.activity === 1 ? 'quick message to the caller' : 'chat line';
  for (const [node, s] of state.screens) s.canvas.classList.toggle('stale', !live() || node !== state.attached);
  renderCaption();
}

let hangupTimer = null;
function resetHangup() {
  clearTimeout(hangupTimer);
  hangupTimer = null;
  $('hangup').classList.remove('confirm');
  $('hangup').textContent = 'Hang up';
}
// Hang up drops the caller: the first tap asks, a second one within a few
// seconds does it.
function hangup() {
  if (!hangupTimer) {
    $('hangup').classList.add('confirm');
    $('hangup').textContent = 'Tap again to hang up';
    hangupTimer = setTimeout(resetHangup, HANGUP_CONFIRM_MS);
    note('hangup-asked');
    return;
  }
  resetHangup();
  sendKey(KeyKind.Extended, SCAN_ALT.h);
}

// The rows are kept and updated in place, so a click never lands on a row
// that was just replaced.
const rows = new Map();
function renderNodes() {
  const body = $('nodelist');
  const nodes = [...state.nodes.values()].sort((a, b) => a.node - b.node);
  $('nonodes').hidden = nodes.length > 0;
  for (const [node, tr] of rows) if (!state.nodes.has(node)) { tr.remove(); rows.delete(node); }
  for (const n of nodes) {
    let tr = rows.get(n.node);
    if (!tr) {
      tr = document.createElement('tr');
      tr.dataset.node = n.node;
      for (let i = 0; i < 4; i++) tr.appendChild(document.createElement('td'));
      tr.addEventListener('click', () => attach(n.node, true));
      rows.set(n.node, tr);
    }
    if (n.activity !== 1 || n.node === state.attached) state.alerts.delete(n.node);
    tr.className = 'node' + (n.activity === 1 ? ' paging' : '') + (n.node === state.attached ? ' front' : '') +
      (n.gone ? ' gone' : '') + (n.gone || !live() ? ' stale' : '') + (state.alerts.has(n.node) ? ' alert' : '') +
      (n.door ? ' shared' : '');
    // Another door that reported the same node: marked, with its pid.
    tr.title = n.door ? `another door on node ${n.number}, pid ${n.pid}` : '';
    [String(n.node), describe(n), since(n.since), n.caller].forEach((text, i) => {
      if (tr.cells[i].textContent !== text) tr.cells[i].textContent = text;
    });
    body.appendChild(tr);  // keeps the order; a no-op for a row already last
  }
  renderControls();
}

function screenFor(node) {
  let s = state.screens.get(node);
  if (!s) {
    const canvas = document.createElement('canvas');
    canvas.dataset.node = node;
    canvas.tabIndex = 0;
    canvas.setAttribute('aria-label', `screen of node ${node}`);
    canvas.addEventListener('keydown', onKey);
    canvas.addEventListener('mousedown', () => { if (state.attached !== node) attach(node, false); });
    $('screens').appendChild(canvas);
    s = new NodeScreen(canvas, state.font);
    state.screens.set(node, s);
    scale();
  }
  return s;
}

function bringForward(node, focus) {
  for (const [n, s] of state.screens) s.canvas.classList.toggle('front', n === node);
  const s = screenFor(node);
  s.canvas.classList.add('front');
  if (focus) s.canvas.focus({ preventScroll: true });
  s.canvas.scrollIntoView({ block: 'nearest' });
  renderNodes();
}

function attach(node, focus) {
  state.wanted = node;
  bringForward(node, focus);
  if (state.attached !== node && state.asked !== node) {
    state.asked = node;
    send(encode.attach(node));
  }
}

// The screen fills the room the controls leave, at 8:5: whole multiples of
// 640x400 (1x, then 2x and up) so every cell stays crisp; only a window
// narrower than that (a phone) shrinks it to fit. A phone on its side gives
// the screen the whole height under the header, the controls following below.
function scale() {
  const view = $('view');
  const width = view.clientWidth - 8;
  const landscapePhone = window.innerHeight < 500 && window.innerWidth > window.innerHeight;
  const used = document.querySelector('header').offsetHeight + $('caption').offsetHeight + 8 +
    (landscapePhone ? 0 : $('controls').offsetHeight + 8);
  const room = Math.min(width / 640, (window.innerHeight - used) / 400);
  const k = room >= 1 ? Math.floor(room) : Math.max(room, 0.25);
  for (const s of state.screens.values()) {
    s.canvas.style.width = `${640 * k}px`;
    s.canvas.style.height = `${400 * k}px`;
  }
}

function notify(n) {
  if (!('Notification' in window) || Notification.permission !== 'granted') return;
  const title = 'TARNIX: a caller pages you';
  const options = { body: `Node ${n.node}` + (n.caller ? `: ${n.caller}` : ''), tag: `page-${n.node}` };
  // Through the service worker where there is one: it shows the
  // notification with the tab in the background too.
  const shown = state.worker
    ? state.worker.showNotification(title, options)
    : Promise.resolve().then(() => new Notification(title, options));
  shown.then(() => note('notification', { node: n.node })).catch(() => {});
}

// A new page: to the front, unless the sysop is busy with another node;
// then its row lights up and a notification says it.
function pageBegan(n) {
  const stay = state.attached >= 0 && state.attached !== n.node && busy();
  note('page', { node: n.node, stayed: stay });
  if (stay) {
    state.alerts.add(n.node);
    renderNodes();
  } else {
    attach(n.node, true);
  }
  document.title = `PAGE on node ${n.node} - TARNIX console`;
  if ('vibrate' in navigator) { try { navigator.vibrate([300, 100, 300]); } catch (e) { /* not allowed */ } }
  notify(n);
}

function onNode(n) {
  const before = state.nodes.get(n.node);
  state.nodes.set(n.node, n);
  if (state.listing) state.listing.add(n.node);
  screenFor(n.node);
  renderNodes();
  if (n.activity === 1 && (!before || before.activity !== 1 || before.gone)) pageBegan(n);
  else if (state.wanted < 0 || (n.node === state.wanted && state.attached !== n.node)) attach(n.node, false);
}

// ---------------------------------------------------------------- history
function duration(e) {
  const s = Math.max(0, e.end - e.start);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
const missed = (e) => e.outcome !== 1 && e.start > state.seenBefore;

function renderHistory() {
  const body = $('historylist');
  body.replaceChildren(...state.history.slice(0, 50).map((e) => {
    const tr = document.createElement('tr');
    tr.className = missed(e) ? 'missed' : '';
    const when = new Date(e.start * 1000);
    const today = when.toDateString() === new Date().toDateString();
    const time = when.toLocaleTimeString([], { hour12: false });
    const outcome = (Outcome[e.outcome] || '') + (e.answeredBy ? ` by ${e.answeredBy}` : '');
    [today ? time : `${when.toLocaleDateString([], { month: 'short', day: 'numeric' })} ${time}`, String(e.node),
      e.caller.replace(/[\u0000-\u001f\u007f-\u009f]/g, '?') || 'unknown caller', duration(e), outcome].forEach((text) => {
      const td = document.createElement('td');
      td.textContent = text;
      tr.appendChild(td);
    });
    return tr;
  }));
  const count = state.history.filter(missed).length;
  $('missed').textContent = count ? `${count} missed` : '';
  $('nohistory').hidden = state.history.length > 0;
  $('nohistory').textContent = state.historyKept ? 'No pages yet.'
    : 'The service keeps no page history (its log says why).';
}

function onHistory(m) {
  if (m.type === T.HistoryEntry) {
    if (state.historyListing) { state.historyListing.push(m); return; }
    // A page that just ended.
    const same = (e) => e.node === m.node && e.start === m.start && e.end === m.end && e.outcome === m.outcome;
    if (!state.history.some(same)) state.history.unshift(m);
  } else {
    state.history = state.historyListing || [];
    state.historyListing = null;
    state.historyKept = m.kept === 1;
    note('history', { count: m.count });
  }
  renderHistory();
}

// The sysop has seen the console until it goes out of sight.
function markSeen() { localStorage.setItem('tarnix.seen', String(Math.floor(Date.now() / 1000))); }

// After a reconnect the list is sent afresh: doors that went meanwhile go.
function listDone() {
  for (const [node, n] of state.nodes)
    if (!state.listing.has(node) && n.activity !== 6) state.nodes.delete(node);
  state.listing = null;
  renderNodes();
}

function onMessage(ev) {
  const m = decode(ev.data);
  if (!m) { console.warn('dropped a message the page does not understand'); return; }
  const size = ev.data.byteLength;
  const node = state.attached;
  switch (m.type) {
    case T.Welcome:
      state.role = ROLES[m.role] || 'viewer';
      $('role').textContent = state.role === 'viewer' ? 'viewer (keys are not sent)' : 'operator';
      document.body.classList.toggle('viewer', state.role === 'viewer');
      note('welcome', { role: state.role });
      break;
    case T.Node: onNode(m); break;
    case T.NodeGone: {
      // A door that ended stays listed with its exit code until its node
      // is taken again; one that vanished otherwise goes.
      const n = state.nodes.get(m.node);
      if (n && n.activity === 6) n.gone = true;
      else state.nodes.delete(m.node);
      renderNodes();
      break;
    }
    case T.ListEnd: if (state.listing) listDone(); note('list', { count: m.count }); break;
    case T.Attached: state.attached = m.node; state.asked = -1; state.alerts.delete(m.node); bringForward(m.node, false); note('attached', { node: m.node }); break;
    case T.Detached: if (state.attached === m.node) state.attached = -1; renderNodes(); break;
    case T.HistoryEntry: case T.HistoryEnd: onHistory(m); break;
    case T.Screen: state.bytes.screen += size; if (node >= 0) screenFor(node).full(m); note('screen', { node }); break;
    case T.Cells: state.bytes.screen += size; if (node >= 0) screenFor(node).runs(m); break;
    case T.Cursor: state.bytes.screen += size; if (node >= 0) screenFor(node).moveCursor(m.col, m.row); break;
    case T.State: {
      const n = state.nodes.get(node);
      if (n) onNode({ ...n, activity: m.activity, since: m.since, exitCode: m.exitCode, reason: m.reason });
      break;
    }
    case T.Beep: note('beep', { node }); break;
    case T.Opus: state.bytes.audio += size; state.audio.opus(m); break;
    case T.Pcm: state.bytes.audio += size; state.audio.pcm(m); break;
    case T.Audio: break;  // raw door audio is not sent to browsers
    case T.Error:
      if (m.code === 3) state.asked = -1;  // no such node (yet): the next Node of it attaches
      $('notice').textContent = m.text;
      note('error', { code: m.code, text: m.text });
      break;
    default: break;
  }
}

function connect() {
  const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`;
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  state.ws = ws;
  ws.onopen = () => {
    state.retry = 500;
    state.attached = -1;
    state.asked = -1;
    state.listing = new Set();
    setLink(true, 'connected');
    note('open');
    send(encode.listNodes());
    state.historyListing = [];
    send(encode.listHistory(0, 100));
    renderNodes();
    if (state.wanted >= 0) { state.asked = state.wanted; send(encode.attach(state.wanted)); }
    if (state.audio.mode !== AudioMode.Off) send(encode.audioMode(state.audio.mode));
  };
  ws.onmessage = onMessage;
  ws.onclose = (e) => {
    if (state.ws !== ws) return;
    // The session ended (expired, logged out, a new token): back to the login.
    if (e.code === 4001) { location.assign('/'); return; }
    state.ws = null;
    state.attached = -1;
    setLink(false, 'service gone - reconnecting');
    state.historyListing = null;
    renderNodes();
    note('closed');
    setTimeout(connect, state.retry);
    state.retry = Math.min(state.retry * 2, 4000);
  };
}

function sendKey(kind, code) {
  if (state.role !== 'operator') {
    $('notice').textContent = 'a viewer cannot send keys';
    return;
  }
  send(encode.key(kind, code));
  state.lastTyped = performance.now();
  note('key', { kind, code });
}

function onKey(e) {
  const k = e.key;
  if (e.altKey && !e.ctrlKey && k.length === 1 && SCAN_ALT[k.toLowerCase()]) {
    sendKey(KeyKind.Extended, SCAN_ALT[k.toLowerCase()]);
  } else if (e.ctrlKey && !e.altKey && k.length === 1 && CTRL_KEYS[k.toLowerCase()]) {
    sendKey(KeyKind.Char, CTRL_KEYS[k.toLowerCase()]);
  } else if (k === 'Enter') {
    sendKey(KeyKind.Char, 13);
  } else if (k === 'Escape') {
    sendKey(KeyKind.Char, 27);
  } else if (k === 'Backspace') {
    sendKey(KeyKind.Char, 8);
  } else if (k.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
    const b = toCp437(k);
    if (b < 0) return;
    sendKey(KeyKind.Char, b);
  } else {
    return;
  }
  e.preventDefault();
}

// Whether the console may notify of pages is asked at the first click on
// the page (the login form asks at its own first click).
function askNotifications() {
  if ('Notification' in window && Notification.permission === 'default')
    Notification.requestPermission().catch(() => {});
}

async function armSound(viaClick) {
  if (viaClick) askNotifications();
  const ok = await state.audio.arm().catch((e) => { console.warn('sound:', e); return false; });
  $('arm').hidden = ok;
  if (ok) {
    note('armed', { mode: state.audio.stats.mode });
    send(encode.audioMode(state.audio.mode));
  }
}

async function main() {
  $('arm').addEventListener('click', () => armSound(true));
  $('volume').addEventListener('input', (e) => state.audio.setVolume(e.target.value / 100));
  $('mute').addEventListener('change', (e) => state.audio.setMuted(e.target.checked));
  $('answer').addEventListener('click', () => sendKey(KeyKind.Char, 13));
  $('chat').addEventListener('click', () => sendKey(KeyKind.Extended, SCAN_ALT.c));
  $('hangup').addEventListener('click', hangup);
  $('esc').addEventListener('click', () => sendKey(KeyKind.Char, 27));
  $('chatform').addEventListener('submit', (e) => {
    e.preventDefault();
    const line = $('chatline').value;
    const n = attachedNode();
    // During the page the line is a quick message to the caller: sent as
    // keys, its Enter would answer the page.
    if (n && n.activity === 1) {
      if (!line.trim()) return;
      if (state.role !== 'operator') { $('notice').textContent = 'a viewer cannot send messages'; return; }
      send(encode.callerMessage(line));
      note('message', { node: n.node, text: line });
      $('notice').textContent = 'message sent to the caller';
      $('chatline').value = '';
      return;
    }
    for (const ch of line) {
      const b = toCp437(ch);
      if (b >= 0) sendKey(KeyKind.Char, b);
    }
    sendKey(KeyKind.Char, 13);
    $('chatline').value = '';
  });
  $('chatline').addEventListener('input', () => { state.lastTyped = performance.now(); });
  document.addEventListener('pointerdown', askNotifications, { once: true });
  document.addEventListener('visibilitychange', () => { if (document.hidden) markSeen(); });
  window.addEventListener('pagehide', markSeen);
  window.addEventListener('resize', scale);
  // Service workers run only in a secure context: over TLS, or on loopback.
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready)
      .then((reg) => { state.worker = reg; note('worker'); })
      .catch((e) => console.warn('service worker:', e));
  }
  renderHistory();
  renderControls();
  state.font = await loadFont('font');
  note('font', { source: state.font.source, missing: state.font.missing });
  for (const s of state.screens.values()) s.setFont(state.font);
  setInterval(() => { for (const s of state.screens.values()) s.blink(); }, 267);
  const frame = () => { for (const s of state.screens.values()) s.flush(); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  // Flush off-screen too (a hidden tab gets no animation frames).
  setInterval(() => { for (const s of state.screens.values()) s.flush(); }, 250);
  if (!(await state.audio.tryArmQuietly())) $('arm').hidden = false;
  else armSound(false);
  connect();
}

main();
