// The web page, black box: kesplay's WebAssembly build in headless Chromium, served from
// 127.0.0.1, against the native kesplay. Run by tools/test_web.sh (node --test).
//   KES_WEB_DIR   the built page (build-web)     KES_BUILD_DIR  the native build (build)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, serve } from './page_driver.mjs';

const webDir = resolve(process.env.KES_WEB_DIR || 'build-web');
const buildDir = resolve(process.env.KES_BUILD_DIR || 'build');
const demo = join(buildDir, 'kestova.dat');
const scratch = mkdtempSync(join(tmpdir(), 'kes-web-test-'));
const notAMovie = join(scratch, 'notes.txt');
writeFileSync(notAMovie, 'this is not a movie\n');

const sha256 = bytes => createHash('sha256').update(bytes).digest('hex');

// The native program in the sim clock, as the page runs it: the movie by its bare name.
function nativeRun(movie, keys, switches) {
  const directory = mkdtempSync(join(scratch, 'native-'));
  const name = movie.split('/').pop();
  copyFileSync(movie, join(directory, name));
  const run = spawnSync(join(buildDir, 'kesplay'), [name, ...switches], {
    cwd: directory,
    env: { ...process.env, KESPC_CLOCK: 'sim', KESPC_DISPLAY: 'none', KESPC_KEYS: keys,
           KESPC_RECORD: join(directory, 'rec') },
  });
  const recording = file => {
    const path = join(directory, 'rec', file);
    return existsSync(path) ? readFileSync(path) : null;
  };
  const sounds = [];
  for (let n = 1; recording(`audio-${n}.wav`); n++) sounds.push(recording(`audio-${n}.wav`));
  const screens = recording('screen.bin');
  return {
    exitCode: run.status,
    console: run.stdout.toString('latin1'),
    screens: screens ? sha256(screens) : null,
    sound: sounds.length ? sha256(Buffer.concat(sounds)) : null,
    sounds: sounds.map(sha256),
  };
}

// The movie's own sound: each chunk's bytes after its screen.
function movieSound(movie) {
  const bytes = readFileSync(movie);
  const rate = bytes.readUInt16LE(4), chunk = bytes.readUInt16LE(6), flags = bytes[11];
  const first = flags & 1 ? 512 : 12;
  const stride = flags & 1 ? (2000 + chunk + 511) & ~511 : 2000 + chunk;
  const parts = [];
  for (let at = first; at + stride <= bytes.length; at += stride) parts.push(bytes.subarray(at + 2000, at + 2000 + chunk));
  return { rate, chunk, sound: Buffer.concat(parts) };
}

let server, browser;
before(async () => {
  server = await serve(webDir, { '/kestova.dat': demo, '/notes.txt': notAMovie });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

async function playOnPage(query, seconds) {
  const tab = await browser.open(`${server.url}/kesplay.html?${query}`);
  try {
    const result = await tab.waitFor('window.kesplayResult', seconds);
    const title = await tab.evaluate('document.title');
    const tap = await tab.evaluate('window.kesplayTap || null');
    return { result, title, tap };
  } finally {
    await tab.close();
  }
}

describe('the page in the sim clock is the native program, byte for byte', () => {
  const cases = [
    { name: 'the demo with sound', movie: demo, url: 'kestova.dat', keys: 'n Enter', switches: [] },
    { name: 'the demo quiet (/q)', movie: demo, url: 'kestova.dat', keys: 'n Enter', switches: ['/q'] },
    { name: 'a file that is no movie', movie: notAMovie, url: 'notes.txt', keys: 'n Enter', switches: [] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const expected = nativeRun(c.movie, c.keys, c.switches);
      const query = `movie=${c.url}&clock=sim&keys=${encodeURIComponent(c.keys)}` +
                    (c.switches.includes('/q') ? '&quiet=1' : '');
      const { result, title } = await playOnPage(query, 120);
      assert.deepEqual(
        { exitCode: result.exitCode, console: result.console, screens: result.screens,
          sound: result.sound, sounds: result.sounds },
        expected);
      assert.equal(title, `kesplay: exit ${expected.exitCode}`);
      console.log(`# ${c.name}: ${result.runMs.toFixed(0)} ms on the page`);
    });
  }
});

test('a movie address that cannot be fetched is said on the page, and nothing runs', async () => {
  const tab = await browser.open(`${server.url}/kesplay.html?movie=missing.ksq&clock=sim`);
  try {
    const status = await tab.waitFor(
      'document.getElementById("status").textContent.startsWith("Cannot load") && ' +
      'document.getElementById("status").textContent', 30);
    assert.equal(status, 'Cannot load missing.ksq: HTTP 404');
    assert.equal(await tab.evaluate('window.kesplayResult === undefined && document.title'), 'kesplay');
  } finally {
    await tab.close();
  }
});

test('movies the user opens on the page play as the native program plays them', async () => {
  const expected = nativeRun(demo, 'n Enter', []);
  const tab = await browser.open(`${server.url}/kesplay.html?clock=sim&keys=n%20Enter`);
  try {
    await tab.waitFor('document.readyState === "complete" && typeof KesplayModule === "function"', 30);
    const { root } = await tab.command('DOM.getDocument');
    const { nodeId } = await tab.command('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
    // Twice on one page: the second movie gets a machine of its own, as fresh as the first.
    for (const run of [1, 2]) {
      await tab.command('DOM.setFileInputFiles', { nodeId, files: [demo] });
      const result = await tab.waitFor('window.kesplayResult', 120);
      assert.deepEqual([result.exitCode, result.screens, result.sound, result.console],
                       [expected.exitCode, expected.screens, expected.sound, expected.console],
                       `run ${run}`);
      await tab.evaluate('delete window.kesplayResult');
    }
  } finally {
    await tab.close();
  }
});

const pause = seconds => new Promise(resolve => setTimeout(resolve, seconds * 1000));

// Plays the demo in the real clock, paused for a second early on and then in a background tab
// for six seconds.
async function playPausedAndHidden() {
  const tab = await browser.open(`${server.url}/kesplay.html?movie=kestova.dat&keys=n%20Enter&tap=60`);
  try {
    await tab.waitFor('document.getElementById("pause").disabled === false', 30);
    await pause(3);
    const picture = 'document.getElementById("screen").toDataURL()';
    await tab.evaluate('document.getElementById("pause").click()');
    await pause(0.2);
    const pausedAt = await tab.evaluate(picture);
    await pause(1);
    const pausedPicture = await tab.evaluate(picture);
    await tab.evaluate('document.getElementById("pause").click()');
    await pause(1);
    const other = await browser.open('about:blank');
    await pause(0.5);
    const hidden = await tab.evaluate('document.hidden');
    await pause(5.5);
    await other.close();
    const result = await tab.waitFor('window.kesplayResult', 120);
    const tap = await tab.evaluate('window.kesplayTap || null');
    return { result, tap, pausedStill: pausedAt === pausedPicture, hidden };
  } finally {
    await tab.close();
  }
}

test('in the real clock the output plays the movie\'s sound, and pictures come with it', async () => {
  const { rate, chunk, sound } = movieSound(demo);
  const { result, tap, pausedStill, hidden } = await playPausedAndHidden();
  assert.ok(pausedStill, 'the picture stood still while the page was paused');
  assert.ok(hidden, 'the page went to the background');
  assert.equal(result.exitCode, 0, result.stderr);
  // The idle counter is calibrated and used under the same clock: a page whose waits end late
  // and cost the machine its time would count more idle than there is.
  const idle = /CPU was (-?\d+)% idle/.exec(result.console);
  assert.ok(idle && Number(idle[1]) >= 0 && Number(idle[1]) <= 100, `statistics: ${idle && idle[0]}`);
  assert.ok(tap, 'the worklet kept what it played');
  assert.equal(tap.rate, rate, 'the page plays at the card\'s rate');
  // What reached the output holds the movie's first 10 seconds, sample for sample, unbroken.
  const heard = Buffer.from(tap.samples, 'base64');
  const tenSeconds = sound.subarray(0, rate * 10);
  assert.ok(heard.indexOf(tenSeconds) >= 0, 'the first 10 s of the movie reached the output whole');
  // Every screen waits for its sound; p95 of the lateness within one frame period.
  const framePeriodMs = chunk / rate * 1000;
  const late = result.lateness;
  assert.ok(late && late.count > 300, `screens timed: ${late && late.count}`);
  assert.ok(late.p95AbsMs <= framePeriodMs, `p95 lateness ${late.p95AbsMs} ms > ${framePeriodMs} ms`);
  console.log(`# real clock: first picture ${result.firstPictureMs.toFixed(0)} ms, lateness p95 ` +
              `${late.p95Ms.toFixed(1)} ms, max ${late.maxMs.toFixed(1)} ms, min ` +
              `${late.minMs.toFixed(1)} ms over ${late.count} screens (frame ${framePeriodMs.toFixed(1)} ms)`);
});
