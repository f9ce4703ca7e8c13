// The dashboard: the server's description, the live card, and the history charts with
// their range, panning and figures. The charts come from the feed's range read (a bounded
// number of buckets, whatever the range); the live card from the newest samples, which
// the page keeps up to date; the description and player names from the JSON API.
import { t, duration, number } from './i18n.js';
import { SampleStore } from './samples.js';
import { rangeStats, chartSeries, bucketAt, lastOnlineEnd, emptyRange, shadedSeconds, hasTpsSource } from './ranges.js';
import { Charts } from './charts.js';
import { serverInfo, playerNames, playersAt, websiteUrl, firstSampleTime, thresholds } from './api.js';
import { END_OF_TIME, formatDateTime, clockOffset, hostNow } from './walltime.js';
import { $, show, element, applyTexts, onRangePicked, markRange, openFeed, showClockZone, visitor } from './page.js';
import { st } from './status-texts.js';
import { IncidentList } from './incidents.js';
import { UptimeStrip } from './uptime-strip.js';

const DEFAULT_RANGE = 86400;
const MAX_POINTS = 2000;
const HOVER_DELAY = 200;
// How far back the start of an outage is looked for.
const OUTAGE_SEARCH = 7 * 86400;
// A failed read of the thresholds is tried again after 1 s, doubling up to 30 s, as the
// feed retries its connection.
const FACTS_RETRY_FIRST = 1000;
const FACTS_RETRY_MAX = 30_000;
// A sample further ahead of the host's clock than this (a clock set back, a file restored from
// another host) does not stand for the present: the live card, the window's end and the polls
// follow the clock.
const AHEAD_OF_CLOCK = 60;
// While no new sample comes, a poll now and then asks from further back: an hour, then a day,
// less often each time once it is a day.
const PROBE_FIRST = 3600;
const PROBE_LAST = 86400;
// The TPS below which the server reads as lagging while the low-TPS alert is off.
const LAG_TPS = 15;
// How often the 90-day strip is read again.
const STRIP_REFRESH = 300_000;

const feed = openFeed();

// The page's state: everything the load/poll/render cycle reads and changes.
//
// The history is in one of four phases (state.phase):
//   'unasked'  the feed has not yet said whether any history is stored (or the thresholds,
//              which give the sample interval, are not read yet): only the connection shows;
//   'empty'    none is stored: the empty note shows, and each poll asks again;
//   'reading'  a range read for the view's window is out: the figures say "loading…";
//   'shown'    the last read's buckets are drawn; `shown` says for which window, which the
//              view may since have left (its figures are partial until the next read).
// unasked → empty when the first answer has no samples, → reading when it has some;
// empty → reading when a poll finds samples; reading → shown when the read answers or fails;
// shown → reading when the view changes or a followed window has moved on by a bucket.
const state = {
  phase: 'unasked',
  // { sampleInterval, lowTps } from the API; null until read.
  facts: null,
  store: new SampleStore(),
  // end: the right edge of the charts in wall seconds, or null to follow the newest sample.
  view: { range: DEFAULT_RANGE, end: null },
  // The buckets drawn, and the window they were read for; the stretches the charts shade as
  // unmonitored.
  shown: { range: emptyRange(), from: NaN, to: NaN },
  missing: [],
  // The time of the oldest stored sample, once known (NaN: none stored, or not yet asked).
  firstSample: NaN,
  // The host's zone offset from UTC in seconds, once a fresh sample has shown it.
  hostOffset: null,
  // When (browser ms) the polls last brought a sample stored since, and how far back (seconds)
  // and after how long (ms) the next poll that looks further back goes; the time the polls ask
  // after while what such a poll found waits to be confirmed (null: the live sample's).
  lastArrival: 0,
  probe: { back: PROBE_FIRST, wait: 0 },
  pollAfter: null,
  // One loader at a time, so replies never overlap; a view change while it runs makes it go
  // round again with the new view.
  loader: null,
  reloadWanted: false,
  polling: false,
  // The animation frame a draw is waiting for, or 0.
  frame: 0,
  charts: null,
  serverName: '',
  // What the tab's icon shows: serverState() of the live card's sample.
  tabState: '',
  // The live sample whose player names are being read, and the sample the live card shows (null:
  // none yet): the card moves on to a sample once its names are read, so that its figures and
  // its names always come from one sample.
  namesFor: NaN,
  cardRow: null,
  // The MSPT of the card's sample (NaN: none), and whether the history shown has MSPT at all:
  // only then is the card's sample asked for it.
  cardMspt: NaN,
  hasMspt: false,
  // When the current outage began (undefined: not offline, or not known yet), and for which
  // newest sample it was looked for.
  outage: { since: undefined, for: NaN },
  // The bucket start whose names hovering asks for, and the timer that delays the question.
  hover: { at: NaN, timer: 0 },
};

// ---- header, tab title and icon ----

async function loadServerInfo() {
  let info;
  try {
    info = await serverInfo();
  } catch (err) {
    $('server-name').textContent = t.unnamed;
    $('info-error').textContent = t.infoFailed(err.message);
    show($('info-error'), true);
    return;
  }
  state.serverName = info.name;
  $('server-name').textContent = info.name || t.unnamed;
  drawTab();
  $('server-description').textContent = info.description;
  show($('server-description'), Boolean(info.description));
  $('server-address').textContent = info.address;
  show($('address-row'), Boolean(info.address));
  const href = info.website ? websiteUrl(info.website) : null;
  $('server-website').href = href ?? '';
  $('server-website').textContent = info.website;
  show($('server-website'), Boolean(href));
  $('server-website-text').textContent = info.website;
  show($('server-website-text'), Boolean(info.website && !href));
}

// The tab says whether the server is up: in its title and as a dot on the icon.
const ICON =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="7" fill="#1769aa"/><path d="M5 21l6-7 5 4 5-9 6 6" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>';
const DOT = { online: '#1b7f3b', lagging: '#a15c00', offline: '#c0262d' };

// The server's state by a sample: 'online', 'lagging' (its TPS below the low-TPS threshold, or
// below 15 while that alert is off), 'offline', or 'none' without a sample.
function serverState(row) {
  if (!row) return 'none';
  if (!row.online) return 'offline';
  return row.tps < (state.facts?.lowTps ?? LAG_TPS) ? 'lagging' : 'online';
}

const STATE_TEXT = { online: () => t.online, lagging: () => st.lagging, offline: () => t.offline };

function drawTab() {
  const up = serverState(state.cardRow);
  const name = state.serverName || t.title;
  document.title = up === 'none' ? name : `${name} · ${STATE_TEXT[up]()}`;
  if (up === state.tabState) return;
  state.tabState = up;
  const dot = DOT[up] ? `<circle cx="25" cy="25" r="7" fill="${DOT[up]}" stroke="#fff" stroke-width="2"/>` : '';
  document.querySelector('link[rel="icon"]').href = `data:image/svg+xml,${encodeURIComponent(`${ICON}${dot}</svg>`)}`;
}

// The clipboard API exists only on https and localhost pages; a dashboard reached over
// plain http elsewhere falls back to selecting the text for the operator.
async function copyAddress() {
  const button = $('copy-address');
  const text = $('server-address').textContent;
  let done = false;
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      done = true;
    }
  } catch {
    /* fall through to the selection */
  }
  if (!done) {
    const range = document.createRange();
    range.selectNodeContents($('server-address'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    done = document.execCommand?.('copy') ?? false;
  }
  button.textContent = done ? t.copied : t.copyFailed;
  setTimeout(() => {
    button.textContent = t.copy;
  }, 2000);
}

// ---- the window ----

// The live sample: the newest one not too far ahead of the host's clock (the newest of all
// while the clock is not known). Samples ahead of it are held and drawn, but do not stand for now.
function liveIndex() {
  const { store } = state;
  if (state.hostOffset === null) return store.length - 1;
  return Math.max(0, store.lastAtOrBefore(hostNow(state.hostOffset) + AHEAD_OF_CLOCK));
}

function liveRow() {
  return state.store.row(liveIndex());
}

function liveTime() {
  return state.store.length ? liveRow().t : NaN;
}

function latestEnd() {
  const now = state.hostOffset === null ? -Infinity : hostNow(state.hostOffset);
  return Math.max(liveTime(), now);
}

// The window shown. One that reaches back past the first sample starts at it, so a fresh
// install's few samples fill the chart instead of its last pixel.
function windowBounds() {
  const { view, firstSample } = state;
  const end = view.end ?? latestEnd();
  const from = end - view.range;
  return [
    Number.isFinite(firstSample) && view.end === null ? Math.max(from, Math.min(firstSample, end - 60)) : from,
    end,
  ];
}

// `freshWall`: a sample just stored, the newest held at the first load and then each one the
// polls bring that the page did not hold.
function learnOffset(freshWall) {
  state.hostOffset = clockOffset(freshWall, Date.now() / 1000);
  state.lastArrival = Date.now();
  state.probe = { back: PROBE_FIRST, wait: 3000 * state.facts.sampleInterval };
}

function showHistoryNote(text) {
  $('history-note').textContent = text;
}

function points() {
  const width = $('chart-tps').clientWidth || 600;
  return Math.max(60, Math.min(MAX_POINTS, Math.round(width)));
}

// ---- loading ----

// The thresholds give the sample interval that every reading of the history needs, so the
// cycle waits for them.
async function readFacts() {
  for (let wait = FACTS_RETRY_FIRST; ; wait = Math.min(2 * wait, FACTS_RETRY_MAX)) {
    try {
      return await thresholds();
    } catch (err) {
      showHistoryNote(t.loadFailed(err.message));
      await new Promise((resume) => {
        setTimeout(resume, wait);
      });
    }
  }
}

// Without the thresholds nothing can be read yet: the wish is kept, and startCycle() acts on
// it once they come.
function loadHistory() {
  state.reloadWanted = true;
  if (state.loader || !state.facts) return;
  state.loader = (async () => {
    try {
      while (state.reloadWanted && feed.open) {
        state.reloadWanted = false;
        await loadOnce();
      }
      const [from] = windowBounds();
      showHistoryNote(Number.isFinite(state.firstSample) && from <= state.firstSample ? t.historyStart : '');
    } catch (err) {
      showHistoryNote(t.loadFailed(t.reasons[err.reason] ?? err.message));
    } finally {
      if (state.phase === 'reading') state.phase = 'shown';
      state.loader = null;
      render();
    }
  })();
}

async function loadOnce() {
  const { store } = state;
  if (!store.length) {
    store.mergeEarlier(END_OF_TIME, await feed.earlier(END_OF_TIME));
    if (!store.length) {
      state.phase = 'empty';
      render();
      return;
    }
    learnOffset(store.newest);
    changed({ names: true });
    loadStrip();
  }
  if (Number.isNaN(state.firstSample)) state.firstSample = await firstSampleTime();
  const [from, to] = windowBounds();
  state.phase = 'reading';
  render();
  const range = await feed.range(Math.floor(from), Math.ceil(to) + 1, points());
  const { sampleInterval } = state.facts;
  state.shown = { range, from, to };
  const known = [
    Number.isFinite(state.firstSample) ? Math.max(from, state.firstSample) : from,
    Math.min(to, liveTime() + sampleInterval),
  ];
  const series = chartSeries(range, sampleInterval, known);
  state.missing = series.missing;
  state.hasMspt = series.hasMspt;
  state.charts?.setData(series);
  drawTpsSource(range);
  state.phase = 'shown';
  render();
  incidentList.show(Math.floor(from), Math.ceil(to) + 1);
}

// A window in which the server answered but never with a TPS reading (a server kind without a
// TPS command) has no TPS chart and no threshold line, and says why.
function drawTpsSource(range) {
  const withTps = hasTpsSource(range);
  show($('tps-title'), withTps);
  show($('chart-tps'), withTps);
  show($('tps-note'), !withTps);
  state.charts?.setThreshold(withTps ? state.facts.lowTps : null);
}

async function poll() {
  const { store } = state;
  if (!feed.open || state.polling) return;
  if (!store.length) {
    loadHistory();
    return;
  }
  state.polling = true;
  try {
    // Nothing new for a while: either nothing is stored, or the sample asked after lies ahead
    // of the host's clock (the page learned its clock from it). Then this poll looks further
    // back, so that the samples stored meanwhile, before it, are found.
    const { probe } = state;
    const probing = Date.now() - state.lastArrival > probe.wait;
    const after = probing ? liveTime() - probe.back : (state.pollAfter ?? liveTime());
    if (probing) {
      state.lastArrival = Date.now();
      if (probe.back === PROBE_LAST) probe.wait *= 2;
      probe.back = PROBE_LAST;
    }
    const oldest = store.oldest;
    const held = new Set(store.cols.t.subarray(store.lastAtOrBefore(after) + 1));
    const page = await feed.later(after);
    const newest = page.t.findLast((time) => !held.has(time));
    if (newest === undefined) return;
    store.mergeLater(after, page);
    if (after < oldest) {
      // Older than what the page held: no sign of being fresh until samples come after it.
      state.pollAfter = newest;
      return;
    }
    // The page held every sample after `after`: the new ones were stored since.
    state.pollAfter = null;
    learnOffset(newest);
    changed({ names: true });
    // A followed window is read again once the clock has moved on by one of its buckets: at
    // every sample for the short ranges, every few hours for a year.
    const { shown } = state;
    const step = Math.max(shown.range.width, state.facts.sampleInterval);
    if (state.view.end === null && latestEnd() - shown.to >= step) loadHistory();
  } catch {
    /* the connection status shows what went wrong; the next poll retries */
  } finally {
    state.polling = false;
  }
}

// ---- rendering ----

function changed({ names = false } = {}) {
  if (names) {
    refreshNames();
    refreshOutage();
  }
  render();
}

function render() {
  if (!state.frame) state.frame = requestAnimationFrame(draw);
}

function draw() {
  state.frame = 0;
  const [from, to] = windowBounds();
  if (state.charts && Number.isFinite(to)) state.charts.setWindow(from, to);
  drawWindow(from, to);
  drawLive();
  drawTab();
}

function drawWindow(from, to) {
  const { shown, view, store, firstSample } = state;
  const known = Number.isFinite(to); // not before the first sample is known
  $('window-label').textContent = known ? `${formatDateTime(from)} – ${formatDateTime(to)}` : '';
  // Before the thresholds are read nothing is stored, so no bucket needs the interval.
  const sampleInterval = state.facts?.sampleInterval ?? NaN;
  const s = rangeStats(shown.range, sampleInterval, from, Math.min(to, latestEnd()));
  // Figures of another window than the one read are partial until its buckets come; a window
  // that follows the clock moves on a little between two reads.
  const slack = Math.max(shown.range.width, 3 * sampleInterval);
  const partial =
    state.phase === 'reading' || !(Math.abs(shown.from - from) <= slack && Math.abs(shown.to - to) <= slack);
  $('window-count').textContent = known ? `· ${t.samples(s.count)}${partial ? ` · ${t.partial}` : ''}` : '';
  document.querySelector('.stats').classList.toggle('partial', partial);
  $('stat-uptime').textContent = Number.isNaN(s.uptime) ? '—' : `${number(s.uptime * 100, 1)} %`;
  // Every stretch the charts shade as unmonitored counts, however short.
  const shaded = shadedSeconds(state.missing, from, to);
  $('stat-unmonitored').textContent = Number.isNaN(s.uptime) ? '—' : shaded > 0 ? duration(shaded) : t.none;
  $('stat-avg').textContent = number(s.avgTps, 2);
  $('stat-min').textContent = number(s.minTps, 2);
  $('stat-peak').textContent = number(s.peakPlayers, 0);
  markRange(view.range);
  $('later').disabled = view.end === null;
  $('now').disabled = view.end === null;
  $('earlier').disabled = !store.length || (Number.isFinite(firstSample) && from <= firstSample);
}

function health(tps) {
  return tps >= 18 ? 'good' : tps >= 15 ? 'fair' : 'poor';
}

function drawLive() {
  const { store } = state;
  const empty = !store.length;
  show($('empty-note'), empty && state.phase === 'empty');
  if (state.phase === 'empty') $('empty-note').textContent = t.noSamples(state.facts.sampleInterval);
  const badge = $('live-badge');
  if (empty) {
    badge.dataset.state = 'none';
    badge.textContent = t.noData;
    show($('live-since'), false);
    return;
  }
  const s = state.cardRow;
  if (!s) return;
  badge.dataset.state = serverState(s);
  badge.textContent = STATE_TEXT[badge.dataset.state]();
  const tps = $('live-tps');
  // number() writes "—" for a TPS the server does not offer (NaN).
  const mspt = s.online && Number.isFinite(s.tps) ? state.cardMspt : NaN;
  tps.textContent = !s.online
    ? '—'
    : Number.isFinite(mspt)
      ? `${number(s.tps, 2)} ${t.tps} · ${number(mspt, 1)} ${t.msptUnit}`
      : number(s.tps, 2);
  if (s.online && Number.isFinite(s.tps)) tps.dataset.health = health(s.tps);
  else delete tps.dataset.health;
  $('live-players').textContent = s.online ? `${s.players} / ${s.max}` : '—';
  $('live-time').textContent = formatDateTime(s.t);
  $('live-time').dateTime = formatDateTime(s.t).replace(' ', 'T');
  drawAgo();
}

function drawAgo() {
  const { cardRow: row, outage } = state;
  if (!row || state.hostOffset === null) return;
  const { sampleInterval } = state.facts;
  const now = hostNow(state.hostOffset);
  const age = now - row.t;
  const ago = $('live-ago');
  ago.textContent = `(${age < sampleInterval / 2 ? t.justNow : t.ago(duration(age))})`;
  // Corvane stores a sample at every interval, online or not: an older newest sample means
  // samples are not being stored.
  ago.dataset.stale = String(age > 3 * sampleInterval);
  const since = $('live-since');
  const offline = !row.online;
  if (offline && outage.since !== undefined) {
    since.textContent = Number.isFinite(outage.since)
      ? t.offlineSince(formatDateTime(outage.since).slice(11, 16), duration(now - outage.since))
      : t.offlineOver(duration(OUTAGE_SEARCH));
  }
  show(since, offline && outage.since !== undefined);
}

// When the current outage began: the sample after the last online one, from the samples
// held, or else from the range read, first in coarse buckets and then around the last
// online one in raw ones.
async function refreshOutage() {
  const { store, outage } = state;
  const newest = liveTime();
  if (!store.length || liveRow().online) {
    outage.since = undefined;
    return;
  }
  if (outage.for === newest || (outage.since !== undefined && Number.isFinite(outage.since))) return;
  outage.for = newest;
  for (let i = liveIndex(); i > 0; i--) {
    if (store.row(i - 1).online) {
      outage.since = store.row(i).t;
      drawAgo();
      return;
    }
  }
  try {
    const coarse = await feed.range(newest - OUTAGE_SEARCH, newest + 1, MAX_POINTS);
    const end = lastOnlineEnd(coarse);
    if (Number.isNaN(end)) {
      outage.since = NaN;
    } else {
      const fine = await feed.range(end - coarse.width, end + state.facts.sampleInterval, MAX_POINTS);
      outage.since = lastOnlineEnd(fine);
    }
  } catch {
    /* shown again at the next sample */
  }
  drawAgo();
}

// The MSPT stored with one sample: the raw range bucket of that second, NaN without one.
async function sampleMspt(row) {
  if (!row.online || !state.hasMspt) return NaN;
  try {
    const one = await feed.range(row.t, row.t + 1, 1);
    return one.cols.t.length ? one.cols.msptAvg[0] : NaN;
  } catch {
    return NaN; /* the card shows the TPS alone */
  }
}

async function refreshNames() {
  const row = liveRow();
  if (state.namesFor === row.t) return;
  state.namesFor = row.t;
  let names = [];
  let message = '';
  let mspt = NaN;
  if (!row.online) {
    message = t.serverOffline;
  } else {
    try {
      if ((await visitor).names) {
        names = await playerNames(row.t);
        if (!names.length) message = t.noPlayers;
      } else {
        message = t.namesHidden;
      }
    } catch (err) {
      message = t.namesFailed(err.message);
    }
    mspt = await sampleMspt(row);
  }
  if (state.namesFor !== row.t) return; // a newer sample became live meanwhile
  // The names and the figures change in one task, so they are painted together.
  state.cardRow = row;
  state.cardMspt = mspt;
  $('live-names').replaceChildren(...names.map((name) => element('li', name)));
  $('names-note').textContent = message;
  show($('names-note'), Boolean(message));
  drawLive();
  drawTab();
}

// The clock alone can make another held sample the live one (one that was ahead of it).
function followLive() {
  if (state.store.length && liveTime() !== state.namesFor) changed({ names: true });
}

// Hovering a point names who was online at the first sample of its bucket, and how long the
// server was offline in it.
function onHover(at) {
  const { shown, hover } = state;
  const i = at == null || !state.facts ? -1 : bucketAt(shown.range, state.facts.sampleInterval, at);
  const { cols } = shown.range;
  const start = i < 0 ? NaN : cols.t[i];
  const offline = i < 0 ? 0 : (cols.samples[i] - cols.online[i]) * state.facts.sampleInterval;
  const offlineText = offline > 0 ? st.offlineFor(duration(offline)) : '';
  // Both charts report the one cursor they share.
  if (start === hover.at || (Number.isNaN(start) && Number.isNaN(hover.at))) return;
  clearTimeout(hover.timer);
  hover.at = start;
  if (Number.isNaN(start)) {
    $('hover-names').textContent = '';
    return;
  }
  hover.timer = setTimeout(async () => {
    let textShown;
    if (!cols.online[i]) {
      textShown = `${formatDateTime(start)}: ${offlineText}`;
    } else {
      try {
        const { time, names, players } = await playersAt(start);
        const who = (await visitor).names
          ? t.hoverNames(formatDateTime(time), names)
          : `${t.hoverCount(formatDateTime(time), players)} · ${t.namesHidden}`;
        textShown = [who, offlineText].filter(Boolean).join(' · ');
      } catch (err) {
        textShown = t.namesFailed(err.message);
      }
    }
    if (hover.at === start) $('hover-names').textContent = textShown;
  }, HOVER_DELAY);
}

function drawConnection() {
  const pill = $('connection');
  pill.dataset.state = feed.state;
  const wait = Math.max(0, Math.ceil((feed.retryAt - Date.now()) / 1000));
  pill.textContent = feed.state === 'open' ? t.live : feed.state === 'closed' ? t.lost(wait) : t.connecting;
  show($('connection-note'), feed.state === 'closed');
}

// ---- moving through the history ----

function moveTo(end) {
  state.view.end = end >= latestEnd() ? null : end;
  render();
  loadHistory();
}

function pan(delta) {
  const { view, firstSample } = state;
  const [, end] = windowBounds();
  let next = end + delta;
  if (delta < 0 && Number.isFinite(firstSample)) next = Math.max(next, Math.min(end, firstSample + view.range / 2));
  moveTo(next);
}

// The date picker: the window starts at the beginning of the chosen day.
function jumpTo(value) {
  const day = Date.parse(`${value}T00:00:00Z`) / 1000;
  if (Number.isFinite(day)) moveTo(day + state.view.range);
}

function onChartKey(event) {
  const { range } = state.view;
  const step = { ArrowLeft: -range / 4, ArrowRight: range / 4, PageUp: -range, PageDown: range }[event.key];
  if (step !== undefined) pan(step);
  else if (event.key === 'End') moveTo(Infinity);
  else return;
  event.preventDefault();
}

// An incident picked in the list comes to the middle of the charts, in the shortest range that
// shows it three times over (an hour at least); a day picked on the strip fills them.
function showIncident({ start, end }) {
  const last = Number.isNaN(end) ? latestEnd() : end;
  const ranges = [...document.querySelectorAll('[data-range]')].map((button) => Number(button.dataset.range));
  const wanted = Math.max(3600, 3 * (last - start));
  state.view.range = ranges.find((range) => range >= wanted) ?? Math.max(...ranges);
  moveTo((start + last) / 2 + state.view.range / 2);
}

function showDay(dayStart) {
  state.view.range = 86400;
  moveTo(dayStart + 86400);
}

const incidentList = new IncidentList($('incidents'), $('incidents-note'), showIncident, () => latestEnd());
const strip = new UptimeStrip($('strip-bars'), $('strip-detail'), feed, showDay);

function loadStrip() {
  if (feed.open && state.store.length && state.hostOffset !== null) strip.load(latestEnd());
}

// ---- start ----

// The history cycle starts once the feed is open and the thresholds are read, whichever
// comes last, and again at each reconnection.
function startCycle() {
  if (!feed.open || !state.facts) return;
  loadHistory();
  poll();
  loadStrip();
}

async function start() {
  applyTexts(st);
  try {
    state.charts = new Charts(
      { tps: $('chart-tps'), mspt: $('chart-mspt'), msptTitle: $('mspt-title'), players: $('chart-players') },
      pan,
      onHover,
    );
  } catch (err) {
    showHistoryNote(t.loadFailed(err.message));
  }
  $('copy-address').addEventListener('click', copyAddress);
  onRangePicked((seconds) => {
    state.view.range = seconds;
    render();
    loadHistory();
  });
  $('earlier').addEventListener('click', () => pan(-state.view.range / 2));
  $('later').addEventListener('click', () => pan(state.view.range / 2));
  $('now').addEventListener('click', () => moveTo(Infinity));
  $('jump').addEventListener('change', (event) => jumpTo(event.target.value));
  $('chart-area').addEventListener('keydown', onChartKey);
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    state.charts?.build();
    render();
  });

  feed.addEventListener('status', () => {
    drawConnection();
    startCycle();
  });
  setInterval(() => {
    followLive();
    drawAgo();
    if (feed.state === 'closed') drawConnection();
  }, 1000);
  drawConnection();
  render();
  loadServerInfo();

  state.facts = await readFacts();
  showClockZone(state.facts);
  state.charts?.setThreshold(state.facts.lowTps);
  // A poll per sample interval: the live card is never more than one sample behind.
  setInterval(poll, state.facts.sampleInterval * 1000);
  setInterval(loadStrip, STRIP_REFRESH);
  startCycle();
}

start();
