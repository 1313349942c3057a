// The web pages in a real browser: Debian's Chromium driven by playwright-core.
// Logs in, opens a day, sees the time line, clicks to play (the audio element
// plays and its time moves), plays on into the next recording, downloads a
// stretch; screenshots of the day view and the live view into the artifacts.
//
// node test_web_browser.mjs BIN_DIR ARTIFACT_DIR NODE_DIR
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const [binDir, artifactDir, nodeDir] = process.argv.slice(2);
const { chromium } = createRequire(path.join(nodeDir, 'node_modules') + '/')('playwright-core');

function fail(msg) { console.error(`FAIL: ${msg}`); process.exitCode = 1; throw new Error(msg); }
function check(cond, msg) { if (!cond) fail(msg); }
const pad = (n) => String(n).padStart(2, '0');

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function waitFor(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    try { if (await fn()) return; } catch (e) { /* not yet */ }
    if (Date.now() > end) fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-web-browser-'));
let web = null;
let browser = null;
try {
  // Yesterday's 9 o'clock news: two recordings of 4 minutes, the second continuing the first.
  const d = new Date(Date.now() - 24 * 3600 * 1000);
  const day = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const stamp = `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
  const rec = path.join(tmp, 'rec');
  const settings = path.join(tmp, 'settings');
  fs.mkdirSync(rec);
  fs.mkdirSync(settings, { mode: 0o700 });
  const names = [`A_${stamp}_090000.mp3`, `A_${stamp}_090400.mp3`];
  for (const [i, n] of names.entries()) {
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=f=${440 * (i + 1)}:d=240`, '-ac', '2',
      '-ar', '44100', '-c:a', 'libmp3lame', '-b:a', '64k', path.join(rec, n)]);
    check(r.status === 0, `ffmpeg: ${r.stderr}`);
  }
  const port = await freePort();
  fs.writeFileSync(path.join(settings, 'MirelRec.ini'),
    `[RECORD_A]\nCAPTION=News\nPATH=${rec}/\n[RECORD_B]\nPATH=${rec}/\n[WEB]\nPORT=${port}\nUSER=editor\nCHANNELS=1\n`);
  const bin = path.join(binDir, 'MirelWeb');
  const set = spawnSync(bin, ['--set-password', '--settings-dir', settings], { input: 'browser pass\n' });
  check(set.status === 0, `--set-password: ${set.stderr}`);
  web = spawn(bin, ['--settings-dir', settings], {
    env: { ...process.env, XDG_CACHE_HOME: path.join(tmp, 'cache'), XDG_RUNTIME_DIR: path.join(tmp, 'run') },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  fs.mkdirSync(path.join(tmp, 'run'), { mode: 0o700 });
  const base = `http://127.0.0.1:${port}`;
  await waitFor('the service', async () => (await fetch(`${base}/login`)).ok);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
  });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') console.error(`page: ${m.text()}`); });
  page.setDefaultTimeout(60000);

  // Log in.
  await page.goto(`${base}/`);
  check(page.url().endsWith('/login'), `not sent to the login page: ${page.url()}`);
  await page.fill('input[name=user]', 'editor');
  await page.fill('input[name=password]', 'browser pass');
  await Promise.all([page.waitForURL(`${base}/`), page.click('button[type=submit]')]);

  // Open yesterday: two recordings on the time line, and their level overview.
  await page.fill('#date', day);
  await page.dispatchEvent('#date', 'change');
  await page.waitForFunction(() => document.querySelectorAll('.rec').length === 2);
  await page.waitForFunction(() => !!document.querySelector('#live').textContent);
  const live = await page.textContent('#live');
  check(/recorder/i.test(live) || /kayıt/i.test(live), `the live view does not say there is no recorder: ${live}`);

  // Click on the first recording: it plays and its time moves.
  await page.locator('.rec').first().click();
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime > 60; });
  const t0 = await page.evaluate(() => document.getElementById('player').currentTime);
  await page.waitForFunction((t) => document.getElementById('player').currentTime > t + 0.5, t0);
  check((await page.textContent('#nowplaying')).includes(names[0]), 'the first recording is not the one playing');
  // One hour around it: a click at 09:00:30 plays from there.
  await page.selectOption('#zoom', '1');
  await page.waitForFunction(() => document.querySelectorAll('.rec').length === 2);
  const box = await page.locator('#timeline').boundingBox();
  const [viewFrom, viewSpan] = await page.evaluate('[viewFrom, viewSpan]');
  const x = box.x + box.width * (((9 * 3600 + 30) * 1000 - viewFrom) / viewSpan);
  await page.mouse.click(x, box.y + box.height / 2);
  // Playing has started and the seek to the clicked moment is done (the
  // element starts at 0 until the recording's length is known).
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime > 1; });
  const at = await page.evaluate(() => document.getElementById('player').currentTime);
  check(Math.abs(at - 30) < 5, `the click at 09:00:30 plays from ${at} s`);
  await page.waitForFunction((t) => document.getElementById('player').currentTime > t + 0.5, at);
  fs.mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, 'web-day-view.png'), fullPage: true });
  await page.locator('section').nth(1).screenshot({ path: path.join(artifactDir, 'web-live-view.png') });

  // Near its end: play runs on into the next recording.
  await page.evaluate(() => { const a = document.getElementById('player'); a.currentTime = a.duration - 1; });
  await page.waitForFunction((n) => document.getElementById('nowplaying').textContent.includes(n), names[1]);
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime > 0.2; });

  // Download 09:03:50 .. 09:04:10, across both recordings.
  await page.waitForFunction(() => document.querySelectorAll('#clipFormat option').length > 0);
  await page.fill('#clipFrom', '09:03:50');
  await page.fill('#clipTo', '09:04:10');
  await page.dispatchEvent('#clipTo', 'change');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#clipLink')]);
  const saved = path.join(artifactDir, 'web-clip' + path.extname(download.suggestedFilename()));
  await download.saveAs(saved);
  check(download.suggestedFilename() === `A_${stamp}_090350_090410.mp3`, `download named ${download.suggestedFilename()}`);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', saved]);
  const seconds = parseFloat(String(probe.stdout));
  check(Math.abs(seconds - 20) < 0.5, `the stretch is ${seconds} s long, not 20 s`);
  console.log('browser test passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (web) web.kill('SIGTERM');
  fs.rmSync(tmp, { recursive: true, force: true });
}
