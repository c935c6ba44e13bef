// What the browser tests and the web benchmark share: tarnixd in the
// foreground on temporary sockets and a free port, a door reporting to it,
// a caller on a socket, and Chromium driven by puppeteer-core.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import net from 'node:net';
import http from 'node:http';
import https from 'node:https';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

export const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD = process.env.TARNIX_BUILD_DIR || join(SOURCE, 'build-test');
export const TARNIXD = process.env.TARNIXD || join(BUILD, 'src/service/tarnixd');
export const TARNIX = process.env.TARNIX || join(BUILD, 'tarnix');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const FONT = '/usr/share/consolefonts/default8x16.psf.gz';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One console protocol frame (version 1), as a test's raw socket sends it.
export function frame(type, payload = []) {
  const b = Buffer.alloc(6 + payload.length);
  b.writeUInt32LE(2 + payload.length, 0);
  b[4] = 1; b[5] = type;
  Buffer.from(payload).copy(b, 6);
  return b;
}

// Two of the page's animation frames: whatever it had received by now is
// on its canvases (the page draws in every frame).
export function frames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

export async function until(what, test, ms = 5000, step = 20) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// ------------------------------------------------------------------ tarnixd
export class Service {
  constructor({ remoteShell = false, viewer = true, tls = false, password = null } = {}) {
    this.tls = tls;
    this.password = password;
    this.dir = mkdtempSync(join(tmpdir(), 'tarnix-web-'));
    this.remoteShell = remoteShell;
    this.viewer = viewer;
    this.log = '';
    this.proc = null;
  }

  get doorSocket() { return join(this.dir, 'door.sock'); }
  get url() { return `${this.tls ? 'https' : 'http'}://127.0.0.1:${this.port}`; }
  get cert() { return readFileSync(join(this.dir, 'cert.pem')); }
  get token() { return readFileSync(join(this.dir, 'token'), 'utf8').trim(); }
  get viewerToken() { return readFileSync(join(this.dir, 'viewer.token'), 'utf8').trim(); }

  async start() {
    if (!this.port) this.port = await freePort();
    const conf = [
      `door_socket = ${this.doorSocket}`,
      `client_socket = ${join(this.dir, 'client.sock')}`,
      `listen = 127.0.0.1:${this.port}`,
      `token_file = ${join(this.dir, 'token')}`,
      this.viewer ? `viewer_token_file = ${join(this.dir, 'viewer.token')}` : '',
      `web_root = ${join(SOURCE, 'web')}`,
      `remote_shell = ${this.remoteShell ? 'yes' : 'no'}`,
      `history_file = ${join(this.dir, 'history.db')}`,
    ];
    if (this.password) {
      const r = spawnSync(TARNIXD, ['--hash-password'], { input: this.password + '\n', encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`tarnixd --hash-password: ${r.stderr}`);
      conf.push(`password_hash = ${r.stdout.trim()}`);
    }
    if (this.tls) {
      if (!existsSync(join(this.dir, 'cert.pem'))) {
        const r = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
          '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
          '-keyout', join(this.dir, 'key.pem'), '-out', join(this.dir, 'cert.pem')], { encoding: 'utf8' });
        if (r.status !== 0) throw new Error(`openssl: ${r.stderr}`);
      }
      conf.push(`tls_cert = ${join(this.dir, 'cert.pem')}`, `tls_key = ${join(this.dir, 'key.pem')}`);
    }
    writeFileSync(join(this.dir, 'tarnixd.conf'), conf.join('\n') + '\n');
    this.proc = spawn(TARNIXD, ['--foreground', `--config=${join(this.dir, 'tarnixd.conf')}`],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    this.exited = new Promise((r) => this.proc.once('exit', (code, sig) => r({ code, sig })));
    this.proc.stderr.on('data', (d) => { this.log += d.toString(); });
    await until('tarnixd to listen', () => /web console on/.test(this.log) || this.proc.exitCode !== null);
    if (this.proc.exitCode !== null) throw new Error(`tarnixd ended: ${this.log}`);
  }

  async waitLog(re, ms = 5000) {
    return until(`log ${re}`, () => re.test(this.log), ms);
  }

  async kill(signal = 'SIGKILL') {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode) return;
    this.proc.kill(signal);
    await this.exited;
  }

  async stop() {
    await this.kill('SIGTERM');
    rmSync(this.dir, { recursive: true, force: true });
  }

  // POST /login as a browser's form would.
  async login(token) {
    const body = `token=${encodeURIComponent(token)}`;
    const res = await new Promise((resolve, reject) => {
      const req = (this.tls ? https : http).request(`${this.url}/login`, {
        method: 'POST', ca: this.tls ? this.cert : undefined,
        headers: { 'content-type': 'application/x-www-form-urlencoded', 'content-length': body.length },
      }, resolve);
      req.on('error', reject);
      req.end(body);
    });
    res.resume();
    const cookie = res.headers['set-cookie'] ? res.headers['set-cookie'][0] : null;
    return { status: res.statusCode, location: res.headers.location ?? null, setCookie: cookie,
      cookie: cookie ? cookie.split(';')[0] : null };
  }
}

// ------------------------------------------------------------ caller, door
// The caller: the test listens, the door connects (--link=connect:).
export class Caller {
  async listen() {
    this.text = '';
    this.server = net.createServer((sock) => {
      this.sock = sock;
      sock.on('data', (d) => { this.text += d.toString('latin1'); });
      sock.on('error', () => {});
    });
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.port = this.server.address().port;
  }
  get connected() { return !!this.sock && !this.sock.destroyed; }
  // What the caller's screen got, ANSI codes taken out.
  get plain() { return this.text.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, ''); }
  send(s) { this.sock.write(Buffer.from(s, 'latin1')); }
  close() { if (this.sock) this.sock.destroy(); this.server.close(); }
}

export function doorHasConsole() {
  const r = spawnSync(TARNIX, ['--console=none', '--opl=none', '1', '0', '1', 'x'], { encoding: 'utf8', timeout: 5000 });
  return !/unknown|bad host option|not a host option/i.test((r.stderr || '') + (r.stdout || ''));
}

// The real door, headless, with a caller on a socket, reporting to tarnixd.
export class Door {
  constructor(service, { node = 1, module = join(SOURCE, 'assets/tarnix.hsc'), extra = [], typeAhead = null,
    ansi = true } = {}) {
    this.service = service;
    this.ansi = ansi;
    this.typeAhead = typeAhead;
    this.node = node;
    this.module = module;
    this.extra = extra;
  }

  async start() {
    this.caller = new Caller();
    await this.caller.listen();
    this.startedAt = performance.now();
    const args = [
      `--link=connect:127.0.0.1:${this.caller.port}`, this.typeAhead ? null : '--local=none',
      '--audio=null', `--console=${this.service.doorSocket}`, `--node=${this.node}`, ...this.extra,
      '1', '1', this.ansi ? '1' : '0', this.module,
    ].filter((a) => a);
    if (this.typeAhead) {
      // The sysop's screen on a pseudo-terminal (script(1)), with keys typed
      // there before the page begins.
      const line = [TARNIX, ...args].map((a) => `'${a}'`).join(' ');
      this.proc = spawn('script', ['-qfec', line, '/dev/null'], {
        stdio: ['pipe', 'ignore', 'pipe'], env: { ...process.env, TERM: 'xterm' } });
      this.proc.stdin.write(this.typeAhead);
    } else {
      this.proc = spawn(TARNIX, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    }
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d.toString(); });
    this.exit = new Promise((r) => this.proc.once('exit', (code, signal) => {
      this.endedAt = performance.now();
      this.proc.stdin?.destroy();
      r(code ?? signal);
    }));
    await until('the caller to be connected', () => this.caller.connected);
  }

  get running() { return this.proc && this.proc.exitCode === null && !this.proc.signalCode; }

  async stop() {
    if (this.running) { this.proc.kill('SIGTERM'); await this.exit; }
    this.caller.close();
  }
}

// ---------------------------------------------------------------- Chromium
export function browserAvailable() {
  return existsSync(CHROMIUM);
}

export async function launch({ autoplay = false, args: extra = [] } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = mkdtempSync(join(tmpdir(), 'tarnix-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Headless Chromium's own default lets audio start unasked: say which.
  args.push(autoplay ? '--autoplay-policy=no-user-gesture-required'
    : '--autoplay-policy=document-user-activation-required');
  args.push(...extra);
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args,
    userDataDir: profile, defaultViewport: { width: 1000, height: 760 } });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// Logs in through the page's own form, as a sysop would.
export async function openConsole(browser, service, token = service.token, { fresh = false } = {}) {
  const page = fresh ? await (await browser.createBrowserContext()).newPage() : await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  await page.goto(service.url + '/');
  await page.type('input[name=token]', token);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  await page.waitForFunction(() => window.tarnix && window.tarnix.events.some((e) => e.type === 'welcome'));
  return page;
}

// Opens the page in a fresh browser context holding only a session cookie,
// so nothing on the page or the site has been clicked yet (Chromium lets a
// site that was clicked on start audio unasked).
export async function openUntouched(browser, service, token = service.token, setup = null) {
  const { cookie } = await service.login(token);
  const [name, value] = cookie.split('=');
  const page = await (await browser.createBrowserContext()).newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  if (setup) await setup(page);
  await page.setCookie({ name, value, url: service.url, httpOnly: true, sameSite: 'Strict' });
  await page.goto(service.url + '/');
  await until('the welcome', () => quietEval(page,
    "!!window.tarnix && window.tarnix.events.some((e) => e.type === 'armed' || e.type === 'welcome') && window.tarnix.state.role !== null"));
  return page;
}

// Reads from the page without counting as a user gesture (puppeteer's own
// evaluate calls do count, and would let the page start its audio).
export async function quietEval(page, expression) {
  if (!page.quiet) page.quiet = await page.createCDPSession();
  const r = await page.quiet.send('Runtime.evaluate', { expression, returnByValue: true, userGesture: false });
  return r.result.value;
}

export const events = (page, type) =>
  page.evaluate((t) => window.tarnix.events.filter((e) => e.type === t), type);

// ------------------------------------------------------------------ glyphs
// The font's glyphs for code page 437 values, read here independently of
// the page: PSF1 with its Unicode table, as Debian ships default8x16.
export function fontGlyphs() {
  if (!existsSync(FONT)) return null;
  const b = zlib.gunzipSync(readFileSync(FONT));
  if (b[0] !== 0x36 || b[1] !== 0x04) return null;
  const mode = b[2], h = b[3], count = mode & 1 ? 512 : 256;
  const map = new Map();
  let p = 4 + count * h;
  for (let g = 0; g < count && p + 1 < b.length; g++) {
    for (;;) {
      const u = b.readUInt16LE(p); p += 2;
      if (u === 0xffff) break;
      if (u !== 0xfffe && !map.has(u)) map.set(u, g);
    }
  }
  // ASCII letters and blanks are all the tests look at.
  return (ch) => {
    const g = map.get(ch.codePointAt(0));
    return g === undefined ? null : [...b.subarray(4 + g * h, 4 + (g + 1) * h)];
  };
}

// The rows of a canvas cell, as bit masks of pixels equal to the colour.
export async function cellMasks(page, node, col, row, count, rgb) {
  return page.evaluate((node, col, row, count, rgb) => {
    const c = document.querySelector(`canvas[data-node="${node}"]`);
    const d = c.getContext('2d').getImageData(col * 8, row * 16, count * 8, 16).data;
    const out = [];
    for (let k = 0; k < count; k++) {
      const rows = [];
      for (let y = 0; y < 16; y++) {
        let bits = 0;
        for (let x = 0; x < 8; x++) {
          const p = (y * count * 8 + k * 8 + x) * 4;
          if (d[p] === rgb[0] && d[p + 1] === rgb[1] && d[p + 2] === rgb[2]) bits |= 0x80 >> x;
        }
        rows.push(bits);
      }
      out.push(rows);
    }
    return out;
  }, node, col, row, count, rgb);
}

// ------------------------------------------------------ a scripted door
// Speaks the door's side of the protocol on the door socket: hello, a full
// screen with the paging line, the paging state, a tone as audio frames; a
// key Enter ends it with 55, Alt-H with 0, Alt-C opens a chat state. For
// the checks of the web side alone (login, origins, bad frames, audio
// codecs) and for when the door binary has no --console yet.

export const PAGING_LINE = 'PaGiNG SySoP Please WaiT , PReSS ENTER To ABoRT CHAT';

export class ScriptedDoor {
  constructor(service, { node = 1, caller = 'Test Caller', rate = 44100 } = {}) {
    this.service = service;
    this.node = node;
    this.caller = caller;
    this.rate = rate;
    this.keys = [];
    this.seq = 0;
    this.exitCode = null;
  }

  screen() {
    const cells = Buffer.alloc(80 * 25 * 2);
    for (let i = 0; i < 80 * 25; i++) { cells[2 * i] = 0x20; cells[2 * i + 1] = 7; }
    for (let i = 0; i < PAGING_LINE.length; i++) {
      cells[2 * i] = PAGING_LINE.charCodeAt(i);
      cells[2 * i + 1] = 0x02;  // green on black, as the door writes it
    }
    return frame(0x02, Buffer.concat([Buffer.from([80, 25, 0, 1]), cells]));
  }

  state(activity, exitCode = -1, reason = 0) {
    const b = Buffer.alloc(8);
    b[0] = activity;
    b.writeUInt32LE(Math.floor(Date.now() / 1000), 1);
    b.writeInt16LE(exitCode, 5);
    b[7] = reason;
    return frame(0x06, b);
  }

  audio() {
    const n = Math.round(this.rate / 50);
    const b = Buffer.alloc(10 + 2 * n);
    b.writeUInt32LE(this.rate, 0);
    b.writeUInt32LE(this.seq, 4);
    b.writeUInt16LE(n, 8);
    for (let i = 0; i < n; i++) {
      const t = (this.seq * n + i) / this.rate;
      b.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * 440 * t)), 10 + 2 * i);
    }
    this.seq++;
    return frame(0x07, b);
  }

  async start() {
    this.startedAt = performance.now();
    await this.connect();
    this.timer = setInterval(() => { if (this.sock && !this.sock.destroyed) this.sock.write(this.audio()); }, 20);
  }

  async connect() {
    this.sock = await until('the door socket', () => new Promise((resolve) => {
      const s = net.createConnection(this.service.doorSocket);
      s.once('connect', () => resolve(s));
      s.once('error', () => resolve(null));
    }), 10000, 100);
    let buf = Buffer.alloc(0);
    this.sock.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      while (buf.length >= 4 && buf.length >= 4 + buf.readUInt32LE(0)) {
        const f = buf.subarray(0, 4 + buf.readUInt32LE(0));
        buf = buf.subarray(f.length);
        if (f[5] === 0x20) this.onKey(f[6], f[7]);
        if (f[5] === 0x21) this.sock.write(this.screen());
      }
    });
    this.sock.on('error', () => {});
    this.sock.on('close', () => {
      // As the door does: without the service it goes on alone, and looks
      // for it again.
      if (this.exitCode === null && !this.stopped) setTimeout(() => this.connect().catch(() => {}), 200);
    });
    const name = Buffer.from(this.caller, 'latin1');
    const hello = Buffer.alloc(12 + name.length);
    hello.writeUInt16LE(this.node, 0);
    hello.writeUInt32LE(process.pid, 2);
    hello[6] = 1; hello[7] = 1; hello[8] = 4; hello[9] = 0;
    hello[10] = name.length;
    name.copy(hello, 11);
    this.sock.write(frame(0x01, hello.subarray(0, 11 + name.length)));
    this.sock.write(this.screen());
    this.sock.write(this.state(1));
  }

  onKey(kind, code) {
    this.keys.push({ kind, code, t: performance.now() });
    if (kind === 0 && code === 13 && !this.chatting) this.end(55, 1);
    else if (kind === 1 && code === 0x23) this.end(0, 4);
    else if (kind === 1 && code === 0x2e) { this.chatting = true; this.sock.write(this.state(2)); }
  }

  end(code, reason) {
    this.exitCode = code;
    this.endedAt = performance.now();
    this.sock.write(this.state(6, code, reason));
    this.stop();
  }

  stop() {
    this.stopped = true;
    clearInterval(this.timer);
    if (this.sock) this.sock.end();
  }
}
