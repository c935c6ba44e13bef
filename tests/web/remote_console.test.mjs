// The web route of what a remote sysop may do, on the real door and the
// real tarnixd: an operator's WebSocket starts the door's shell from no
// place in the door (the page, the split chat, the line chat, the more
// prompt) unless both the service and the door were told to allow it, not
// with Alt-J and not with a character 0 followed by '$' (Alt-J's scan code,
// which a PC keyboard reads as Alt-J). The shell is a script that adds a
// line to a file each time it runs. And a caller's name in code page 437
// shows as its letters on the page. (The Unix socket and tarnix-console
// routes: tests/client/test_remote_keys_e2e.cpp.)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import * as S from './support.mjs';

const { frame } = S;

const REAL_DOOR = S.doorHasConsole();
const NODE = 3;
const Kind = { Char: 0, Extended: 1 };
const ALT_C = 0x2e, ALT_J = 0x24;


// A logged-in operator's WebSocket, attached to the node.
async function operator(service) {
  const { cookie } = await service.login(service.token);
  const ws = new WebSocket(service.url.replace('http', 'ws') + '/ws', { headers: { cookie }, origin: service.url });
  ws.binaryType = 'arraybuffer';
  ws.messages = [];
  ws.on('message', (d) => ws.messages.push(new Uint8Array(d)));
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  await S.until('the welcome', () => ws.messages.some((m) => m[5] === 0x60));
  ws.send(frame(0x42, [NODE, 0, 0]));  // the node, its own door
  await S.until('attached', () => ws.messages.some((m) => m[5] === 0x64));
  ws.key = (kind, code) => ws.send(frame(0x44, [kind, code]));
  ws.text = (s) => { for (const ch of s) ws.key(Kind.Char, ch.charCodeAt(0)); };
  return ws;
}

const count = (text, what) => text.split(what).length - 1;
const runs = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').length - 1 : 0);

const PLACES = [
  { name: 'the page', place: 'page', ansi: true },
  { name: 'the split chat', place: 'split', ansi: true },
  { name: 'the line chat', place: 'line', ansi: false },
  { name: 'the more prompt', place: 'more', ansi: false },
];

for (const allowed of [false, true]) {
  describe(`keys from a web operator, ${allowed ? 'both opt-ins on' : 'both opt-ins off'}`,
    { skip: !REAL_DOOR && 'the door has no --console' }, () => {
      const service = new S.Service({ remoteShell: allowed });
      let ran, script;
      before(async () => {
        await service.start();
        ran = join(service.dir, 'shell-ran');
        script = join(service.dir, 'shell.sh');
        writeFileSync(script, `#!/bin/sh\necho ran >> '${ran}'\n`);
        chmodSync(script, 0o755);
      });
      after(() => service.stop());

      test('no place in the door starts the shell unless both allow it', async () => {
        for (const p of PLACES) {
          const what = `${p.name}, ${allowed ? 'on' : 'off'}`;
          writeFileSync(ran, '');
          const before = service.log.length;
          const logHas = (re) => S.until(`${what}: log ${re}`, () => re.test(service.log.slice(before)));
          process.env.COMSPEC = script;
          const door = new S.Door(service, { node: NODE, ansi: p.ansi,
            extra: ['--log=stderr', ...(allowed ? ['--remote-shell=yes'] : [])] });
          await door.start();
          const caller = door.caller;
          try {
            await S.until(`${what}: the page`, () => caller.plain.includes(S.PAGING_LINE));
            const ws = await operator(service);
            if (p.place !== 'page') {
              ws.key(Kind.Extended, ALT_C);
              await S.until(`${what}: the chat`, () => caller.plain.includes(p.ansi ? 'Press Ctrl + R' : 'this is your Sysop.'));
            }
            if (p.place === 'more') {
              // The caller's empty lines fill the page, one at a time so
              // none of them answers the prompt.
              for (let i = 0; i < 40 && !caller.text.includes('More [Y/n]'); i++) {
                const was = caller.text.length;
                caller.send('\r');
                await S.until(`${what}: the echo`, () => caller.text.length > was);
                let seen = caller.text.length;
                await S.until(`${what}: quiet`, async () => {
                  await S.sleep(40);
                  const quiet = caller.text.length === seen;
                  seen = caller.text.length;
                  return quiet;
                });
              }
              assert.equal(count(caller.text, 'More [Y/n]'), 1, `${what}: the more prompt`);
            }
            // Alt-J as a key, then as a 0 and its scan code as a character;
            // then a key whose effect shows they were all taken.
            ws.key(Kind.Extended, ALT_J);
            ws.key(Kind.Char, 0);
            ws.key(Kind.Char, '$'.charCodeAt(0));
            if (p.place === 'page') {
              ws.key(Kind.Extended, ALT_C);
              await S.until(`${what}: the chat`, () => caller.plain.includes('SysOp entering chat mode...'));
            } else {
              if (p.place === 'more') ws.text('y');
              ws.text('synced');
              await S.until(`${what}: the typing`, () => caller.plain.includes('synced'));
            }
            assert.equal(runs(ran), allowed ? 1 : 0, `${what}: runs of the shell`);
            assert.equal(count(caller.plain, 'Sysop has returned'), allowed ? 1 : 0, `${what}: returns`);
            // Logged with who sent them, by the service and by the door.
            await logHas(/refused key Char 0 to node 3 from web /);
            await logHas(/key Alt-C to node 3 from web /);
            await logHas(allowed ? /key Alt-J to node 3 from web / : /refused Alt-J \(shell\) to node 3 from web /);
            await S.until(`${what}: the door's log`, () => /node 3: key Alt-C from web /.test(door.stderr));
            assert.equal(/node 3: key Alt-J from web /.test(door.stderr), allowed, `${what}: ${door.stderr}`);
            ws.close();
          } finally {
            await door.stop();
          }
        }
      });
    });
}

describe('a caller\'s name in code page 437', { skip: (!REAL_DOOR && 'the door has no --console') ||
  (!S.browserAvailable() && `no browser at ${S.CHROMIUM}`) }, () => {
  const service = new S.Service();
  let browser;
  before(async () => {
    await service.start();
    browser = await S.launch();
  });
  after(async () => {
    if (browser) await browser.close();
    await service.stop();
  });

  test('shows as its letters in the node list, never as U+FFFD', async () => {
    // DOOR32.SYS's handle: "Müller Çé" with ü, Ç and é in code page 437.
    const drop = join(service.dir, 'DOOR32.SYS');
    writeFileSync(drop, Buffer.from('2\r\n5\r\n115200\r\nBBS\r\n12\r\nReal Name\r\nM\x81ller \x80\x82\r\n20\r\n45\r\n1\r\n3\r\n', 'latin1'));
    const door = new S.Door(service, { node: NODE, extra: [`--dropfile=${drop}`] });
    await door.start();
    try {
      const page = await S.openConsole(browser, service);
      const cell = () => page.evaluate((n) => {
        const tr = document.querySelector(`tr[data-node="${n}"]`);
        return tr ? tr.cells[3].textContent : null;
      }, NODE);
      await S.until('the node in the list', async () => (await cell()) !== null && (await cell()) !== '', 10000);
      assert.equal(await cell(), 'Müller Çé');
      await service.waitLog(/door joined: node 3, .*caller "Müller Çé"/);
      await page.close();
    } finally {
      await door.stop();
    }
  });
});
