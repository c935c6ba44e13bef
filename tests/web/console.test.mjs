// The web console end to end: real tarnixd, a door on its socket, and
// Chromium through puppeteer-core. Run by ctest (node --test).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync, mkdirSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import net from 'node:net';
import WebSocket from 'ws';
import * as S from './support.mjs';

const { frame } = S;

const REAL_DOOR = S.doorHasConsole();
const SHOTS = process.env.TARNIX_SCREENSHOT_DIR || join(S.BUILD, 'screenshots');
// Colour 2 of the 16, the paging line's.
const GREEN = [0x00, 0xaa, 0x00];

// A door for the page to answer: the real one when it reports to the
// service, else the scripted stand-in.
const allDoors = [];
function makeDoor(service, opts) {
  const door = REAL_DOOR ? new S.Door(service, opts) : new S.ScriptedDoor(service, opts);
  allDoors.push(door);
  return door;
}
async function doorExit(door) {
  if (REAL_DOOR) return door.exit;
  await S.until('the door to end', () => door.exitCode !== null, 5000);
  return door.exitCode;
}
function keysTo(door) {
  return REAL_DOOR ? null : door.keys;
}

function openWs(service, { cookie, origin = service.url, cut = false } = {}) {
  const headers = {};
  if (cookie) headers.cookie = cookie;
  return new Promise((resolve) => {
    const ws = new WebSocket(service.url.replace('http', 'ws') + '/ws',
      { headers, origin, ca: service.tls ? service.cert : undefined });
    ws.binaryType = 'arraybuffer';
    ws.messages = [];
    ws.on('message', (d) => ws.messages.push(new Uint8Array(d)));
    ws.once('open', () => resolve({ ok: true, ws }));
    ws.once('unexpected-response', (_req, res) => resolve({ ok: false, status: res.statusCode }));
    ws.once('error', (e) => { if (!cut) resolve({ ok: false, error: e.message }); });
  });
}
const wsClosed = (ws) => new Promise((r) => { if (ws.readyState === WebSocket.CLOSED) r(); else ws.once('close', r); });

describe('the login and the WebSocket gate', () => {
  const service = new S.Service();
  before(() => service.start());
  after(() => service.stop());

  test('the token file is made 0600 at first start', () => {
    assert.equal(statSync(join(service.dir, 'token')).mode & 0o777, 0o600);
    assert.ok(service.token.length >= 32);
    assert.ok(!service.log.includes(service.token), 'the token is never logged');
  });

  test('GET / without a session is the login form, with the page policy', async () => {
    const res = await fetch(service.url + '/');
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-security-policy'), /default-src 'self'/);
    assert.match(await res.text(), /name="token"/);
  });

  test('a wrong token gets 403 and no cookie; the right one a strict session cookie and 303 to /', async () => {
    const wrong = await service.login('not-the-token');
    assert.equal(wrong.status, 403);
    assert.equal(wrong.setCookie, null);
    const right = await service.login(service.token);
    assert.equal(right.status, 303);
    assert.equal(right.location, '/');
    assert.match(right.setCookie, /HttpOnly/);
    assert.match(right.setCookie, /SameSite=Strict/);
    assert.doesNotMatch(right.setCookie, /Secure/, 'plain HTTP: a Secure cookie would never come back');
    assert.ok(!right.setCookie.includes(service.token), 'the cookie is not the token');
    const app = await fetch(service.url + '/', { headers: { cookie: right.cookie } });
    assert.match(await app.text(), /app\.js/);
  });

  test('no cookie, a forged cookie or another Origin get no WebSocket', async () => {
    const { cookie } = await service.login(service.token);
    assert.equal((await openWs(service, {})).status, 403);
    assert.equal((await openWs(service, { cookie: 'tarnix_session=o.9999999999.00.00' })).status, 403);
    const forged = cookie.replace(/\.([0-9a-f])/, (_m, c) => `.${c === '0' ? '1' : '0'}`);
    assert.equal((await openWs(service, { cookie: forged })).status, 403);
    assert.equal((await openWs(service, { cookie, origin: 'http://evil.example' })).status, 403);
    assert.equal((await openWs(service, { cookie, origin: `http://localhost:${service.port + 1}` })).status, 403);
    const good = await openWs(service, { cookie });
    assert.ok(good.ok);
    await S.until('the welcome', () => good.ws.messages.some((m) => m[5] === 0x60));
    good.ws.close();
    await service.waitLog(/origin "http:\/\/evil\.example" is not this service's/);
  });

  test('bad frames close that one connection with a logged reason; the service goes on', async () => {
    const door = new S.ScriptedDoor(service, { node: 7 });
    await door.start();
    const { cookie } = await service.login(service.token);
    const cases = [
      ['a text frame', (ws) => ws.send('hello'), /closed: malformed message: text frame/],
      ['a short frame', (ws) => ws.send(Buffer.from([1, 0])), /closed: malformed message: truncated frame/],
      ['a wrong length', (ws) => ws.send(Buffer.from([9, 0, 0, 0, 1, 0x41])), /closed: malformed message/],
      ['an unknown type', (ws) => ws.send(frame(0x7e)), /closed: malformed message: unknown message type/],
      ['an oversized message', (ws) => ws.send(Buffer.alloc(20000)), /closed: oversized message/],
      ['a bad audio mode', (ws) => ws.send(frame(0x70, [9])), /closed: malformed message: field out of range/],
    ];
    for (const [what, act, logged] of cases) {
      const { ws } = await openWs(service, { cookie, cut: true });
      await S.until('the welcome', () => ws.messages.length > 0);
      act(ws);
      await wsClosed(ws);
      await service.waitLog(logged).catch(() => assert.fail(`${what}: no log line ${logged}`));
    }
    const { ws, ok } = await openWs(service, { cookie });
    assert.ok(ok, 'the service still takes connections');
    ws.send(frame(0x41));
    await S.until('the node list', () => ws.messages.some((m) => m[5] === 0x61 && m[6] === 7));
    ws.close();
    door.stop();
  });

  test('a viewer sees the nodes but its keys are refused', async () => {
    const door = new S.ScriptedDoor(service, { node: 8 });
    await door.start();
    const { cookie } = await service.login(service.viewerToken);
    const { ws } = await openWs(service, { cookie });
    ws.send(frame(0x42, [8, 0, 0]));
    await S.until('attached', () => ws.messages.some((m) => m[5] === 0x64));
    ws.send(frame(0x44, [0, 13]));
    await S.until('an error', () => ws.messages.some((m) => m[5] === 0x66 && m[6] === 2));
    await S.sleep(200);  // a window in which no key may reach the door, so a fixed one
    assert.deepEqual(door.keys, []);
    ws.close();
    door.stop();
  });
});

describe('a browser that stops reading', () => {
  const service = new S.Service();
  before(() => service.start());
  after(() => service.stop());

  test('is closed with a logged reason; the door and other browsers go on', async () => {
    const door = new S.ScriptedDoor(service, { node: 5 });
    await door.start();
    const { cookie } = await service.login(service.token);
    const { ws: stuck } = await openWs(service, { cookie, cut: true });
    const { ws: fine } = await openWs(service, { cookie });
    for (const ws of [stuck, fine]) {
      ws.send(frame(0x42, [5, 0, 0]));
      ws.send(frame(0x70, [2]));  // PCM: the most bytes per second
    }
    await S.until('attached', () => stuck.messages.some((m) => m[5] === 0x64));
    stuck._socket.pause();
    // Full screens as fast as the door socket takes them, with audio.
    const flood = setInterval(() => { for (let i = 0; i < 40; i++) door.sock.write(door.screen()); }, 5);
    try {
      await service.waitLog(/web operator \S+ closed: (browser is not reading|send queue over its limit)/, 30000);
    } finally {
      clearInterval(flood);
    }
    const before = fine.messages.length;
    await S.until('the other browser still served', () => fine.messages.length > before + 5);
    assert.ok(!door.sock.destroyed, 'the door is still connected');
    assert.doesNotMatch(service.log, /door node 5 .* closed/);
    fine.close();
    stuck.terminate();
    door.stop();
  });
});

describe('with TLS', () => {
  const service = new S.Service({ tls: true });
  before(() => service.start());
  after(() => service.stop());

  test('the session cookie is Secure, and the WebSocket needs the https origin', async () => {
    const { status, setCookie, cookie } = await service.login(service.token);
    assert.equal(status, 303);
    assert.match(setCookie, /; Secure/);
    assert.equal((await openWs(service, { cookie, origin: `http://127.0.0.1:${service.port}` })).status, 403);
    const { ok, ws } = await openWs(service, { cookie });
    assert.ok(ok);
    await S.until('the welcome', () => ws.messages.some((m) => m[5] === 0x60));
    ws.close();
    await assert.rejects(fetch(`http://127.0.0.1:${service.port}/`), 'no plain HTTP on the TLS port');
  });
});

describe('the web console left off', () => {
  test('without web keys and without the page installed, the doors are still served', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tarnix-web-off-'));
    try {
      writeFileSync(join(dir, 'c.conf'), `door_socket = ${dir}/door.sock\nclient_socket = ${dir}/client.sock\n`);
      const proc = spawn(S.TARNIXD, ['--foreground', `--config=${dir}/c.conf`], { stdio: ['ignore', 'ignore', 'pipe'] });
      let log = '';
      proc.stderr.on('data', (d) => { log += d; });
      await S.until('the log line', () => /web console off: /.test(log) || /web console on /.test(log));
      assert.equal(proc.exitCode, null, log);
      const door = new S.ScriptedDoor({ doorSocket: join(dir, 'door.sock') }, { node: 9 });
      await door.start();
      await S.until('the door joined', () => /door joined: node 9/.test(log));
      door.stop();
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a web key that cannot be honoured is one clear line and exit code 1', async () => {
    const port = await S.freePort();
    const dir = mkdtempSync(join(tmpdir(), 'tarnix-web-bad-'));
    try {
      const cases = [
        [`web_root = ${dir}/nothing`, /web_root .*nothing: no app.html/],
        [`tls_cert = ${dir}/none.pem`, /tls_cert and tls_key: give both or neither/],
        [`font = ${dir}/none.psf`, /font .*none.psf: cannot be read/],
        // Plain HTTP off this machine would carry the token in clear.
        [`listen = 0.0.0.0:${port}`, /^tarnixd: \S+c\.conf:6: listen: 0\.0\.0\.0:\d+ is reachable from other machines.*plain_http = yes\n$/],
      ];
      for (const [line, message] of cases) {
        writeFileSync(join(dir, 'c.conf'), `door_socket = ${dir}/door.sock\nclient_socket = ${dir}/client.sock\n` +
          `listen = 127.0.0.1:${port}\ntoken_file = ${dir}/token\n` +
          (line.startsWith('web_root') ? '' : `web_root = ${S.SOURCE}/web\n`) + `${line}\n`);
        const r = spawnSync(S.TARNIXD, ['--foreground', `--config=${dir}/c.conf`], { encoding: 'utf8', timeout: 10000 });
        assert.equal(r.status, 1, line);
        assert.match(r.stderr, message);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('login attempts are rate-limited', () => {
  const service = new S.Service({ password: 'sysop pass' });
  before(() => service.start());
  after(() => service.stop());

  test('after a burst of wrong ones the password waits, and the right token still gets in', async () => {
    const statuses = [];
    for (let i = 0; i < 7; i++) statuses.push((await service.login('wrong' + i)).status);
    assert.deepEqual(statuses.slice(0, 5), [403, 403, 403, 403, 403]);
    assert.equal(statuses[6], 429);
    assert.equal((await service.login('sysop pass')).status, 429);
    await service.waitLog(/web login refused from 127\.0\.0\.1: too many attempts/);
    // Behind ssh -L everyone comes from 127.0.0.1: a guesser there must not
    // keep the sysop's token out.
    assert.equal((await service.login(service.token)).status, 303);
  });
});

describe('host names and logging out, in a browser', { skip: !S.browserAvailable() && `no browser at ${S.CHROMIUM}` }, () => {
  let service, browser, forward;
  before(async () => {
    service = new S.Service();
    await service.start();
    // A name someone's DNS points at this machine, as a rebinding page would.
    browser = await S.launch({ args: ['--host-resolver-rules=MAP evil.test 127.0.0.1'] });
    // What ssh -L does: the page on another local port than the service's.
    forward = net.createServer((c) => {
      const up = net.connect(service.port, '127.0.0.1');
      c.pipe(up).pipe(c);
      c.on('error', () => up.destroy());
      up.on('error', () => c.destroy());
    });
    await new Promise((r) => forward.listen(0, '127.0.0.1', r));
  });
  after(async () => {
    forward?.close();
    await browser?.close();
    await service?.stop();
  });

  test('a name that is not the service\'s gets no page', async () => {
    const page = await browser.newPage();
    const res = await page.goto(`http://evil.test:${service.port}/`);
    assert.equal(res.status(), 421);
    assert.equal(await page.$('input[name=token]'), null);
    await service.waitLog(/Host "evil\.test:\d+" is not a name of this service/);
    await page.close();
  });

  test('through a forwarded port on localhost the login and the WebSocket work; Log out ends the session', async () => {
    const page = await (await browser.createBrowserContext()).newPage();
    const url = `http://localhost:${forward.address().port}/`;
    await page.goto(url);
    await page.type('input[name=token]', service.token);
    await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    await page.waitForFunction(() => window.tarnix && window.tarnix.events.some((e) => e.type === 'welcome'));
    const [cookie] = await page.cookies();
    assert.equal(cookie.name, 'tarnix_session');
    await Promise.all([page.waitForNavigation(), page.click('#logout')]);
    assert.ok(await page.$('input[name=token]'), 'the login form again');
    await service.waitLog(/web logout: operator from 127\.0\.0\.1/);
    await service.waitLog(/web operator \S+ closed: logged out/);
    assert.deepEqual(await page.cookies(), [], 'the browser dropped the cookie');
    const old = `${cookie.name}=${cookie.value}`;
    const app = await fetch(service.url + '/', { headers: { cookie: old } });
    assert.doesNotMatch(await app.text(), /app\.js/, 'the old cookie opens nothing');
    assert.equal((await openWs(service, { cookie: old })).status, 403);
    await page.close();
  });
});

describe('the page in a browser', { skip: !S.browserAvailable() && `no browser at ${S.CHROMIUM}` }, () => {
  let service, browser, door, page;
  const glyphOf = S.fontGlyphs();

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    service = new S.Service();
    await service.start();
    browser = await S.launch({ autoplay: true });
  });
  after(async () => {
    for (const d of allDoors) await d.stop();
    await browser?.close();
    await service?.stop();
  });

  test('the node pages within a second of the door start, row 1 in green glyphs', async () => {
    page = await S.openConsole(browser, service);
    door = makeDoor(service, { node: 1 });
    await door.start();
    const started = door.startedAt;
    await page.waitForSelector('#nodelist tr.paging', { timeout: 5000 });
    const shown = performance.now();
    assert.ok(shown - started < 1000, `paging shown ${Math.round(shown - started)} ms after the start`);
    const row = await page.$eval('#nodelist tr', (tr) => [...tr.cells].map((c) => c.textContent));
    assert.equal(row[0], '1');
    assert.equal(row[1], 'paging');
    assert.match(row[2], /^\d\d:\d\d:\d\d$/);
    const size = await page.$eval('canvas[data-node="1"]', (c) => [c.width, c.height]);
    assert.deepEqual(size, [640, 400]);
    await page.waitForFunction(() => window.tarnix.events.some((e) => e.type === 'screen'));
    await S.frames(page);  // an animation frame puts the cells on the canvas
    const text = S.PAGING_LINE;
    const masks = await S.cellMasks(page, 1, 0, 0, text.length, GREEN);
    for (let i = 0; i < text.length; i++) {
      if (glyphOf) {
        assert.deepEqual(masks[i], glyphOf(text[i]), `cell ${i + 1} of row 1 is "${text[i]}" in green`);
      } else if (text[i] !== ' ') {
        assert.ok(masks[i].some((r) => r !== 0), `cell ${i + 1} of row 1 has green ink`);
      }
    }
    const font = await page.evaluate(() => window.tarnix.events.find((e) => e.type === 'font'));
    assert.equal(font.source, glyphOf ? 'psf' : 'monospace');
    await page.screenshot({ path: join(SHOTS, 'web-console.png') });
  });

  test('with the autoplay policy open, Opus frames arrive, decode and are not silent', async () => {
    await page.waitForFunction(() => window.tarnix.state.audio.stats.decoded > 10, { timeout: 5000 });
    const stats = await page.evaluate(() => window.tarnix.state.audio.stats);
    assert.equal(stats.mode, 'opus');
    assert.ok(stats.peak > 0.02, `peak ${stats.peak}`);
    assert.equal(stats.samples / stats.decoded, 5760, 'each packet decodes to 120 ms at 48 kHz');
    assert.equal(await page.$eval('#arm', (b) => b.hidden), true);
  });

  test('Alt-J from the page is refused and never reaches the door', async () => {
    await page.focus('canvas[data-node="1"]');
    await page.keyboard.down('Alt');
    await page.keyboard.press('KeyJ');
    await page.keyboard.up('Alt');
    await page.waitForFunction(() => window.tarnix.events.some((e) => e.type === 'error' && e.code === 4));
    await service.waitLog(/refused Alt-J \(shell\) to node 1/);
    const keys = keysTo(door);
    if (keys) assert.deepEqual(keys, []);
    assert.equal(await page.$eval('#notice', (n) => n.textContent), 'Alt-J refused: remote shell is off');
  });

  test('the service killed mid-page: the page says so, and reconnects when it is back', async () => {
    await service.kill('SIGKILL');
    await page.waitForFunction(() => document.getElementById('link').textContent.includes('service gone'));
    await page.screenshot({ path: join(SHOTS, 'web-console-service-gone.png') });
    if (REAL_DOOR) assert.ok(door.running, 'the door pages on');
    await service.start();
    await page.waitForFunction(() => document.getElementById('link').textContent === 'connected', { timeout: 10000 });
    // The door finds the service again by itself; the page attaches to it
    // once it is listed, and gets its screen afresh.
    await page.waitForFunction(() => {
      const t = window.tarnix;
      const open = t.events.filter((e) => e.type === 'open').pop();
      return t.state.attached === 1 && t.events.some((e) => e.type === 'screen' && e.t > open.t);
    }, { timeout: 15000 });
    assert.equal(await page.$eval('#nodelist tr[data-node="1"] td:nth-child(2)', (td) => td.textContent), 'paging');
    const opened = await S.events(page, 'open');
    assert.equal(opened.length, 2, 'one WebSocket after the other, in the same page');
    const loads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
    assert.equal(loads, 1, 'the page never reloaded');
  });

  test('Answer makes the door exit 55', async () => {
    await page.click('#answer');
    assert.equal(await doorExit(door), 55, `${service.log}\n${door.stderr}`);
    await page.waitForFunction(() => document.querySelector('#nodelist tr td:nth-child(2)')?.textContent.startsWith('ended, exit code 55'));
    await service.waitLog(/key Enter to node 1 from web operator/);
    door = null;
  });

  test('Chat sends the door Alt-C', async () => {
    door = makeDoor(service, { node: 2 });
    await door.start();
    await page.waitForSelector('#nodelist tr.paging[data-node="2"]');
    await page.waitForFunction(() => window.tarnix.state.attached === 2);
    await page.click('#chat');
    await service.waitLog(/key Alt-C to node 2 from web operator/);
    if (!REAL_DOOR) assert.deepEqual(door.keys.map((k) => [k.kind, k.code]), [[1, 0x2e]]);
  });

  test('in the chat, a line typed in the page reaches the caller', async () => {
    // Alt-C from the page during the page: the door's next pass opens the chat.
    await page.waitForFunction(() => document.querySelector('#nodelist tr[data-node="2"] td:nth-child(2)')?.textContent === 'chat', { timeout: 5000 });
    await page.waitForFunction(() => window.tarnix.state.attached === 2);
    await page.type('#chatline', 'Hello from the web');
    await page.click('#chatform button');
    if (REAL_DOOR) {
      await S.until('the caller to see the line', () => door.caller.plain.includes('Hello from the web'));
    } else {
      await S.until('the keys', () => door.keys.length >= 20);
      const typed = String.fromCharCode(...door.keys.slice(1, 19).map((k) => k.code));
      assert.equal(typed, 'Hello from the web');
    }
    await S.frames(page);
    await page.screenshot({ path: join(SHOTS, 'web-console-chat.png') });
  });

  test('Hang up drops the caller: exit code 0', async () => {
    // The first click asks for a confirmation, the second hangs up.
    await page.click('#hangup');
    await page.click('#hangup');
    assert.equal(await doorExit(door), 0);
    if (REAL_DOOR) await S.until('the caller dropped', () => !door.caller.connected);
    door = null;
  });

  test('a viewer\'s buttons send nothing', async () => {
    door = makeDoor(service, { node: 3 });
    await door.start();
    const viewer = await S.openConsole(browser, service, service.viewerToken, { fresh: true });
    await viewer.waitForSelector('#nodelist tr[data-node="3"]');
    await viewer.click('#nodelist tr[data-node="3"]');
    await viewer.waitForFunction(() => window.tarnix.state.attached === 3);
    await viewer.click('#answer');
    await S.sleep(300);  // a window in which nothing may be sent, so a fixed one
    if (!REAL_DOOR) assert.deepEqual(door.keys, []);
    else assert.ok(door.running);
    assert.match(await viewer.$eval('#notice', (n) => n.textContent), /viewer/);
    await viewer.close();
  });

  test('a second door on a node is listed under it with a mark, and its page answered', async () => {
    const first = makeDoor(service, { node: 4 });
    await first.start();
    await page.waitForSelector('#nodelist tr.paging[data-node="4"]');
    const twin = makeDoor(service, { node: 4 });
    await twin.start();
    await page.waitForSelector('#nodelist tr.paging.shared[data-node="4.2"]', { timeout: 5000 });
    const rows = await page.$$eval('#nodelist tr', (trs) => trs.map((tr) => tr.dataset.node));
    assert.ok(rows.indexOf('4.2') === rows.indexOf('4') + 1, `rows ${rows}`);
    const title = await page.$eval('#nodelist tr[data-node="4.2"]', (tr) => tr.title);
    assert.match(title, /^another door on node 4, pid \d+$/);
    assert.equal(await page.$eval('#nodelist tr[data-node="4"]', (tr) => tr.classList.contains('shared')), false);
    await page.click('#nodelist tr[data-node="4.2"]');
    await page.waitForFunction(() => window.tarnix.state.attached === '4.2');
    await page.click('#answer');
    assert.equal(await doorExit(twin), 55, service.log);
    await service.waitLog(/key Enter to node 4 \(door 2\) from web operator/);
    if (REAL_DOOR) assert.ok(first.running, 'the first door pages on');
  });
});

describe('sound needs a gesture without the autoplay policy', { skip: !S.browserAvailable() && `no browser at ${S.CHROMIUM}` }, () => {
  let service, browser, door;
  before(async () => {
    service = new S.Service();
    await service.start();
    door = new S.ScriptedDoor(service, { node: 4 });
    await door.start();
    browser = await S.launch({ autoplay: false });
  });
  after(async () => {
    door.stop();
    await browser.close();
    await service.stop();
  });

  test('"Arm sound" is shown, and a real mouse click arms it', async () => {
    const page = await S.openUntouched(browser, service);
    await S.until('the button', () => S.quietEval(page, "!document.getElementById('arm').hidden"));
    assert.equal(await S.quietEval(page, "document.getElementById('arm').textContent"), 'Arm sound');
    await S.sleep(300);  // a window in which no audio may come, so a fixed one
    assert.equal(await S.quietEval(page, 'window.tarnix.state.audio.stats.packets'), 0,
      'no audio is sent before the sound is armed');
    const box = await (await page.$('#arm')).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('#arm[hidden]');
    await page.waitForFunction(() => window.tarnix.state.audio.stats.decoded > 5, { timeout: 5000 });
  });

  test('without an Opus decoder the page asks for PCM at the lower rate, and plays it', async () => {
    const page = await S.openUntouched(browser, service, service.token,
      (p) => p.evaluateOnNewDocument(() => { delete window.AudioDecoder; }));
    await S.until('the button', () => S.quietEval(page, "!document.getElementById('arm').hidden"));
    const box = await (await page.$('#arm')).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => window.tarnix.state.audio.stats.packets > 5, { timeout: 5000 });
    const stats = await page.evaluate(() => window.tarnix.state.audio.stats);
    assert.equal(stats.mode, 'pcm');
    assert.ok(stats.peak > 0.02);
  });
});
