// The day view: a channel's recordings of one day as a time line; a click
// plays from that moment and play runs on into the next recording. What the
// day log adds (titles, loudness, search, report) is in daylog.js.
// Every date and time shown is the station's wall clock (the service's time
// zone, whatever the browser's), written dd.MM.yyyy and 24-hour hh:mm:ss as
// the recorder writes them, whatever the browser's language.
'use strict';

const DAY_MS = 24 * 3600 * 1000;

const $ = (id) => document.getElementById(id);
// The station's part of every URL: "/s/<name>" on a station's own page, ""
// on the service's first page. Every request of the page goes through it.
const BASE = (() => {
  const m = /^\/s\/([A-Za-z0-9._-]{1,64})\//.exec(location.pathname);
  return m ? `/s/${m[1]}` : '';
})();
function at(path) { return BASE + path; }
let day = { recordings: [] };
let dayStart = 0;    // the station's midnight that begins the shown day, ms
let dayLength = DAY_MS; // 23 or 25 hours on the days the clocks change
let utcOffsets = []; // the station's offset from UTC around the shown day: [[fromMs, seconds], ...]
let current = null;  // the recording playing
let viewFrom = 0;    // the shown stretch of the day: from .. from + viewSpan (ms after midnight)
let viewSpan = DAY_MS;

// Position (0..1) of a moment in the shown stretch, and back.
function toX(ms) { return (ms - dayStart - viewFrom) / viewSpan; }
function fromX(x) { return dayStart + viewFrom + x * viewSpan; }

// English until the texts of the recorder's language have come (/api/texts).
const TEXTS = {
  noRecorder: 'No recorder is running.', recording: 'recording', notRecording: 'not recording', title: 'Title',
  recordings: '%d recording(s)', clipReversed: 'The end of the clip is before its start.',
  clipEmpty: 'The clip is empty: its end is its start.',
  clipBadTime: 'Write the start and the end as dd.MM.yyyy hh:mm:ss (or hh:mm:ss on the day shown).',
  clipRefused: 'The clip cannot be made: %s', silence: 'silence', dateFormat: 'dd.MM.yyyy',
  recorderRunning: 'recorder running', alarmCount: 'active alarms',
};
function text(key) { return TEXTS[key] || key; }

function pad(n) { return String(n).padStart(2, '0'); }

// The station's clock: the offset in force at a moment (before the first day
// has come, the browser's own), and the moment's calendar fields.
function offsetAt(ms) {
  if (!utcOffsets.length) return -new Date(ms).getTimezoneOffset() * 60;
  let off = utcOffsets[0][1];
  for (const [from, o] of utcOffsets) if (from <= ms) off = o;
  return off;
}
function stationParts(ms) {
  const d = new Date(ms + offsetAt(ms) * 1000);
  return { y: d.getUTCFullYear(), mo: d.getUTCMonth() + 1, d: d.getUTCDate(), h: d.getUTCHours(), mi: d.getUTCMinutes(), s: d.getUTCSeconds() };
}
function dateText(ms) { const p = stationParts(ms); return `${pad(p.d)}.${pad(p.mo)}.${p.y}`; }
function timeText(ms) { const p = stationParts(ms); return `${pad(p.h)}:${pad(p.mi)}:${pad(p.s)}`; }
function isoDate(ms) { const p = stationParts(ms); return `${p.y}-${pad(p.mo)}-${pad(p.d)}`; }

// A calendar day written dd.MM.yyyy (or YYYY-MM-DD) -> "YYYY-MM-DD"; null when it is none.
function parseDay(value) {
  let m = /^\s*(\d{1,2})\.(\d{1,2})\.(\d{4})\s*$/.exec(value);
  let y, mo, d;
  if (m) [y, mo, d] = [Number(m[3]), Number(m[2]), Number(m[1])];
  else if ((m = /^\s*(\d{4})-(\d{2})-(\d{2})\s*$/.exec(value))) [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  else return null;
  const t = new Date(Date.UTC(y, mo - 1, d));
  if (t.getUTCFullYear() !== y || t.getUTCMonth() !== mo - 1 || t.getUTCDate() !== d) return null;
  return `${y}-${pad(mo)}-${pad(d)}`;
}
function dayFieldText(iso) { const [y, m, d] = iso.split('-'); return `${d}.${m}.${y}`; }
function shownDay() { return parseDay($('date').value); }
function setShownDay(iso) { $('date').value = dayFieldText(iso); }

async function getJson(path) {
  const url = at(path);
  const r = await fetch(url, { credentials: 'same-origin' });
  if (r.status === 401) { location.href = '/login'; throw new Error('login'); }
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  return r.json();
}

function drawHours() {
  const h = $('hours');
  h.textContent = '';
  const step = viewSpan >= 12 * 3600000 ? 3 * 3600000 : viewSpan >= 3 * 3600000 ? 3600000 : 15 * 60000;
  for (let t = Math.ceil(viewFrom / step) * step; t <= viewFrom + viewSpan; t += step) {
    const s = document.createElement('span');
    s.style.left = `${((t - viewFrom) / viewSpan) * 100}%`;
    s.textContent = timeText(dayStart + t).slice(0, 5); // the station's clock (a changed hour shows)
    h.appendChild(s);
  }
}

function setView(centerMs) {
  viewSpan = Math.min(Number($('zoom').value) * 3600000, dayLength);
  viewFrom = Math.min(Math.max(0, centerMs - viewSpan / 2), dayLength - viewSpan);
  drawHours();
  drawDay();
  markPlaying();
  drawLevels();
  drawDayLog();
  onTimeUpdate();
}
function viewCenter() {
  const ms = current ? current.startMs + $('player').currentTime * 1000 : null;
  if (ms !== null && ms >= dayStart && ms < dayStart + dayLength) return ms - dayStart;
  return viewFrom + viewSpan / 2;
}

// A short recording's bar is drawn at least MIN_BAR_PX wide (a 5-minute
// recording is 4 pixels at 24 h), but never over the next recording's bar.
const MIN_BAR_PX = 6;
function drawDay() {
  const t = $('timeline');
  t.querySelectorAll('.rec').forEach((e) => e.remove());
  const minWidth = MIN_BAR_PX / Math.max(t.clientWidth, 1);
  const starts = day.recordings.map((r) => toX(r.startMs)).sort((x, y) => x - y);
  for (const rec of day.recordings) {
    const div = document.createElement('div');
    div.className = 'rec';
    const len = Math.max(rec.length, 0);
    const a = Math.max(0, toX(rec.startMs));
    const b = Math.min(1, toX(rec.startMs + len));
    if (b <= 0 || a >= 1) continue;
    const next = starts.find((x) => x > toX(rec.startMs));
    const room = next === undefined ? minWidth : Math.min(minWidth, next - a);
    div.style.left = `${a * 100}%`;
    div.style.width = `${Math.max(b - a, room, 0.001) * 100}%`;
    div.title = `${rec.name}  ${timeText(rec.startMs)} – ${timeText(rec.startMs + len)}`;
    div.dataset.name = rec.name;
    t.appendChild(div);
  }
  // Files that cannot be decoded are no recordings to count.
  const playable = day.recordings.filter((r) => !r.undecodable).length;
  $('dayinfo').textContent = text('recordings').replace('%d', playable);
}

// The level overview under the time line: each recording's peaks in dB,
// drawn where the recording lies in the day. The peaks are 0..255 of full
// scale, so the scale reaches down to -60 dB: a quiet programme (-40 dB)
// still stands a quarter of the height, while silence (a peak below -48 dB,
// stored as 0) draws no bar but a red mark along the bottom.
const DB_FLOOR = -60;
const SILENCE_COLOUR = '#e0453a';
function peakHeight(p, height) {
  if (p <= 0) return 0;
  const db = 20 * Math.log10(p / 255);
  return Math.max(1, ((db - DB_FLOOR) / -DB_FLOOR) * height);
}
function drawScale(g, c) {
  g.font = '10px sans-serif';
  g.textBaseline = 'middle';
  for (const db of [-6, -20, -40]) {
    const y = Math.round(c.height - ((db - DB_FLOOR) / -DB_FLOOR) * c.height);
    g.fillStyle = '#444';
    g.fillRect(0, y, c.width, 1);
    g.fillStyle = '#aaa';
    g.fillText(`${db} dB`, 2, Math.max(y, 6));
  }
}
// The service answers at once with what it has; an overview still being
// worked out ("pending") is asked for again shortly, a whole one is kept.
const overviews = new Map(); // "channel/name" -> a whole overview, while the page is open
let overviewRun = 0;
async function drawLevels() {
  const run = ++overviewRun;
  const c = $('levels');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  drawScale(g, c);
  const ch = $('channel').value;
  let again = false;
  for (const rec of day.recordings) {
    const key = `${ch}/${rec.name}`;
    let ov = overviews.get(key);
    if (!ov) {
      try { ov = await getJson(`/api/overview/${ch}/${encodeURIComponent(rec.name)}`); } catch (e) { continue; }
      if (ov.pending) again = true;
      else if (rec.length >= 0 && ov.peaks.length * ov.secondsPerPoint * 1000 >= rec.length - 2000) overviews.set(key, ov);
    }
    if (run !== overviewRun) return; // another day or stretch is shown now
    const step = ov.secondsPerPoint * 1000;
    const w = Math.max(1, (step / viewSpan) * c.width);
    ov.peaks.forEach((p, i) => {
      const at = toX(rec.startMs + i * step);
      if (at < 0 || at >= 1) return;
      const x = at * c.width;
      if (p <= 0) {
        g.fillStyle = SILENCE_COLOUR;
        g.fillRect(x, c.height - 5, w, 5);
        return;
      }
      const h = peakHeight(p, c.height);
      g.fillStyle = p >= 230 ? '#ec2' : '#5c5'; // within 1 dB of full scale: yellow
      g.fillRect(x, c.height - h, w, h);
    });
  }
  if (again) setTimeout(() => { if (run === overviewRun) drawLevels(); }, 1500);
}

function markPlaying() {
  document.querySelectorAll('.rec').forEach((e) => e.classList.toggle('playing', current && e.dataset.name === current.name));
}

// The station's date and time of the moment playing, large enough to read at a glance.
function showClock() {
  const ms = playingMs();
  $('clock').textContent = ms === null ? '' : `${dateText(ms)}  ${timeText(ms)}`;
}

function play(rec, offsetMs) {
  const a = $('player');
  current = rec;
  a.src = at(rec.url);
  const seek = () => { a.currentTime = offsetMs / 1000; a.removeEventListener('loadedmetadata', seek); };
  if (offsetMs > 0) a.addEventListener('loadedmetadata', seek);
  a.play().catch(() => {});
  $('nowplaying').textContent = rec.name;
  markPlaying();
}

function recordingAt(ms) {
  return day.recordings.find((r) => ms >= r.startMs && ms < r.startMs + Math.max(r.length, 0));
}

// The recording under a point of the time line: the one there, else the
// nearest within a few pixels (a 5-minute recording is 4 pixels wide at 24 h;
// its bar is drawn wider and takes the clicks beside it).
const NEAR_PX = 5;
function recordingNear(ms, width) {
  const rec = recordingAt(ms);
  if (rec) return rec;
  const near = (NEAR_PX / width) * viewSpan;
  let best = null, bestGap = near;
  for (const r of day.recordings) {
    const len = Math.max(r.length, 0);
    const gap = ms < r.startMs ? r.startMs - ms : ms - (r.startMs + len);
    if (gap <= bestGap) { best = r; bestGap = gap; }
  }
  return best;
}

function onTimelineClick(ev) {
  const box = ev.currentTarget.getBoundingClientRect();
  const ms = fromX((ev.clientX - box.left) / box.width);
  const bar = ev.target.closest && ev.target.closest('.rec');
  const rec = recordingAt(ms) || (bar && day.recordings.find((r) => r.name === bar.dataset.name)) ||
    recordingNear(ms, box.width);
  if (!rec) return;
  const len = Math.max(rec.length, 0);
  play(rec, Math.min(Math.max(ms - rec.startMs, 0), Math.max(len - 1000, 0)));
}

// The level at a moment of a recording, as the strip shows it: "  -23 dB" or "  silence".
function levelText(rec, ms) {
  const ov = overviews.get(`${$('channel').value}/${rec.name}`);
  if (!ov) return '';
  const p = ov.peaks[Math.floor((ms - rec.startMs) / (ov.secondsPerPoint * 1000))];
  if (p === undefined) return '';
  return p <= 0 ? `  ${text('silence')}` : `  ${Math.round(20 * Math.log10(p / 255))} dB`;
}

// The station's time under the mouse, on the time line and the level strip.
function onTimelineMove(ev) {
  const box = ev.currentTarget.getBoundingClientRect();
  const x = (ev.clientX - box.left) / box.width;
  const ms = fromX(x);
  const rec = recordingNear(ms, box.width);
  const c = $('cursor');
  c.style.display = 'block';
  c.style.left = `${Math.min(Math.max(x, 0), 1) * 100}%`;
  $('cursorTime').textContent = timeText(ms) + (rec ? `  ${rec.name}${levelText(rec, ms)}` : '') + dayLogCursorText(ms);
  c.classList.toggle('right', x > 0.8);
}
function onTimelineLeave() { $('cursor').style.display = 'none'; }

function onTimeUpdate() {
  const a = $('player');
  const m = $('marker');
  if (!current) { m.style.display = 'none'; return; }
  const x = toX(current.startMs + a.currentTime * 1000);
  m.style.display = x >= 0 && x <= 1 ? 'block' : 'none';
  m.style.left = `${x * 100}%`;
  showClock();
}

// The service applies the player's rule (same prefix, next start within 3 s
// of the end) to the folder as it is now, the next day included: the day list
// may be older than the recording's end.
async function onEnded() {
  if (!current) return;
  const ch = $('channel').value;
  let reply;
  try { reply = await getJson(`/api/next/${ch}/${encodeURIComponent(current.name)}`); } catch (e) { return; }
  const next = reply.next;
  if (!next) return;
  if (next.date !== shownDay()) {
    setShownDay(next.date);
    await loadDay();
  }
  play(next, 0);
}

let dayRequest = 0; // the latest choice of channel and day; older replies are dropped

async function loadDay() {
  const ch = $('channel').value;
  const date = shownDay();
  $('date').classList.toggle('invalid', !date);
  if (!ch || !date) return;
  const mine = ++dayRequest;
  const reply = await getJson(`/api/days/${ch}/${date}`);
  if (mine !== dayRequest) return; // another day was chosen meanwhile
  utcOffsets = reply.utcOffsets || [];
  dayStart = reply.dayStartMs;
  dayLength = reply.dayEndMs - reply.dayStartMs;
  setShownDay(date);
  const changed = day.channel !== reply.channel || day.date !== reply.date;
  day = reply;
  dayLogDayLoaded(changed);
  setView(viewCenter());
  updateClipLink();
}

async function loadErrors() {
  const e = await getJson('/api/errors');
  $('errors').textContent = e.lines.join('\n');
}

function showLive(st) {
  const live = $('live');
  live.textContent = '';
  if (!st.recorder) {
    const d = document.createElement('div');
    d.className = 'off';
    d.textContent = text('noRecorder');
    live.appendChild(d);
    $('levelL').style.width = '0';
    $('levelR').style.width = '0';
    $('title').textContent = '';
    return;
  }
  for (const c of st.channels) {
    const d = document.createElement('div');
    const state = document.createElement('span');
    state.className = c.recording ? 'on' : 'off';
    state.textContent = `${c.channel}: ${c.recording ? text('recording') : text('notRecording')}`;
    d.appendChild(state);
    if (c.file) d.appendChild(document.createTextNode(`  ${c.file}`));
    if (c.lastError) {
      const e = document.createElement('span');
      e.className = 'err';
      e.textContent = `  ${c.lastError}`;
      d.appendChild(e);
    }
    live.appendChild(d);
  }
  $('levelL').style.width = `${Math.min(100, (st.levelL / 32767) * 100)}%`;
  $('levelR').style.width = `${Math.min(100, (st.levelR / 32767) * 100)}%`;
  $('title').textContent = st.title ? `${text('title')}: ${st.title}` : '';
}

function startLive() {
  // The first state is asked for until it comes (a busy service may refuse
  // or drop a request); the event stream brings every change after it.
  const ask = () => getJson('/api/status').then(showLive).catch(() => setTimeout(ask, 2000));
  ask();
  const ev = new EventSource(at('/events'));
  ev.onmessage = (m) => { try { showLive(JSON.parse(m.data)); } catch (e) { console.error(e); } };
}

// The stretch to download: start and end each a station date and time
// ("dd.MM.yyyy hh:mm:ss"; a time alone is on the day shown), so a clip may
// run across midnight. "Start here" and "End here" take the moment playing
// with its own date.
function playingMs() {
  return current ? current.startMs + $('player').currentTime * 1000 : null;
}
// A clip field -> "YYYY-MM-DDThh:mm:ss"; null when it is not a date and time.
function clipTime(input) {
  const v = input.value.trim();
  let m = /^(\S+)\s+(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(v);
  let date, h, mi, s;
  if (m) [date, h, mi, s] = [parseDay(m[1]), m[2], m[3], m[4]];
  else if ((m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(v))) [date, h, mi, s] = [shownDay(), m[1], m[2], m[3]];
  else return null;
  [h, mi, s] = [Number(h), Number(mi), Number(s || 0)];
  if (!date || h > 23 || mi > 59 || s > 59) return null;
  return `${date}T${pad(h)}:${pad(mi)}:${pad(s)}`;
}
function clipFieldText(iso) { return `${dayFieldText(iso.slice(0, 10))} ${iso.slice(11)}`; }
// The clip's request, or the reason there is none.
function clipRequest() {
  const from = clipTime($('clipFrom')), to = clipTime($('clipTo'));
  if (!from || !to) return { error: text('clipBadTime') };
  if (to === from) return { error: text('clipEmpty') };
  if (to < from) return { error: text('clipReversed') }; // same form: the texts sort as the times
  const q = new URLSearchParams({ channel: $('channel').value, from, to, format: $('clipFormat').value });
  return { url: at(`/api/clip?${q}`) };
}
function clipMessage(msg) {
  $('clipMessage').textContent = msg || '';
  $('clipMessage').hidden = !msg;
}
function updateClipLink() {
  const link = $('clipLink');
  const r = $('clipFrom').value && $('clipTo').value && $('clipFormat').value ? clipRequest() : { error: '' };
  if (r.url) link.href = r.url;
  else link.removeAttribute('href');
}
// Fields written by hand are shown with their date once understood.
function normalizeClipField(input) {
  const iso = clipTime(input);
  if (iso) input.value = clipFieldText(iso);
  input.classList.toggle('invalid', !!input.value.trim() && !iso);
}
// The download asks the service first (HEAD checks without making the clip):
// a refusal is said on the page, not saved as a file.
async function onClipDownload(ev) {
  ev.preventDefault();
  const r = clipRequest();
  if (r.error) { clipMessage(r.error); return; }
  clipMessage('');
  let check;
  try { check = await fetch(r.url, { method: 'HEAD', credentials: 'same-origin' }); } catch (e) { clipMessage(text('clipRefused').replace('%s', String(e))); return; }
  if (check.status === 401) { location.href = '/login'; return; }
  if (!check.ok) {
    // The refusal's reason: the same checks answer before any encoding starts.
    let reason = `${check.status}`;
    try {
      const again = await fetch(r.url, { credentials: 'same-origin' });
      if (again.ok) { again.body && again.body.cancel(); } else reason = (await again.text()).trim() || reason;
    } catch (e) { /* the status is the reason */ }
    clipMessage(text('clipRefused').replace('%s', reason));
    return;
  }
  const a = document.createElement('a');
  a.href = r.url;
  a.download = '';
  document.body.appendChild(a);
  a.click();
  a.remove();
}
async function loadFormats() {
  const f = await getJson('/api/formats');
  for (const x of f.formats) {
    const o = document.createElement('option');
    o.value = x.id;
    o.textContent = `${x.type} ${x.sampleRate} Hz ${x.bitRate} ${x.channels === 1 ? 'mono' : 'stereo'}`;
    $('clipFormat').appendChild(o);
  }
  const mp3 = f.formats.find((x) => x.extension === '.mp3' && x.sampleRate === 44100 && x.bitRate === 128);
  if (mp3) $('clipFormat').value = mp3.id;
}

function shiftDay(n) {
  const shown = shownDay();
  if (!shown) return;
  const [y, m, d] = shown.split('-').map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + n));
  setShownDay(`${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`);
  loadDay();
}

// The station bar: with more than one station, every station's name (a link
// to its page), whether its recorder runs and its active alarms, every 10 s.
// With one station nothing is shown. The list is the service's, not the
// station's (no BASE).
function startStationBar() {
  const bar = $('stations');
  if (!bar) return;
  const show = (list) => {
    bar.replaceChildren();
    if (!list || list.length < 2) { bar.hidden = true; return; }
    const here = BASE ? BASE.slice(3) : list[0].name;
    for (const s of list) {
      const st = s.status || {};
      const a = document.createElement('a');
      a.href = s.url;
      a.className = 'station' + (s.name === here ? ' current' : '') + (st.recorder ? ' running' : ' stopped');
      if (s.name === here) a.setAttribute('aria-current', 'page');
      const name = document.createElement('strong');
      name.textContent = s.name;
      const state = document.createElement('span');
      state.textContent = st.recorder ? text('recorderRunning') : text('noRecorder');
      const alarms = (st.alarms || []).length;
      const count = document.createElement('span');
      count.className = 'alarmCount' + (alarms ? ' active' : '');
      count.textContent = `${text('alarmCount')}: ${alarms}`;
      a.append(name, ' ', state, ' ', count);
      bar.appendChild(a);
    }
    bar.hidden = false;
  };
  const ask = () => {
    fetch('/api/stations', { credentials: 'same-origin', cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : null))
      .then((j) => show(j ? j.stations : null))
      .catch(() => {})
      .finally(() => setTimeout(ask, 10000));
  };
  ask();
}

async function loadTexts() {
  Object.assign(TEXTS, await getJson('/api/texts'));
  if (TEXTS.language) document.documentElement.lang = TEXTS.language;
  document.querySelectorAll('[data-text]').forEach((e) => {
    if (TEXTS[e.dataset.text]) e.textContent = TEXTS[e.dataset.text];
  });
  $('date').placeholder = text('dateFormat');
}

async function start() {
  drawHours();
  await loadTexts().catch(() => {});
  const chans = await getJson('/api/channels');
  for (const c of chans.channels) {
    const o = document.createElement('option');
    o.value = c.channel;
    o.textContent = `${c.channel}: ${c.caption}`;
    $('channel').appendChild(o);
  }
  const params = new URLSearchParams(location.search);
  const asked = params.get('date') && parseDay(params.get('date'));
  // A day typed while the page was loading is kept.
  const typed = parseDay($('date').value);
  setShownDay(asked || typed || isoDate(Date.now()));
  if (params.get('channel')) $('channel').value = params.get('channel');
  $('channel').addEventListener('change', loadDay);
  $('date').addEventListener('change', loadDay);
  $('prev').addEventListener('click', () => shiftDay(-1));
  $('next').addEventListener('click', () => shiftDay(1));
  $('zoom').addEventListener('change', () => setView(viewCenter()));
  $('panLeft').addEventListener('click', () => setView(viewFrom + viewSpan / 2 - viewSpan / 2));
  $('panRight').addEventListener('click', () => setView(viewFrom + viewSpan / 2 + viewSpan / 2));
  for (const id of ['timeline', 'levels', 'loudness']) {
    $(id).addEventListener('click', onTimelineClick);
    $(id).addEventListener('mousemove', onTimelineMove);
    $(id).addEventListener('mouseleave', onTimelineLeave);
  }
  $('player').addEventListener('timeupdate', onTimeUpdate);
  $('player').addEventListener('ended', onEnded);
  for (const [button, input] of [['setFrom', 'clipFrom'], ['setTo', 'clipTo']]) {
    $(button).addEventListener('click', () => {
      const ms = playingMs();
      if (ms !== null) $(input).value = `${dateText(ms)} ${timeText(ms)}`;
      normalizeClipField($(input));
      clipMessage('');
      updateClipLink();
    });
  }
  for (const id of ['clipFrom', 'clipTo']) $(id).addEventListener('change', () => { normalizeClipField($(id)); clipMessage(''); });
  for (const id of ['clipFrom', 'clipTo', 'clipFormat', 'channel', 'date']) $(id).addEventListener('change', updateClipLink);
  $('clipLink').addEventListener('click', onClipDownload);
  startDayLog();
  startStationBar();
  loadFormats().then(updateClipLink).catch(() => {});
  startLive();
  await loadDay();
  // Today is the station's: the browser's clock may be on another day.
  if (!asked && !typed && isoDate(Date.now()) !== shownDay()) {
    setShownDay(isoDate(Date.now()));
    await loadDay();
  }
  await loadErrors();
}

document.addEventListener('DOMContentLoaded', () => { start().catch((e) => console.error(e)); });
