// The Players page: what the stored name lists say about a range: the players with the
// most playtime, one player's sessions on a timeline, the peak, the newcomers, and the
// hours of the week when people play, as a heat map of the average players online.
import { t, duration, number } from './i18n.js';
import { players, player, playerDays, thresholds, serverInfo, findPlayers } from './api.js';
import { DAILY_ABOVE, timelineDays } from './player-days.js';
import { st } from './status-texts.js';
import { END_OF_TIME, formatDateTime } from './walltime.js';
import { $, show, element, applyTexts, onRangePicked, markRange, openFeed, showClockZone, visitor } from './page.js';

const DEFAULT_RANGE = 2592000;
// The heat map needs hour buckets, and a range read gives at most 2000 of them.
const HEAT_HOURS = 11 * 7 * 24;

// The page's one state: the range shown, its end (NaN until the newest sample is known; the
// page then stays on that window), and the player whose sessions are drawn.
const view = { range: DEFAULT_RANGE, end: NaN, selected: '' };

const feed = openFeed();

async function load() {
  markRange(view.range);
  if (Number.isNaN(view.end)) {
    const newest = await feed.earlier(END_OF_TIME);
    if (!newest.t.length) {
      $('players-note').textContent = await thresholds().then(
        ({ sampleInterval }) => t.noSamples(sampleInterval),
        (err) => t.loadFailed(err.message),
      );
      return;
    }
    view.end = newest.t[newest.t.length - 1] + 1;
  }
  const from = view.end - view.range;
  $('window-label').textContent = `${formatDateTime(from)} – ${formatDateTime(view.end)}`;
  $('players-note').textContent = t.loadingRange;
  try {
    const [report, { names }] = await Promise.all([players(from, view.end), visitor]);
    if (names) {
      drawReport(report);
      if (!view.selected && report.top.length) view.selected = report.top[0].name;
    } else {
      drawCounts(report);
    }
    await Promise.all([names ? drawPlayer(from) : null, drawHeatmap()]);
    $('players-note').textContent = '';
  } catch (err) {
    $('players-note').textContent = t.loadFailed(err.message);
  }
}

function drawCounts(report) {
  $('peak').textContent = report.peak ? `${report.peak.players} (${formatDateTime(report.peak.time)})` : '—';
  $('active').textContent = number(report.playersSeen, 0);
}

// Where the server shows no names, each place that would list them says so in one line, and
// the figures that come from the names alone stay empty.
function drawNamesHidden() {
  for (const el of document.querySelectorAll('.names-hidden')) show(el, true);
  for (const el of document.querySelectorAll('.names-shown')) show(el, false);
  $('newcomers').textContent = '—';
  $('player-heading').textContent = t.sessionsHeading;
}

function drawReport(report) {
  drawCounts(report);
  $('newcomers').textContent = number(report.newPlayers.length, 0);
  $('top').replaceChildren(
    ...report.top.map((p) => {
      const row = document.createElement('tr');
      const button = element('button', p.name, { type: 'button', className: 'link-button' });
      button.addEventListener('click', () => {
        view.selected = p.name;
        drawPlayer(view.end - view.range);
      });
      const name = document.createElement('td');
      name.append(button);
      row.append(name, element('td', duration(p.playtime)), element('td', number(p.sessions, 0)));
      return row;
    }),
  );
  if (!report.top.length) {
    const row = document.createElement('tr');
    row.append(element('td', t.nobodyInRange, { colSpan: 3 }));
    $('top').replaceChildren(row);
  }
  $('new-players').replaceChildren(
    ...report.newPlayers.map((p) => element('li', `${p.name} · ${formatDateTime(p.first)}`)),
  );
}

async function drawPlayer(from) {
  const timeline = $('timeline');
  if (!view.selected) {
    $('player-heading').textContent = t.sessionsOf('—');
    timeline.replaceChildren();
    return;
  }
  const p = await player(view.selected, from, view.end);
  $('player-heading').textContent = t.sessionsOf(view.selected);
  if (!p) {
    $('player-summary').textContent = t.nobodyInRange;
    timeline.replaceChildren();
    return;
  }
  $('player-summary').textContent = t.playerSummary(
    formatDateTime(p.firstSeen),
    formatDateTime(p.lastSeen),
    duration(p.playtime),
    p.sessionCount,
  );
  const span = view.end - from;
  timeline.setAttribute('aria-label', t.sessionsOf(view.selected));
  $('timeline-from').textContent = formatDateTime(from);
  $('timeline-to').textContent = formatDateTime(view.end);
  if (span > DAILY_ABOVE) return drawPlayerDays(from, span, p.sessionCount);
  timeline.replaceChildren(
    ...p.sessions.map((s) => {
      const start = Math.max(s.start, from),
        end = Math.min(Math.max(s.end, s.start + 1), view.end);
      return element('span', '', {
        className: 'session',
        title: `${formatDateTime(s.start)} – ${formatDateTime(s.end)}`,
        style: `left:${((start - from) / span) * 100}%;width:${Math.max(0.2, ((end - start) / span) * 100)}%`,
      });
    }),
  );
  const drawn = p.sessions.length;
  $('timeline-note').textContent = drawn < p.sessionCount ? st.sessionsShown(drawn, p.sessionCount) : '';
}

// A long range: one bar for each day played, as tall as the day's share played, from all the
// sessions of the range.
async function drawPlayerDays(from, span, sessionCount) {
  const days = timelineDays(await playerDays(view.selected, from, view.end), from, view.end);
  const played = days.filter((d) => d.sessions > 0);
  $('timeline').replaceChildren(
    ...played.map((d) => {
      const start = Math.max(d.day, from),
        end = Math.min(d.day + 86400, view.end);
      return element('span', '', {
        className: 'day',
        title: st.dayPlayed(formatDateTime(d.day).slice(0, 10), duration(d.playtime), d.sessions),
        style: `left:${((start - from) / span) * 100}%;width:${((end - start) / span) * 100}%;height:${Math.max(8, (d.playtime / 86400) * 100)}%`,
      });
    }),
  );
  $('timeline-note').textContent = st.daysShown(played.length, days.length, sessionCount);
}

// Hour of week: the average players online in each hour of each weekday, over the last weeks.
async function drawHeatmap() {
  const hours = Math.min(HEAT_HOURS, Math.ceil(view.range / 3600));
  const to = Math.floor(view.end / 3600) * 3600;
  const range = await feed.range(to - hours * 3600, to, Math.min(2000, hours));
  const sum = new Float64Array(168),
    count = new Float64Array(168);
  const { t: times, playersAvg } = range.cols;
  for (let i = 0; i < times.length; i++) {
    const d = new Date(times[i] * 1000);
    const slot = ((d.getUTCDay() + 6) % 7) * 24 + d.getUTCHours(); // Monday first
    sum[slot] += playersAvg[i];
    count[slot] += 1;
  }
  let most = 0;
  for (let i = 0; i < 168; i++) if (count[i]) most = Math.max(most, sum[i] / count[i]);
  $('heat-heading').textContent = t.peakHours(Math.round(hours / 168) || 1);
  const grid = [element('span', '', { className: 'corner' })];
  for (let h = 0; h < 24; h++) grid.push(element('span', h % 3 === 0 ? String(h) : '', { className: 'hour' }));
  t.weekdays.forEach((day, d) => {
    grid.push(element('span', day, { className: 'day' }));
    for (let h = 0; h < 24; h++) {
      const slot = d * 24 + h;
      const avg = count[slot] ? sum[slot] / count[slot] : NaN;
      grid.push(
        element('span', '', {
          className: 'slot',
          title: `${day} ${String(h).padStart(2, '0')}:00 · ${number(avg, 1)}`,
          style: `--level:${Number.isNaN(avg) || !most ? 0 : avg / most}`,
        }),
      );
    }
  });
  $('heatmap').replaceChildren(...grid);
  $('heat-legend-text').textContent = st.heatLegend(number(most, 1));
}

// The search box offers the names of the range that begin with what is typed, asked of the server
// once typing pauses; a name picked or typed whole shows that player's sessions.
const SEARCH_DELAY = 200;
let searchTimer = 0;

function onSearchInput(event) {
  const prefix = event.target.value;
  clearTimeout(searchTimer);
  if (!prefix || Number.isNaN(view.end)) return;
  searchTimer = setTimeout(async () => {
    let names = [];
    try {
      names = await findPlayers(prefix, view.end - view.range, view.end);
    } catch {
      /* no suggestions */
    }
    if (event.target.value !== prefix) return;
    $('player-names').replaceChildren(...names.map((name) => element('option', '', { value: name })));
    if (names.includes(prefix)) pick(prefix);
  }, SEARCH_DELAY);
}

function pick(name) {
  if (!name || name === view.selected) return;
  view.selected = name;
  drawPlayer(view.end - view.range);
}

function start() {
  applyTexts(st);
  $('player-search').placeholder = st.searchPlayer;
  $('player-search').addEventListener('input', onSearchInput);
  $('player-search').addEventListener('change', (event) => pick(event.target.value));
  onRangePicked((seconds) => {
    view.range = seconds;
    load();
  });
  visitor.then(({ names }) => {
    if (!names) drawNamesHidden();
  });
  feed.addEventListener('status', () => {
    if (feed.open) load();
  });
  thresholds().then(showClockZone, () => {
    /* the footer keeps its general note */
  });
  serverInfo().then(
    ({ name }) => {
      if (name) document.title = st.playersTitleOf(name);
    },
    () => {
      /* the title stays the page's own */
    },
  );
}

start();
