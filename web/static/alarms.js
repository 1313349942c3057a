// The live view's alarms: the recorder's active alarms and the last cleared
// ones, and the off-site copies' backlog, beside the live state. The state
// is asked for every few seconds (/api/status); every text from the service
// goes in as text, never as markup.
'use strict';

(() => {
  const EVERY_MS = 3000;
  const ALARM_TEXTS = {
    activeAlarms: 'Active alarms', clearedAlarms: 'Cleared alarms', noAlarms: 'No active alarm.',
    input: 'input', channel: 'channel', archive: 'Off-site copies',
    archiveBacklog: '%f recording(s) waiting (%b), the oldest from %o', archiveUpToDate: 'up to date',
    archiveFailures: '%d failed attempt(s)', archiveError: 'Last error: %s',
  };
  const say = (key) => ALARM_TEXTS[key] || key;
  let clearedOpen = false; // the cleared list stays open across the refreshes

  function el(tag, className, content) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  // "2026-12-13T11:40:00+01:00" -> "13.12.2026 11:40:00", the station's own
  // clock as the journal wrote it; the text as it is when it is not that.
  function when(iso) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}:\d{2}:\d{2})/.exec(iso || '');
    return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}` : (iso || '?');
  }
  // The time of the clear alone when it is on the day of the raise.
  function range(raised, cleared) {
    const a = when(raised), b = when(cleared);
    return a.slice(0, 10) === b.slice(0, 10) ? `${a} – ${b.slice(11)}` : `${a} – ${b}`;
  }
  function where(channel) { return channel === 0 ? say('input') : `${say('channel')} ${channel}`; }
  function bytes(n) {
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let u = 0;
    while (n >= 1000 && u < units.length - 1) { n /= 1000; ++u; }
    return `${u ? n.toFixed(1) : n} ${units[u]}`;
  }

  function box() {
    let b = document.getElementById('alarms');
    if (!b) {
      const live = document.getElementById('live');
      if (!live) return null;
      b = el('div', 'alarms');
      b.id = 'alarms';
      // At the end of the live section, after the levels and the title.
      (live.parentElement || live).appendChild(b);
    }
    return b;
  }

  function alarmLine(a, active) {
    const d = el('div', active ? 'alarm active' : 'alarm cleared');
    if (active) {
      d.style.color = '#fff';
      d.style.background = '#b00020';
      d.style.padding = '2px 6px';
      d.style.margin = '2px 0';
    }
    d.appendChild(el('span', 'when', active ? `${when(a.since)}  ` : `${range(a.raised, a.cleared)}  `));
    d.appendChild(el('b', 'kind', a.kind));
    d.appendChild(el('span', 'where', ` (${where(a.channel)})  `));
    d.appendChild(el('span', 'text', a.text || ''));
    return d;
  }

  function archiveLine(a) {
    const d = el('div', 'archive');
    d.appendChild(el('b', '', `${say('archive')}: `));
    const backlog = a.files > 0
      ? say('archiveBacklog').replace('%f', a.files).replace('%b', bytes(a.bytes)).replace('%o', when(a.oldest))
      : say('archiveUpToDate');
    d.appendChild(el('span', '', backlog));
    if (a.failures > 0) d.appendChild(el('span', '', `; ${say('archiveFailures').replace('%d', a.failures)}`));
    if (a.lastError) {
      const e = el('div', 'err', say('archiveError').replace('%s', a.lastError));
      e.style.color = '#b00020';
      d.appendChild(e);
    }
    return d;
  }

  function show(st) {
    const b = box();
    if (!b) return;
    b.textContent = '';
    const active = st.alarms || [];
    b.appendChild(el('h3', '', say('activeAlarms')));
    if (!active.length) b.appendChild(el('div', 'none', say('noAlarms')));
    for (const a of active) b.appendChild(alarmLine(a, true));
    if (st.archive) b.appendChild(archiveLine(st.archive));
    const cleared = st.cleared || [];
    if (cleared.length) {
      const details = el('details', 'clearedList');
      details.open = clearedOpen;
      details.addEventListener('toggle', () => { clearedOpen = details.open; });
      details.appendChild(el('summary', '', `${say('clearedAlarms')} (${cleared.length})`));
      for (const a of cleared) details.appendChild(alarmLine(a, false));
      b.appendChild(details);
    }
  }

  function ask() {
    // The station's own state (the page's /s/<name>/ prefix, when it has one).
    const m = /^\/s\/([A-Za-z0-9._-]{1,64})\//.exec(location.pathname);
    fetch(`${m ? `/s/${m[1]}` : ''}/api/status`, { credentials: 'same-origin', cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : null))
      .then((st) => { if (st) show(st); })
      .catch(() => {})
      .finally(() => setTimeout(ask, EVERY_MS));
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ask);
  else ask();
})();
