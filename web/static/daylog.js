// The day view's share of the recorder's day log: the titles aired as ticks
// on the time line (hover names them, a click plays from there), the
// short-term loudness curve under the level overview with the station's
// target, the title search across days (a hit plays on click) and the day's
// loudness report (hourly bars, the table, the CSV).
// Uses the day view's state and helpers of app.js (day, dayStart, toX, play, ...).
'use strict';

Object.assign(TEXTS, {
  noLog: 'No day log for this day.', searchEmpty: 'Write a text to search for.', noHits: 'Nothing found.',
  hitsTruncated: 'Only the first %d hits are shown.', notRecorded: 'not recorded', report: 'Day report',
  reportOf: 'Loudness report of %s', csv: 'CSV', hour: 'Hour', lufs: 'LUFS', lra: 'LRA (LU)',
  truePeak: 'Peak (dBTP)', silentS: 'Silent (s)', titles: 'Titles', dayTotal: 'day', target: 'target',
  badDates: 'Write the dates as dd.MM.yyyy (or leave them empty).',
});

let dayLog = { titles: [], loudness: [], alarms: [], target: -23 };
let dayLogRequest = 0;

async function loadDayLog() {
  const ch = $('channel').value;
  const date = shownDay();
  if (!ch || !date) return;
  const mine = ++dayLogRequest;
  let reply;
  try { reply = await getJson(`/api/daylog/${ch}/${date}`); } catch (e) { reply = { titles: [], loudness: [], alarms: [], target: dayLog.target }; }
  if (mine !== dayLogRequest) return;
  dayLog = reply;
  drawDayLog();
}

function drawDayLog() {
  drawAlarms();
  drawTitles();
  drawLoudness();
}

// The day's alarms as bands along the foot of the time line (silences red,
// the others amber), from their raise to their clear (to the day's edge, or
// to now, when one side is not in the day's log).
function drawAlarms() {
  const t = $('timeline');
  t.querySelectorAll('.alm').forEach((e) => e.remove());
  for (const a of dayLog.alarms || []) {
    const from = a.from ?? dayStart;
    const to = a.to ?? Math.min(Date.now(), dayStart + dayLength);
    const x0 = Math.max(toX(from), 0), x1 = Math.min(toX(to), 1);
    if (x1 <= 0 || x0 >= 1 || x1 < x0) continue;
    const band = document.createElement('div');
    band.className = a.kind === 'silence' || a.kind === 'one-side-silent' ? 'alm silent' : 'alm';
    band.style.left = `${x0 * 100}%`;
    band.style.width = `max(2px, ${(x1 - x0) * 100}%)`;
    band.title = `${timeText(from)} - ${a.to === null ? '' : timeText(to)}  ${a.kind}: ${a.text}`;
    t.appendChild(band);
  }
}

// A tick per title on the time line; a label beside it where there is room.
const LABEL_PX = 90;
function drawTitles() {
  const t = $('timeline');
  t.querySelectorAll('.ttl').forEach((e) => e.remove());
  const width = Math.max(t.clientWidth, 1);
  let lastLabel = -Infinity;
  for (const title of dayLog.titles) {
    const x = toX(title.ms);
    if (x < 0 || x > 1) continue;
    const tick = document.createElement('div');
    tick.className = 'ttl';
    tick.style.left = `${x * 100}%`;
    tick.title = `${timeText(title.ms)}  ${title.text}`;
    tick.dataset.ms = title.ms;
    if ((x * width) - lastLabel >= LABEL_PX) {
      const label = document.createElement('span');
      label.textContent = title.text;
      tick.appendChild(label);
      lastLabel = x * width;
    }
    tick.addEventListener('click', (ev) => {
      ev.stopPropagation();
      playAt(title.ms);
    });
    t.appendChild(tick);
  }
}

// Plays the day shown from a moment (the recording that holds it).
function playAt(ms) {
  const rec = recordingAt(ms);
  if (rec) play(rec, Math.max(ms - rec.startMs, 0));
}

// The loudness curve: each minute's short-term mean (line) and maximum
// (shade), from LUFS_FLOOR to 0 LUFS, with the target as a dashed line.
const LUFS_FLOOR = -50;
function lufsY(lufs, h) { return h - ((Math.max(lufs, LUFS_FLOOR) - LUFS_FLOOR) / -LUFS_FLOOR) * h; }
function drawLoudness() {
  const c = $('loudness');
  const g = c.getContext('2d');
  const h = c.height;
  g.clearRect(0, 0, c.width, h);
  g.font = '10px sans-serif';
  g.textBaseline = 'middle';
  for (const l of [-10, -20, -30, -40]) {
    const y = Math.round(lufsY(l, h));
    g.fillStyle = '#444';
    g.fillRect(0, y, c.width, 1);
    g.fillStyle = '#aaa';
    g.fillText(`${l}`, 2, y);
  }
  const step = 60000;
  const w = Math.max(1, (step / viewSpan) * c.width);
  let prev = null;
  g.strokeStyle = '#6cf';
  g.lineWidth = 1.5;
  g.beginPath();
  for (const m of dayLog.loudness) {
    const x = toX(m.ms) * c.width;
    if (x + w < 0 || x > c.width) { prev = null; continue; }
    if (m.shortTermMax !== null) {
      g.fillStyle = 'rgba(102, 204, 255, 0.25)';
      const top = lufsY(m.shortTermMax, h);
      g.fillRect(x, top, w, h - top);
    }
    if (m.shortTerm === null) { prev = null; continue; }
    const y = lufsY(m.shortTerm, h);
    if (prev && m.ms - prev <= 2 * step) g.lineTo(x + w / 2, y);
    else g.moveTo(x + w / 2, y);
    prev = m.ms;
  }
  g.stroke();
  const ty = Math.round(lufsY(dayLog.target, h));
  g.strokeStyle = '#e0453a';
  g.setLineDash([6, 4]);
  g.beginPath();
  g.moveTo(0, ty + 0.5);
  g.lineTo(c.width, ty + 0.5);
  g.stroke();
  g.setLineDash([]);
  g.fillStyle = '#e0453a';
  g.textAlign = 'right';
  g.fillText(`${text('target')} ${dayLog.target} LUFS`, c.width - 4, ty - 7);
  g.textAlign = 'left';
}

// Under the mouse: the minute's short-term loudness and the title aired last.
function dayLogCursorText(ms) {
  let out = '';
  const m = dayLog.loudness.find((x) => ms >= x.ms && ms < x.ms + 60000);
  if (m && m.shortTerm !== null) out += `  ${m.shortTerm} LUFS`;
  let last = null;
  for (const t of dayLog.titles) if (t.ms <= ms) last = t;
  if (last) out += `  ♪ ${last.text}`;
  return out;
}

// ---- Search ----

async function onSearch(ev) {
  ev.preventDefault();
  const list = $('hits');
  list.textContent = '';
  searchMessage('');
  const q = $('searchText').value;
  if (!q.trim()) { searchMessage(text('searchEmpty')); return; }
  const from = $('searchFrom').value.trim(), to = $('searchTo').value.trim();
  const fromIso = from ? parseDay(from) : '', toIso = to ? parseDay(to) : '';
  $('searchFrom').classList.toggle('invalid', fromIso === null);
  $('searchTo').classList.toggle('invalid', toIso === null);
  if (fromIso === null || toIso === null) { searchMessage(text('badDates')); return; }
  let url = `/api/find?channel=${encodeURIComponent($('channel').value)}&q=${encodeURIComponent(q)}`;
  if (fromIso) url += `&from=${fromIso}`;
  if (toIso) url += `&to=${toIso}`;
  const r = await fetch(at(url), { credentials: 'same-origin' });
  if (r.status === 401) { location.href = '/login'; return; }
  if (!r.ok) { searchMessage((await r.text()).trim()); return; }
  const reply = await r.json();
  if (!reply.hits.length) searchMessage(text('noHits'));
  else if (reply.truncated) searchMessage(text('hitsTruncated').replace('%d', reply.hits.length));
  for (const hit of reply.hits) {
    const li = document.createElement('li');
    const when = document.createElement('span');
    when.className = 'when';
    when.textContent = `${dayFieldText(hit.date)} ${hit.time}`;
    const what = document.createElement('span');
    what.textContent = hit.title;
    li.append(when, what);
    if (hit.recording) {
      li.title = `${hit.recording.name}  +${Math.round(hit.offsetMs / 1000)} s`;
      li.tabIndex = 0;
      li.addEventListener('click', () => playHit(hit));
      li.addEventListener('keydown', (e) => { if (e.key === 'Enter') playHit(hit); });
    } else {
      li.className = 'none';
      li.title = text('notRecorded');
    }
    list.appendChild(li);
  }
}
function searchMessage(msg) {
  $('searchMessage').textContent = msg || '';
  $('searchMessage').hidden = !msg;
}
// Shows the hit's day and plays its recording from the title's moment.
async function playHit(hit) {
  if (hit.date !== shownDay()) {
    setShownDay(hit.date);
    await loadDay();
  }
  play(hit.recording, hit.offsetMs);
}

// ---- The day's report ----

async function loadReport() {
  const ch = $('channel').value;
  const date = shownDay();
  const box = $('report');
  box.hidden = false;
  $('reportTitle').textContent = text('reportOf').replace('%s', date ? dayFieldText(date) : '');
  $('reportTable').textContent = '';
  const g = $('reportChart').getContext('2d');
  g.clearRect(0, 0, $('reportChart').width, $('reportChart').height);
  if (!ch || !date) return;
  $('reportCsv').href = at(`/api/report/${ch}/${date}.csv`);
  const r = await fetch(at(`/api/report/${ch}/${date}`), { credentials: 'same-origin' });
  if (r.status === 401) { location.href = '/login'; return; }
  $('reportMessage').hidden = r.ok;
  $('reportCsv').hidden = !r.ok;
  if (!r.ok) { $('reportMessage').textContent = r.status === 404 ? text('noLog') : (await r.text()).trim(); return; }
  const rep = await r.json();
  drawReportChart(rep);
  fillReportTable(rep);
}

function drawReportChart(rep) {
  const c = $('reportChart');
  const g = c.getContext('2d');
  const left = 34, bottom = 16, h = c.height - bottom, w = (c.width - left) / 24;
  g.clearRect(0, 0, c.width, c.height);
  g.font = '11px sans-serif';
  g.textBaseline = 'middle';
  const y = (l) => lufsY(l, h);
  for (const l of [-10, -20, -30, -40]) {
    g.fillStyle = '#ddd';
    g.fillRect(left, Math.round(y(l)), c.width - left, 1);
    g.fillStyle = '#555';
    g.fillText(`${l}`, 4, y(l));
  }
  g.textAlign = 'center';
  for (let hour = 0; hour < 24; hour += 3) g.fillText(`${pad(hour)}`, left + (hour + 0.5) * w, h + 8);
  for (const row of rep.hours) {
    const hour = Number(row.hour.slice(0, 2));
    if (row.lufs === null) continue;
    const top = y(row.lufs);
    g.fillStyle = row.lufs > rep.target + 1 ? '#e8a33d' : '#4a90d9';
    g.fillRect(left + hour * w + 2, top, w - 4, h - top);
  }
  g.strokeStyle = '#e0453a';
  g.setLineDash([6, 4]);
  g.beginPath();
  g.moveTo(left, Math.round(y(rep.target)) + 0.5);
  g.lineTo(c.width, Math.round(y(rep.target)) + 0.5);
  g.stroke();
  g.setLineDash([]);
  g.textAlign = 'right';
  g.fillStyle = '#e0453a';
  g.fillText(`${text('target')} ${rep.target} LUFS`, c.width - 4, y(rep.target) - 8);
  g.textAlign = 'left';
}

function fillReportTable(rep) {
  const t = $('reportTable');
  t.textContent = '';
  const head = t.createTHead().insertRow();
  for (const k of ['hour', 'lufs', 'lra', 'truePeak', 'silentS', 'titles']) {
    const th = document.createElement('th');
    th.textContent = text(k);
    head.appendChild(th);
  }
  const body = t.createTBody();
  const cell = (v) => (v === null ? '–' : Number(v).toFixed(1));
  for (const row of [...rep.hours, { ...rep.day, hour: text('dayTotal') }]) {
    const tr = body.insertRow();
    for (const v of [row.hour, cell(row.lufs), cell(row.lra), cell(row.truePeak), cell(row.silent), String(row.titles)])
      tr.insertCell().textContent = v;
    if (row.lufs !== null && row.lufs > rep.target + 1) tr.className = 'loud';
  }
  t.tBodies[0].lastChild.classList.add('total');
}

function startDayLog() {
  $('search').addEventListener('submit', (ev) => { onSearch(ev).catch((e) => searchMessage(String(e))); });
  $('showReport').addEventListener('click', () => { loadReport().catch((e) => console.error(e)); });
  $('hideReport').addEventListener('click', () => { $('report').hidden = true; });
}

// The day list has come (again): the day's log, and its report while that
// is open; another day's titles are not shown meanwhile.
function dayLogDayLoaded(changed) {
  if (changed) dayLog = { titles: [], loudness: [], target: dayLog.target };
  loadDayLog().catch((e) => console.error(e));
  if (!$('report').hidden) loadReport().catch((e) => console.error(e));
}
