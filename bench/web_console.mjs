// The web console's figures: bytes per second per node that a browser
// receives for the screen and for the audio (Opus, PCM), the time from a
// page's start to the notification in the page, and from the Answer click
// to the door's exit, and tarnixd's CPU with 1 and 16 browsers listening to
// one node's Opus. Prints figures; passes or fails nothing.
//   node bench/web_console.mjs [SECONDS]    (TARNIX_BUILD_DIR: the build)
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import * as S from '../tests/web/support.mjs';

const seconds = Number(process.argv[2] || 5);
const real = S.doorHasConsole();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));
// A process's CPU seconds so far, all its threads: the scheduler's
// nanosecond count (/proc/PID/task/TID/schedstat), where /proc/PID/stat
// counts in ticks of 10 ms, too coarse for a share under 1 %.
const cpuSeconds = (pid) => readdirSync(`/proc/${pid}/task`).reduce((sum, tid) => {
  try {
    return sum + Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
  } catch (e) { return sum; }  // a thread that ended meanwhile
}, 0);

const service = new S.Service();
await service.start();
// tarnixd on a core of its own, the browsers and doors on the others, so
// that sixteen pages' work does not slow the service it measures.
const cores = availableParallelism();
if (cores >= 4) {
  spawnSync('taskset', ['-a', '-pc', String(cores - 1), String(service.proc.pid)]);
  spawnSync('taskset', ['-a', '-pc', `0-${cores - 2}`, String(process.pid)]);
}
const browser = await S.launch({ autoplay: true });
const doors = [];
const newDoor = async (node) => {
  const d = real ? new S.Door(service, { node }) : new S.ScriptedDoor(service, { node });
  doors.push(d);
  await d.start();
  return d;
};
try {
  console.log(`door: ${real ? 'the real door (--console, --local=none, a caller on a socket)' : 'the scripted door (this door has no --console yet)'}`);
  // Bytes per second, one node, each audio mode.
  for (const mode of ['opus', 'pcm']) {
    const page = await S.openConsole(browser, service, service.token, { fresh: true });
    if (mode === 'pcm') {
      await page.evaluate(() => { window.tarnix.state.audio.mode = 2; });
      await page.evaluate(() => window.tarnix.state.ws.send(new Uint8Array([3, 0, 0, 0, 1, 0x70, 2]).buffer));
    }
    const door = await newDoor(mode === 'opus' ? 1 : 2);
    await page.waitForFunction((n) => window.tarnix.state.attached === n, {}, door.node ?? (mode === 'opus' ? 1 : 2));
    await S.sleep(500);
    const b0 = await page.evaluate(() => ({ ...window.tarnix.state.bytes }));
    await S.sleep(seconds * 1000);
    const b1 = await page.evaluate(() => ({ ...window.tarnix.state.bytes }));
    console.log(`${mode}: screen ${fmt((b1.screen - b0.screen) / seconds)} B/s, audio ${fmt((b1.audio - b0.audio) / seconds)} B/s per node (${seconds} s while paging)`);
    await door.stop();
    await page.close();
  }
  // tarnixd's CPU while 1 and 16 browsers listen to one paging node's Opus:
  // the node's music is encoded once, whoever listens. Three rounds of each,
  // taken in turn, and the medians: one round moves by a tenth either way
  // with what else the machine is doing.
  {
    const door = await newDoor(3);
    const share = { 1: [], 16: [] };
    for (let round = 0; round < 3; round++) {
      for (const listeners of [1, 16]) {
        // One browser context, its session cookie shared by all its tabs.
        const first = await S.openConsole(browser, service, service.token, { fresh: true });
        const pages = [first];
        while (pages.length < listeners) {
          const page = await first.browserContext().newPage();
          await page.goto(service.url + '/');
          pages.push(page);
        }
        for (const page of pages) {
          await page.waitForFunction(() => window.tarnix && window.tarnix.state.attached === 3);
          await page.evaluate(() => window.tarnix.state.ws.send(new Uint8Array([3, 0, 0, 0, 1, 0x70, 1]).buffer));
        }
        await S.sleep(1000);
        const c0 = cpuSeconds(service.proc.pid), t0 = Date.now();
        await S.sleep(seconds * 1000);
        share[listeners].push((cpuSeconds(service.proc.pid) - c0) / ((Date.now() - t0) / 1000) * 100);
        await first.browserContext().close();
      }
    }
    for (const listeners of [1, 16]) {
      console.log(`tarnixd CPU, ${listeners} Opus listener${listeners > 1 ? 's' : ''} on one node: ${median(share[listeners]).toFixed(2)} % of a core (median of ${share[listeners].map((x) => x.toFixed(2)).join(', ')})`);
    }
    console.log(`16 Opus listeners cost ${(median(share[16]) / median(share[1])).toFixed(2)} times one`);
    await door.stop();
  }
  // Page start -> notification; Answer click -> door exit.
  const toNotice = [], toExit = [];
  const context = await browser.createBrowserContext();
  await context.overridePermissions(service.url, ['notifications']);
  const page = await context.newPage();
  await page.goto(service.url + '/');
  await page.type('input[name=token]', service.token);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  await page.waitForFunction(() => window.tarnix && window.tarnix.events.some((e) => e.type === 'welcome'));
  for (let run = 0; run < 5; run++) {
    const node = 10 + run;
    const t0 = await page.evaluate(() => performance.now());
    const tn = Date.now();
    const door = await newDoor(node);
    const startOffset = Date.now() - tn;  // door spawned roughly at t0 + this
    await page.waitForFunction((n) => window.tarnix.events.some((e) => e.type === 'notification' && e.node === n), {}, node);
    const tNote = await page.evaluate((n) => window.tarnix.events.find((e) => e.type === 'notification' && e.node === n).t, node);
    toNotice.push(tNote - t0 - startOffset);
    await page.waitForFunction((n) => window.tarnix.state.attached === n, {}, node);
    const c0 = performance.now();
    await page.click('#answer');
    const code = real ? await door.exit : await S.until('exit', () => door.exitCode !== null && door.exitCode, 5000, 1);
    toExit.push((real ? door.endedAt : door.endedAt) - c0);
    if (code !== 55) console.log(`run ${run}: exit code ${code}`);
  }
  console.log(`page start to notification: median ${fmt(median(toNotice))} ms (of ${toNotice.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`Answer click to door exit: median ${fmt(median(toExit))} ms (of ${toExit.map((x) => x.toFixed(0)).join(', ')})`);
} catch (e) {
  console.log(String(e));
  console.log(service.log.split('\n').slice(-15).join('\n'));
} finally {
  for (const d of doors) await d.stop();
  await browser.close();
  await service.stop();
}
