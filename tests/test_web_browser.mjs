// The web pages in a real browser: Debian's Chromium driven by playwright-core.
// Logs in, opens a day, sees the time line, clicks to play (the audio element
// plays and its time moves), plays on into the next recording, downloads a
// stretch; screenshots of the day view and the live view into the artifacts.
// The station (the service) runs in Istanbul's time with the recorder in
// Turkish, the browser in New York's time with American English: the page
// shows the station's wall clock in dd.MM.yyyy and 24-hour time, the level
// strip in dB with silence marked, the recorder's texts, a message for a
// wrong password, for a refused clip and a 429 page saying when to try again.
// The day log: titles on the time line (hover, click plays), the loudness
// curve, the search (a hit plays) and the day's report; screenshots of the
// day view and the report also into /tmp/mirel-shots.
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

// The station's time zone; the test's own dates are the station's.
const STATION_TZ = 'Europe/Istanbul';
process.env.TZ = STATION_TZ;
const dayText = (t) => `${pad(t.getDate())}.${pad(t.getMonth() + 1)}.${t.getFullYear()}`;
const isoDay = (t) => `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}`;
// "hh:mm:ss" -> seconds of the day.
const secondsOf = (hms) => { const [h, m, s] = hms.split(':').map(Number); return h * 3600 + m * 60 + s; };

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-web-browser-'));
let web = null;
let browser = null;
try {
  // Yesterday's 9 o'clock news: two recordings of 4 minutes, the second continuing the first.
  const d = new Date(Date.now() - 24 * 3600 * 1000);
  const day = isoDay(d);
  const stamp = day.replaceAll('-', '');
  const today = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
  const todayStamp = isoDay(today).replaceAll('-', '');
  const rec = path.join(tmp, 'rec');
  const settings = path.join(tmp, 'settings');
  fs.mkdirSync(rec);
  fs.mkdirSync(settings, { mode: 0o700 });
  const names = [`A_${stamp}_090000.mp3`, `A_${stamp}_090400.mp3`];
  // Besides: a quiet programme (-40 dB) and silence of 10 minutes each, a
  // recording of 5 minutes alone, and two of 2 minutes meeting at midnight.
  const quiet = `A_${stamp}_120000.mp3`, silent = `A_${stamp}_130000.mp3`, short = `A_${stamp}_150000.mp3`;
  const beforeMidnight = `A_${stamp}_235800.mp3`, afterMidnight = `A_${todayStamp}_000000.mp3`;
  const sources = [[names[0], 'sine=f=440:d=240'], [names[1], 'sine=f=880:d=240'],
    [quiet, 'sine=f=440:d=600,volume=-22dB'], [silent, 'anullsrc=r=44100:cl=stereo:d=600'],
    [short, 'sine=f=660:d=300'], [beforeMidnight, 'sine=f=550:d=120'], [afterMidnight, 'sine=f=330:d=120']];
  for (const [n, source] of sources) {
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', source, '-ac', '2',
      '-ar', '44100', '-c:a', 'libmp3lame', '-b:a', '64k', path.join(rec, n)]);
    check(r.status === 0, `ffmpeg: ${r.stderr}`);
  }
  // The day's log beside them (written as the recorder writes it): three
  // titles, and minutes of loudness around the news, the quiet programme and the silence.
  const iso = (hms) => `${day}T${hms}+03:00`;
  const minute = (hms, lufs) => {
    const l = lufs === null ? 'null' : lufs.toFixed(1);
    const bins = lufs === null ? '' : `[${Math.floor(lufs / 0.5)},600,${600 * 10 ** ((lufs + 0.691) / 10)}]`;
    return `{"t":"${iso(hms)}","type":"loudness","dur_s":60.0,"m_max":${lufs === null ? 'null' : (lufs + 4).toFixed(1)},` +
      `"s_max":${lufs === null ? 'null' : (lufs + 2).toFixed(1)},"s_mean":${l},"tp_max":${lufs === null ? 'null' : (lufs + 14).toFixed(1)},` +
      `"silent_s":${lufs === null ? '60.0' : '0.0'},"g":[${bins}],"st":[${bins ? `[${Math.floor(lufs / 0.5)},600]` : ''}]}`;
  };
  const logLines = [
    `{"t":"${iso('09:01:00')}","type":"title","text":"Haberler İstanbul"}`,
    `{"t":"${iso('09:05:30')}","type":"title","text":"Hava Durumu"}`,
    `{"t":"${iso('12:03:00')}","type":"title","text":"Sessiz Saat"}`,
  ];
  for (let m = 0; m < 8; ++m) logLines.push(minute(`09:0${m}:00`, m < 4 ? -23 + m : -14));
  for (let m = 0; m < 10; ++m) logLines.push(minute(`12:0${m}:00`, -40));
  for (let m = 0; m < 10; ++m) logLines.push(minute(`13:0${m}:00`, null));
  // The silence alarm the recorder raised during the silent stretch, and its clear.
  logLines.push(`{"t":"${iso('13:00:30')}","type":"alarm","event":"raised","kind":"silence","id":"s1","text":"Sessizlik"}`);
  logLines.push(`{"t":"${iso('13:10:00')}","type":"alarm","event":"cleared","kind":"silence","id":"s1","text":"Ses geldi"}`);
  fs.writeFileSync(path.join(rec, `A_${stamp}.jsonl`), logLines.join('\n') + '\n');
  const port = await freePort();
  // The recorder's language: Turkish.
  fs.writeFileSync(path.join(settings, 'MirelRec.ini'),
    `[GENERAL]\nLANGUAGE_ID=1\n[RECORD_A]\nCAPTION=News\nPATH=${rec}/\n[RECORD_B]\nPATH=${rec}/\n` +
    `[WEB]\nPORT=${port}\nUSER=editor\nCHANNELS=1\n`);
  const bin = path.join(binDir, 'MirelWeb');
  const set = spawnSync(bin, ['--set-password', '--settings-dir', settings], { input: 'browser pass\n' });
  check(set.status === 0, `--set-password: ${set.stderr}`);
  web = spawn(bin, ['--settings-dir', settings], {
    env: { ...process.env, TZ: STATION_TZ, XDG_CACHE_HOME: path.join(tmp, 'cache'), XDG_RUNTIME_DIR: path.join(tmp, 'run') },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  fs.mkdirSync(path.join(tmp, 'run'), { mode: 0o700 });
  const base = `http://127.0.0.1:${port}`;
  await waitFor('the service', async () => (await fetch(`${base}/login`)).ok);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
  });
  // The browser is in another time zone and language than the station.
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 },
    locale: 'en-US', timezoneId: 'America/New_York' });
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') console.error(`page: ${m.text()}`); });
  page.setDefaultTimeout(60000);
  fs.mkdirSync(artifactDir, { recursive: true });
  const clipRequests = []; // what the page asked of /api/clip
  page.on('request', (r) => { if (r.url().includes('/api/clip')) clipRequests.push(new URL(r.url()).searchParams); });
  let downloads = 0;
  page.on('download', () => { ++downloads; });

  // Log in: a wrong password first, which the login page says, in the recorder's language.
  await page.goto(`${base}/`);
  check(page.url().endsWith('/login'), `not sent to the login page: ${page.url()}`);
  await page.fill('input[name=user]', 'editor');
  await page.fill('input[name=password]', 'not the password');
  await Promise.all([page.waitForURL(`${base}/login?failed=1`), page.click('button[type=submit]')]);
  const wrong = await page.textContent('.message');
  check(wrong.includes('parola yanlış'), `the login page says "${wrong}" after a wrong password`);
  await page.screenshot({ path: path.join(artifactDir, 'web-login-wrong.png') });
  await page.fill('input[name=user]', 'editor');
  await page.fill('input[name=password]', 'browser pass');
  await Promise.all([page.waitForURL(`${base}/`), page.click('button[type=submit]')]);

  // Open yesterday: its recordings on the time line, and their level overview
  // (once the page has its channels: a slow service may still be answering).
  await page.waitForFunction(() => document.querySelectorAll('#channel option').length > 0);
  await page.fill('#date', dayText(d));
  await page.dispatchEvent('#date', 'change');
  await page.waitForFunction(() => document.querySelectorAll('.rec').length === 6);
  await page.waitForFunction(() => !!document.querySelector('#live').textContent).catch(async (e) => {
    // What the page and the service said, for the log of a failed run.
    const status = await page.evaluate(() => fetch('/api/status').then((r) => r.status + ' ' + r.statusText).catch((x) => String(x)));
    console.error(`#live stayed empty: ${await page.innerHTML('#live')}; /api/status now: ${status}`);
    throw e;
  });
  const live = await page.textContent('#live');
  check(/kayıt/i.test(live), `the live view does not say there is no recorder, in Turkish: ${live}`);
  // The recorder's language and date format, not the browser's.
  check(await page.evaluate(() => document.documentElement.lang) === 'tr', 'the page is not in Turkish');
  check((await page.textContent('#dayinfo')).includes('6 kayıt'), `day info: ${await page.textContent('#dayinfo')}`);
  check((await page.textContent('#clipLink')) === 'İndir', 'the download button is not in Turkish');
  check((await page.inputValue('#date')) === dayText(d), `the date shows as ${await page.inputValue('#date')}`);
  const hours = await page.$$eval('#hours span', (s) => s.map((e) => e.textContent));
  check(hours.includes('09:00') && hours.includes('21:00'), `hours of the day: ${hours}`);

  // The level strip in dB: the quiet programme stands, silence is marked and has no bar.
  const strip = async (name) => page.evaluate((n) => {
    const r = day.recordings.find((x) => x.name === n);
    const c = document.getElementById('levels');
    const x = Math.floor(toX(r.startMs + r.length / 2) * c.width);
    const px = c.getContext('2d').getImageData(x, 0, 1, c.height).data;
    let bar = 0, mark = 0;
    for (let y = 0; y < c.height; ++y) {
      const [red, green, blue] = [px[4 * y], px[4 * y + 1], px[4 * y + 2]];
      if (green > 150 && red < 150 && blue < 150) ++bar;
      if (red > 180 && green < 110) ++mark;
    }
    return { bar: bar / c.height, mark };
  }, name);
  await page.waitForFunction(() => overviews.size >= 6);
  await page.evaluate(() => drawLevels());
  const quietLevel = await strip(quiet), silentLevel = await strip(silent);
  check(quietLevel.bar > 0.15 && quietLevel.mark === 0, `the quiet programme draws ${JSON.stringify(quietLevel)}`);
  check(silentLevel.bar === 0 && silentLevel.mark > 0, `silence draws ${JSON.stringify(silentLevel)}`);
  await page.locator('section').first().screenshot({ path: path.join(artifactDir, 'web-day-24h.png') });

  // The day log: the titles as ticks on the time line (a label where there is
  // room, the title on hover) and the loudness curve with the target line.
  await page.waitForFunction(() => document.querySelectorAll('#timeline .ttl').length === 3);
  const labels = await page.$$eval('#timeline .ttl span', (s) => s.map((e) => e.textContent));
  check(labels.includes('Haberler İstanbul'), `title labels on the time line: ${labels}`);
  // The silence alarm as a red band along the foot of the time line, where the silence was.
  const band = await page.$eval('#timeline .alm.silent', (e) => ({ left: parseFloat(e.style.left), title: e.title }));
  check(Math.abs(band.left - (13 * 60 + 0.5) / 1440 * 100) < 0.2 && band.title.includes('Sessizlik'),
    `the silence alarm's band: ${JSON.stringify(band)}`);
  const curve = await page.evaluate(() => {
    const c = document.getElementById('loudness');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let blue = 0, red = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 2] > 200 && px[i + 1] > 150 && px[i] < 150) ++blue;
      if (px[i] > 200 && px[i + 1] < 110 && px[i + 2] < 110) ++red;
    }
    return { blue, red };
  });
  check(curve.blue > 0 && curve.red > 0, `the loudness curve draws ${JSON.stringify(curve)}`);
  const shots = '/tmp/mirel-shots';
  fs.mkdirSync(shots, { recursive: true });
  await page.locator('section').first().screenshot({ path: path.join(shots, 'web-day-titles-loudness.png') });
  await page.locator('section').first().screenshot({ path: path.join(artifactDir, 'web-day-titles-loudness.png') });
  // At one hour around the news: hover names a title, a click on its tick plays from there.
  await page.selectOption('#zoom', '1');
  await page.evaluate(() => setView(9.5 * 3600000));
  const tick = page.locator('#timeline .ttl[title*="Hava Durumu"]');
  await tick.hover();
  check((await page.textContent('#cursorTime')).includes('Hava Durumu'), `under the mouse: ${await page.textContent('#cursorTime')}`);
  await page.locator('section').first().screenshot({ path: path.join(shots, 'web-day-titles-1h.png') });
  await tick.click();
  await page.waitForFunction((n) => document.getElementById('nowplaying').textContent.includes(n), names[1]);
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime > 1; });
  {
    const at = await page.evaluate(() => document.getElementById('player').currentTime);
    check(Math.abs(at - 90) < 5, `the title at 09:05:30 plays ${names[1]} from ${at} s`);
  }
  // The search: a hit plays its recording from the title's moment.
  await page.fill('#searchText', 'ISTANBUL');
  await page.click('#search button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('#hits li').length === 1);
  check((await page.textContent('#hits li')).includes(`${dayText(d)} 09:01:00`), `the hit: ${await page.textContent('#hits li')}`);
  await page.click('#hits li');
  await page.waitForFunction((n) => document.getElementById('nowplaying').textContent.includes(n), names[0]);
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime > 1; });
  {
    const at = await page.evaluate(() => document.getElementById('player').currentTime);
    check(Math.abs(at - 60) < 5, `the hit at 09:01:00 plays from ${at} s`);
  }
  // The day's report: the hours as bars and a table, the CSV beside them.
  await page.click('#showReport');
  await page.waitForFunction(() => document.querySelectorAll('#reportTable tbody tr').length >= 3);
  const reportRows = await page.$$eval('#reportTable tbody tr', (r) => r.map((e) => e.textContent));
  check(reportRows.some((r) => r.startsWith('09:00')) && reportRows.some((r) => r.startsWith('12:00')), `report rows: ${reportRows}`);
  check((await page.getAttribute('#reportCsv', 'href')) === `/api/report/1/${day}.csv`, 'the CSV link');
  const reportSection = page.locator('section', { has: page.locator('#report') });
  await reportSection.screenshot({ path: path.join(shots, 'web-report.png') });
  await reportSection.screenshot({ path: path.join(artifactDir, 'web-report.png') });
  await page.click('#hideReport');
  await page.evaluate(() => { document.getElementById('player').pause(); });
  await page.selectOption('#zoom', '24');

  // At 24 h a 5-minute recording is 4 pixels: a click just beside it still plays it.
  {
    const [from, len, span] = await page.evaluate((n) => {
      const r = day.recordings.find((x) => x.name === n);
      return [r.startMs - dayStart - viewFrom, r.length, viewSpan];
    }, short);
    const tl = await page.locator('#timeline').boundingBox();
    await page.mouse.click(tl.x + tl.width * ((from + len) / span) + 4, tl.y + tl.height / 2);
    await page.waitForFunction((n) => document.getElementById('nowplaying').textContent.includes(n), short);
  }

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
  // The station's date and time of the moment playing.
  {
    const [shownDate, shownTime] = (await page.textContent('#clock')).trim().split(/\s+/);
    const played = await page.evaluate(() => document.getElementById('player').currentTime);
    check(shownDate === dayText(d), `the clock shows the date ${shownDate}`);
    check(Math.abs(secondsOf(shownTime) - (9 * 3600 + played)) < 2, `the clock shows ${shownTime} at ${played} s of 09:00`);
  }
  // The station's time under the mouse: 09:10 where the time line has 09:10.
  {
    const [from, span] = await page.evaluate('[viewFrom, viewSpan]');
    await page.mouse.move(box.x + box.width * ((9 * 3600 + 600) * 1000 - from) / span, box.y + box.height / 2);
    const under = (await page.textContent('#cursorTime')).trim().split(/\s+/)[0];
    check(Math.abs(secondsOf(under) - (9 * 3600 + 600)) <= 5, `under the mouse at 09:10:00 the page says ${under}`);
  }
  await page.screenshot({ path: path.join(artifactDir, 'web-day-view.png'), fullPage: true });
  await page.locator('section', { has: page.locator('#live') }).screenshot({ path: path.join(artifactDir, 'web-live-view.png') });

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

  // A reversed, an empty and a refused stretch: a message on the page, no download.
  const madeBefore = downloads;
  for (const [from, to, says] of [['09:04:10', '09:03:50', 'sonu başlangıcından önce'],
    ['09:04:10', '09:04:10', 'Kesit boş'], ['05:00:00', '05:00:10', 'Kesit yapılamıyor: no recording covers the start'],
    ['9 o\'clock', '09:04:10', 'gg.AA.yyyy ss:dd:ss']]) {
    await page.fill('#clipFrom', from);
    await page.fill('#clipTo', to);
    await page.dispatchEvent('#clipTo', 'change');
    await page.click('#clipLink');
    await page.waitForFunction((t) => { const m = document.getElementById('clipMessage'); return !m.hidden && m.textContent.includes(t); }, says);
  }
  await page.locator('section').first().screenshot({ path: path.join(artifactDir, 'web-clip-refused.png') });

  // A stretch across midnight: "Start here" at 23:59:50 yesterday, play runs
  // on into today, "End here" at 00:00:10; the request has both dates.
  await page.selectOption('#zoom', '2');
  await page.evaluate((n) => { const r = day.recordings.find((x) => x.name === n); play(r, 110000); }, beforeMidnight);
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime >= 110; });
  await page.evaluate(() => { const a = document.getElementById('player'); a.pause(); a.currentTime = 110; });
  await page.click('#setFrom');
  await page.evaluate(() => { const a = document.getElementById('player'); a.currentTime = a.duration - 0.5; a.play(); });
  await page.waitForFunction((n) => document.getElementById('nowplaying').textContent.includes(n), afterMidnight);
  await page.waitForFunction(() => { const a = document.getElementById('player'); return !a.paused && a.currentTime > 0.2; });
  await page.evaluate(() => { const a = document.getElementById('player'); a.pause(); a.currentTime = 10; });
  await page.click('#setTo');
  check((await page.inputValue('#date')) === dayText(today), `after midnight the day shown is ${await page.inputValue('#date')}`);
  check((await page.inputValue('#clipFrom')) === `${dayText(d)} 23:59:50`, `start: ${await page.inputValue('#clipFrom')}`);
  check((await page.inputValue('#clipTo')) === `${dayText(today)} 00:00:10`, `end: ${await page.inputValue('#clipTo')}`);
  clipRequests.length = 0;
  const [midnight] = await Promise.all([page.waitForEvent('download'), page.click('#clipLink')]);
  const asked = clipRequests.at(-1);
  check(asked.get('from') === `${day}T23:59:50` && asked.get('to') === `${isoDay(today)}T00:00:10`,
    `the clip across midnight asks from ${asked.get('from')} to ${asked.get('to')}`);
  const savedMidnight = path.join(artifactDir, 'web-clip-midnight' + path.extname(midnight.suggestedFilename()));
  await midnight.saveAs(savedMidnight);
  const probe2 = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', savedMidnight]);
  check(Math.abs(parseFloat(String(probe2.stdout)) - 20) < 0.5, `the clip across midnight is ${probe2.stdout} s long`);
  check(downloads === madeBefore + 1, `${downloads - madeBefore} downloads where one was asked for`);

  // Too many wrong logins from this address: the login page says when to try again.
  for (let i = 0; i < 11; ++i) {
    await fetch(`${base}/login`, { method: 'POST', redirect: 'manual', body: 'user=editor&password=guess',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  }
  const login = await context.newPage();
  await login.goto(`${base}/login`);
  await login.fill('input[name=user]', 'editor');
  await login.fill('input[name=password]', 'browser pass');
  const [blocked] = await Promise.all([login.waitForResponse((r) => r.url() === `${base}/login` && r.request().method() === 'POST'),
    login.click('button[type=submit]')]);
  check(blocked.status() === 429, `the blocked login answers ${blocked.status()}`);
  const retry = Number(blocked.headers()['retry-after']);
  const says = await login.textContent('.message');
  const m = /(\d\d:\d\d:\d\d) \((\d+) sn sonra\)/.exec(says);
  check(m && Number(m[2]) === retry && retry > 0 && retry <= 60, `the 429 page says "${says}", Retry-After ${retry}`);
  const wait = (secondsOf(m[1]) - secondsOf(new Date().toTimeString().slice(0, 8)) + 86400) % 86400;
  check(Math.abs(wait - retry) <= 2, `the 429 page says to try again at ${m[1]}, in ${retry} s`);
  await login.screenshot({ path: path.join(artifactDir, 'web-login-blocked.png') });
  console.log('browser test passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (web) web.kill('SIGTERM');
  fs.rmSync(tmp, { recursive: true, force: true });
}
