// The web console as a sysop lives in it, in Debian's chromium on the real
// door and tarnixd: the quick message to a paging caller, the caption, the
// screen's size at desktop and phone size, the buttons' boxes, Hang up's
// confirmation, and the page history across a restart of the service. The
// README's screenshots of both sizes are taken here.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import * as S from './support.mjs';

const SHOTS = process.env.TARNIX_SCREENSHOT_DIR || join(S.BUILD, 'screenshots');
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 1 };

// Logs in through the form on a page of the given size.
async function openAt(browser, service, viewport) {
  const page = await (await browser.createBrowserContext()).newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.setViewport(viewport);
  await page.goto(service.url + '/');
  await page.type('input[name=token]', service.token);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  await page.waitForFunction(() => window.tarnix && window.tarnix.events.some((e) => e.type === 'welcome'));
  return page;
}

const rowText = (page, node, row) => page.evaluate((node, row) => {
  const cells = window.tarnix.screenOf(node).cells;
  let s = '';
  for (let c = 0; c < 80; c++) s += String.fromCharCode(cells[2 * (row * 80 + c)]);
  return s.trimEnd();
}, node, row);

const canvasBox = (page, node) => page.$eval(`canvas[data-node="${node}"]`, (c) => {
  const r = c.getBoundingClientRect();
  return { width: r.width, height: r.height };
});

describe('the console at desktop and phone size',
  { skip: (!S.browserAvailable() && `no browser at ${S.CHROMIUM}`) || (!S.doorHasConsole() && 'no door with --console') }, () => {
  let service, browser, door, desk, phone;
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    service = new S.Service();
    await service.start();
    browser = await S.launch({ autoplay: true });
    door = new S.Door(service, { node: 5 });
    await door.start();
  });
  after(async () => {
    await door?.stop();
    await browser?.close();
    await service?.stop();
  });

  test('Send during a page is a message the caller sees, and the door pages on', async () => {
    desk = await openAt(browser, service, DESKTOP);
    await desk.waitForFunction(() => window.tarnix.state.attached === 5);
    await desk.waitForSelector('#chatline:not([disabled])');
    assert.equal(await desk.$eval('#chatline', (i) => i.placeholder), 'quick message to the caller');
    await desk.type('#chatline', 'Be right there, caf\u00e9 \u25a0');
    await desk.click('#chatform button');
    await S.until('the caller to see the message', () => door.caller.plain.includes('Be right there, caf\x82 \xfe'));
    // On row 4 of the caller's screen, in the paging line's light green.
    assert.ok(door.caller.text.includes('\x1b[4;1H\x1b[K\x1b[1;32;40mBe right there'), 'row 4, light green');
    await desk.waitForFunction(() => {
      const cells = window.tarnix.screenOf(5).cells;
      return cells[2 * 240] === 0x42;  // 'B' at row 4, column 1 of the door's own screen
    });
    assert.equal(await rowText(desk, 5, 3), 'Be right there, caf\x82 \xfe');
    await service.waitLog(/message to the caller on node 5 from web operator/);
    assert.ok(door.running, 'the door pages on');
    assert.doesNotMatch(service.log, /key Enter to node 5/);
    assert.equal(await desk.$eval('#nodelist tr[data-node="5"] td:nth-child(2)', (td) => td.textContent), 'paging');
    // A newer message replaces it.
    await desk.type('#chatline', 'Coming');
    await desk.keyboard.press('Enter');
    await desk.waitForFunction(() => window.tarnix.screenOf(5).cells[2 * 240] === 0x43);
    assert.equal(await rowText(desk, 5, 3), 'Coming');
    assert.ok(door.running);
  });

  test('the caption above the screen names the node, its caller, state and since', async () => {
    const caption = await desk.$eval('#caption', (c) => c.textContent);
    assert.match(caption, /^Node 5 \u00b7 .+ \u00b7 paging \u00b7 since \d\d:\d\d:\d\d$/);
    const [cap, canvas] = await desk.evaluate(() => [document.getElementById('caption').getBoundingClientRect().bottom,
      document.querySelector('canvas[data-node="5"]').getBoundingClientRect().top]);
    assert.ok(cap <= canvas, 'the caption stands above the canvas');
  });

  test('the screen keeps 8:5 in whole multiples of 640x400: 1280 px wide at 1920x1080', async () => {
    assert.deepEqual(await canvasBox(desk, 5), { width: 640, height: 400 });
    await desk.setViewport({ width: 1920, height: 1080 });
    await desk.waitForFunction(() => document.querySelector('canvas[data-node="5"]').getBoundingClientRect().width === 1280);
    assert.deepEqual(await canvasBox(desk, 5), { width: 1280, height: 800 });
    const smooth = await desk.$eval('canvas[data-node="5"]', (c) => getComputedStyle(c).imageRendering);
    assert.ok(['pixelated', 'crisp-edges'].includes(smooth), smooth);
    await desk.setViewport(DESKTOP);
  });

  test('at phone size every button is at least 44x44 with room between, and the screen fits the width', async () => {
    phone = await openAt(browser, service, PHONE);
    await phone.waitForFunction(() => window.tarnix.state.attached === 5);
    await phone.waitForSelector('#answer:not([disabled])');
    const boxes = await phone.$$eval('button', (bs) => bs.filter((b) => b.offsetParent !== null).map((b) => {
      const r = b.getBoundingClientRect();
      return { id: b.id || b.textContent, x: r.x, y: r.y, w: r.width, h: r.height };
    }));
    assert.ok(boxes.length >= 5, JSON.stringify(boxes));
    for (const b of boxes) assert.ok(b.w >= 44 && b.h >= 44, `${b.id}: ${b.w}x${b.h}`);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i], b = boxes[j];
        const apart = a.x + a.w + 4 <= b.x || b.x + b.w + 4 <= a.x || a.y + a.h + 4 <= b.y || b.y + b.h + 4 <= a.y;
        assert.ok(apart, `${a.id} and ${b.id} have room between them`);
      }
    }
    const box = await canvasBox(phone, 5);
    assert.ok(box.width <= PHONE.width && box.width >= PHONE.width - 40, `canvas ${box.width} wide`);
    assert.ok(Math.abs(box.width / box.height - 1.6) < 0.01, `8:5, not ${box.width}x${box.height}`);
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    const wide = await phone.evaluate((w) => [...document.querySelectorAll('body *')]
      .filter((e) => e.getBoundingClientRect().right > w).map((e) => e.id || e.tagName), PHONE.width);
    assert.ok(width <= PHONE.width, `no sideways scrolling (${width}): ${wide.join(', ')}`);
    await S.frames(phone);
    await phone.screenshot({ path: join(SHOTS, 'web-console-phone.png') });
    // On its side the phone gives the screen its whole height.
    await phone.setViewport({ ...PHONE, width: PHONE.height, height: PHONE.width });
    await phone.waitForFunction((w) => document.querySelector('canvas[data-node="5"]').getBoundingClientRect().width > w,
      {}, box.width);
    const side = await canvasBox(phone, 5);
    const top = await phone.$eval('canvas[data-node="5"]', (c) => c.getBoundingClientRect().top + window.scrollY);
    assert.ok(top + side.height <= PHONE.width, `fits the height: ${top} + ${side.height}`);
    assert.ok(side.height >= PHONE.width - top - 12, `as large as fits: ${side.width}x${side.height} at ${top}`);
    await phone.setViewport(PHONE);
  });

  test('Hang up needs its confirmation', async () => {
    await phone.tap('#hangup');
    assert.equal(await phone.$eval('#hangup', (b) => b.textContent), 'Tap again to hang up');
    await phone.waitForFunction(() => window.tarnix.events.some((e) => e.type === 'hangup-asked'));
    // One tap sent nothing: the door pages on.
    assert.doesNotMatch(service.log, /key Alt-H to node 5/);
    assert.ok(door.running);
    await phone.tap('#hangup');
    await service.waitLog(/key Alt-H to node 5 from web operator/);
    assert.equal(await door.exit, 0);
    await phone.waitForFunction(() => document.querySelector('#nodelist tr[data-node="5"] td:nth-child(2)')?.textContent.startsWith('ended'));
    // Nothing left to act on: the buttons are off.
    await phone.waitForSelector('#answer[disabled]');
  });

  test('after the page ends and tarnixd restarts, the history shows it with its outcome', async () => {
    await desk.waitForFunction(() => window.tarnix.state.history.some((e) => e.node === 5));
    await service.kill('SIGTERM');
    await desk.waitForFunction(() => document.getElementById('link').textContent.includes('service gone'));
    // With the service gone, nothing can be sent and the rows say so.
    await desk.waitForSelector('#nodelist tr.stale');
    await desk.waitForSelector('#hangup[disabled]');
    await service.start();
    await desk.waitForFunction(() => document.getElementById('link').textContent === 'connected', { timeout: 10000 });
    const fresh = await openAt(browser, service, DESKTOP);
    await fresh.waitForFunction(() => document.querySelectorAll('#historylist tr').length > 0, { timeout: 5000 });
    const first = await fresh.$eval('#historylist tr', (tr) => [...tr.cells].map((c) => c.textContent));
    assert.equal(first[1], '5');
    assert.equal(first[4], 'hung up');
    assert.match(first[3], /^\d+:\d\d$/);
    // Hung up rather than answered: a page the sysop missed, marked so.
    assert.equal(await fresh.$eval('#historylist tr', (tr) => tr.className), 'missed');
    assert.equal(await fresh.$eval('#missed', (m) => m.textContent), '1 missed');
    // The README's picture: a new page on another node, a message sent,
    // the missed one in the history.
    const next = new S.Door(service, { node: 6 });
    await next.start();
    try {
      await fresh.waitForFunction(() => window.tarnix.state.attached === 6, { timeout: 5000 });
      await fresh.waitForSelector('#chatline:not([disabled])');
      await fresh.type('#chatline', 'Be right there!');
      await fresh.keyboard.press('Enter');
      await S.until('the caller to see it', () => next.caller.plain.includes('Be right there!'));
      await S.frames(fresh);
      await fresh.screenshot({ path: join(SHOTS, 'web-console-desktop.png') });
    } finally {
      await next.stop();
    }
    for (const p of [desk, phone, fresh]) assert.deepEqual(p.errors, []);
  });
});

describe('what the page serves around the console', () => {
  const service = new S.Service();
  before(() => service.start());
  after(() => service.stop());

  test('the login hint names the token file in use; favicon, manifest and service worker are served', async () => {
    const get = async (path) => {
      const res = await fetch(service.url + path);
      return { status: res.status, type: res.headers.get('content-type'), body: await res.text() };
    };
    const login = await get('/');
    assert.ok(login.body.includes(`sudo cat ${join(service.dir, 'token')}`), login.body);
    assert.ok(!login.body.includes('/var/lib/tarnix/token'));
    const icon = await get('/favicon.svg');
    assert.equal(icon.status, 200);
    assert.equal(icon.type, 'image/svg+xml');
    const manifest = await get('/manifest.webmanifest');
    assert.equal(manifest.type, 'application/manifest+json');
    assert.equal(JSON.parse(manifest.body).start_url, '/');
    const worker = await get('/sw.js');
    assert.equal(worker.status, 200);
    assert.match(worker.type, /^text\/javascript/);
  });
});

describe('a new page while the sysop is busy with another node',
  { skip: (!S.browserAvailable() && `no browser at ${S.CHROMIUM}`) || (!S.doorHasConsole() && 'no door with --console') }, () => {
  let service, browser;
  const doors = [];
  before(async () => {
    service = new S.Service();
    await service.start();
    browser = await S.launch({ autoplay: true });
  });
  after(async () => {
    for (const d of doors) await d.stop();
    await browser?.close();
    await service?.stop();
  });
  const door = async (node) => {
    const d = new S.Door(service, { node });
    doors.push(d);
    await d.start();
    return d;
  };

  test('lights its row and notifies instead of taking the screen; with nothing attached it comes to the front', async () => {
    const chatting = await door(7);
    const page = await openAt(browser, service, DESKTOP);
    await page.browserContext().overridePermissions(service.url, ['notifications']);
    await page.waitForFunction(() => window.tarnix.state.attached === 7);
    await page.waitForSelector('#chat:not([disabled])');
    await page.click('#chat');
    await page.waitForFunction(() => document.querySelector('#nodelist tr[data-node="7"] td:nth-child(2)')?.textContent === 'chat', { timeout: 5000 });
    await door(8);
    await page.waitForSelector('#nodelist tr.alert[data-node="8"]', { timeout: 5000 });
    await page.waitForFunction(() => window.tarnix.events.some((e) => e.type === 'notification' && e.node === 8), { timeout: 5000 });
    assert.equal(await page.evaluate(() => window.tarnix.state.attached), 7);
    assert.equal(await page.$eval('canvas.front', (c) => c.dataset.node), '7');
    assert.match(await page.$eval('#caption', (c) => c.textContent), /^Node 7 .* chat/);
    // The chat's door ends: nothing live is attached, so the next page
    // comes to the front.
    await chatting.stop();
    await page.waitForFunction(() => document.querySelector('#nodelist tr[data-node="7"] td:nth-child(2)')?.textContent.startsWith('ended'));
    await door(9);
    await page.waitForFunction(() => window.tarnix.state.attached === 9, { timeout: 5000 });
    assert.equal(await page.$eval('canvas.front', (c) => c.dataset.node), '9');
    assert.deepEqual(page.errors, []);
  });
});
