// The dashboard: the server's description, the live card, and the history charts with
// their range, panning and figures. The charts come from the feed's range read (a bounded
// number of buckets, whatever the range); the live card from the newest samples, which
// the page keeps up to date; the description and player names from the JSON API.
import { t, lang, duration, number } from './i18n.js';
import { Feed } from './feed.js';
import { SampleStore, SAMPLE_INTERVAL } from './samples.js';
import { rangeStats, chartSeries, bucketAt, lastOnlineEnd, emptyRange } from './ranges.js';
import { Charts } from './charts.js';
import { serverInfo, playerNames, playersAt, websiteUrl, firstSampleTime, lowTpsThreshold } from './api.js';
import { END_OF_TIME, formatDateTime, estimateHostOffset, hostNow } from './walltime.js';

const POLL_INTERVAL = 10_000;
const DEFAULT_RANGE = 86400;
const MAX_POINTS = 2000;
const HOVER_DELAY = 200;
// How far back the start of an outage is looked for.
const OUTAGE_SEARCH = 7 * 86400;

const $ = (id) => document.getElementById(id);
const show = (el, visible) => {
  el.hidden = !visible;
};

const store = new SampleStore();
// end: the right edge of the charts in wall seconds, or null to follow the newest sample.
const view = { range: DEFAULT_RANGE, end: null };
let hostOffset = null;
let namesFor = NaN;
let serverName = '';
// The time of the oldest stored sample, once known (NaN: none stored, or not yet asked).
let firstSample = NaN;
// The buckets drawn, and the window they were read for.
let shown = { range: emptyRange(), from: NaN, to: NaN };
let loading = false;

const wsUrl = new URL('ws', document.baseURI);
wsUrl.protocol = wsUrl.protocol === 'https:' ? 'wss:' : 'ws:';
const feed = new Feed(wsUrl);
let charts = null;
// Set once the feed has answered whether any history exists.
let answered = false;

function setTexts() {
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  document.title = t.title;
  for (const el of document.querySelectorAll('[data-text]')) el.textContent = t[el.dataset.text];
  for (const el of document.querySelectorAll('[data-label]')) el.setAttribute('aria-label', t[el.dataset.label]);
  for (const button of document.querySelectorAll('[data-range]')) button.textContent = t.ranges[button.dataset.range];
  $('earlier').textContent = `← ${t.earlier}`;
  $('later').textContent = `${t.later} →`;
  $('now').textContent = t.now;
  $('copy-address').textContent = t.copy;
  $('copy-address').setAttribute('aria-label', t.copyAddress);
  $('server-website').textContent = t.website;
}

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
  serverName = info.name;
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
const DOT = { online: '#1b7f3b', offline: '#c0262d' };
let tabState = '';

function drawTab() {
  const state = store.length ? (store.row(store.length - 1).online ? 'online' : 'offline') : 'none';
  const name = serverName || t.title;
  document.title = state === 'none' ? name : `${name} · ${state === 'online' ? t.online : t.offline}`;
  if (state === tabState) return;
  tabState = state;
  const dot = DOT[state] ? `<circle cx="25" cy="25" r="7" fill="${DOT[state]}" stroke="#fff" stroke-width="2"/>` : '';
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

function latestEnd() {
  const now = hostOffset === null ? -Infinity : hostNow(hostOffset);
  return Math.max(store.newest, now);
}

// The window shown. One that reaches back past the first sample starts at it, so a fresh
// install's few samples fill the chart instead of its last pixel.
function windowBounds() {
  const end = view.end ?? latestEnd();
  const from = end - view.range;
  return [
    Number.isFinite(firstSample) && view.end === null ? Math.max(from, Math.min(firstSample, end - 60)) : from,
    end,
  ];
}

function learnOffset() {
  hostOffset = estimateHostOffset(store.newest, Date.now() / 1000);
}

function showHistoryNote(text) {
  $('history-note').textContent = text;
}

function points() {
  const width = $('chart-tps').clientWidth || 600;
  return Math.max(60, Math.min(MAX_POINTS, Math.round(width)));
}

// ---- loading ----

// One loader at a time, so replies never overlap; a view change while it runs makes it
// go round again with the new view.
let loader = null;
let reloadWanted = false;

function loadHistory() {
  reloadWanted = true;
  if (loader) return;
  loader = (async () => {
    try {
      while (reloadWanted && feed.open) {
        reloadWanted = false;
        await loadOnce();
      }
      const [from] = windowBounds();
      showHistoryNote(Number.isFinite(firstSample) && from <= firstSample ? t.historyStart : '');
    } catch (err) {
      showHistoryNote(t.loadFailed(t.reasons[err.reason] ?? err.message));
    } finally {
      loading = false;
      loader = null;
      render();
    }
  })();
}

async function loadOnce() {
  if (!store.length) {
    store.mergeEarlier(END_OF_TIME, await feed.earlier(END_OF_TIME));
    answered = true;
    if (!store.length) {
      render();
      return;
    }
    learnOffset();
    changed({ names: true });
  }
  if (Number.isNaN(firstSample)) firstSample = await firstSampleTime();
  const [from, to] = windowBounds();
  loading = true;
  render();
  const range = await feed.range(Math.floor(from), Math.ceil(to) + 1, points());
  shown = { range, from, to };
  const known = [
    Number.isFinite(firstSample) ? Math.max(from, firstSample) : from,
    Math.min(to, store.newest + SAMPLE_INTERVAL),
  ];
  charts?.setData(chartSeries(range, known));
  loading = false;
  render();
}

let polling = false;

async function poll() {
  if (!feed.open || polling) return;
  if (!store.length) {
    loadHistory();
    return;
  }
  polling = true;
  try {
    const after = store.newest;
    const page = await feed.later(after);
    if (page.t.length) {
      store.mergeLater(after, page);
      learnOffset();
      changed({ names: true });
      // A followed window is read again once the clock has moved on by one of its buckets: every
      // 10 s for the short ranges, every few hours for a year.
      if (view.end === null && latestEnd() - shown.to >= Math.max(shown.range.width, SAMPLE_INTERVAL)) loadHistory();
    }
  } catch {
    /* the connection status shows what went wrong; the next poll retries */
  }
  polling = false;
}

// ---- rendering ----

let frame = 0;

function changed({ names = false } = {}) {
  if (names) {
    refreshNames();
    refreshOutage();
  }
  render();
}

function render() {
  if (!frame) frame = requestAnimationFrame(draw);
}

function draw() {
  frame = 0;
  const [from, to] = windowBounds();
  if (charts && Number.isFinite(to)) charts.setWindow(from, to);
  drawWindow(from, to);
  drawLive();
  drawTab();
}

function drawWindow(from, to) {
  const known = Number.isFinite(to); // not before the first sample is known
  $('window-label').textContent = known ? `${formatDateTime(from)} – ${formatDateTime(to)}` : '';
  const s = rangeStats(shown.range, from, Math.min(to, latestEnd()));
  // Figures of another window than the one read are partial until its buckets come; a window
  // that follows the clock moves on a little between two reads.
  const slack = Math.max(shown.range.width, 3 * SAMPLE_INTERVAL);
  const partial = loading || !(Math.abs(shown.from - from) <= slack && Math.abs(shown.to - to) <= slack);
  $('window-count').textContent = known ? `· ${t.samples(s.count)}${partial ? ` · ${t.partial}` : ''}` : '';
  document.querySelector('.stats').classList.toggle('partial', partial);
  $('stat-uptime').textContent = Number.isNaN(s.uptime) ? '—' : `${number(s.uptime * 100, 1)} %`;
  $('stat-unmonitored').textContent = Number.isNaN(s.uptime)
    ? '—'
    : s.unmonitored >= 60
      ? duration(s.unmonitored)
      : t.none;
  $('stat-avg').textContent = number(s.avgTps, 2);
  $('stat-min').textContent = number(s.minTps, 2);
  $('stat-peak').textContent = number(s.peakPlayers, 0);
  for (const button of document.querySelectorAll('[data-range]')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.range) === view.range));
  }
  $('later').disabled = view.end === null;
  $('now').disabled = view.end === null;
  $('earlier').disabled = !store.length || (Number.isFinite(firstSample) && from <= firstSample);
}

function health(tps) {
  return tps >= 18 ? 'good' : tps >= 15 ? 'fair' : 'poor';
}

function drawLive() {
  const empty = !store.length;
  show($('empty-note'), empty && answered);
  $('empty-note').textContent = t.noSamples;
  const badge = $('live-badge');
  if (empty) {
    badge.dataset.state = 'none';
    badge.textContent = t.noData;
    show($('live-since'), false);
    return;
  }
  const s = store.row(store.length - 1);
  badge.dataset.state = s.online ? 'online' : 'offline';
  badge.textContent = s.online ? t.online : t.offline;
  const tps = $('live-tps');
  // number() writes "—" for a TPS the server does not offer (NaN).
  tps.textContent = s.online ? number(s.tps, 2) : '—';
  if (s.online && Number.isFinite(s.tps)) tps.dataset.health = health(s.tps);
  else delete tps.dataset.health;
  $('live-players').textContent = s.online ? `${s.players} / ${s.max}` : '—';
  $('live-time').textContent = formatDateTime(s.t);
  $('live-time').dateTime = formatDateTime(s.t).replace(' ', 'T');
  drawAgo();
}

function drawAgo() {
  if (!store.length || hostOffset === null) return;
  const now = hostNow(hostOffset);
  const age = now - store.newest;
  const ago = $('live-ago');
  ago.textContent = `(${age < SAMPLE_INTERVAL / 2 ? t.justNow : t.ago(duration(age))})`;
  // Corvane stores a sample every 10 s, online or not: an older newest sample means
  // samples are not being stored.
  ago.dataset.stale = String(age > 3 * SAMPLE_INTERVAL);
  const since = $('live-since');
  const offline = !store.row(store.length - 1).online;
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
const outage = { since: undefined, for: NaN };

async function refreshOutage() {
  const newest = store.newest;
  if (!store.length || store.row(store.length - 1).online) {
    outage.since = undefined;
    return;
  }
  if (outage.for === newest || (outage.since !== undefined && Number.isFinite(outage.since))) return;
  outage.for = newest;
  for (let i = store.length - 1; i > 0; i--) {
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
      const fine = await feed.range(end - coarse.width, end + SAMPLE_INTERVAL, MAX_POINTS);
      outage.since = lastOnlineEnd(fine);
    }
  } catch {
    /* shown again at the next sample */
  }
  drawAgo();
}

async function refreshNames() {
  const newest = store.newest;
  if (namesFor === newest) return;
  namesFor = newest;
  const list = $('live-names');
  const note = $('names-note');
  const online = store.row(store.length - 1).online;
  let names = [];
  let message = '';
  if (!online) {
    message = t.serverOffline;
  } else {
    try {
      names = await playerNames(newest);
      if (namesFor !== newest) return; // a newer sample arrived meanwhile
      if (!names.length) message = t.noPlayers;
    } catch (err) {
      message = t.namesFailed(err.message);
    }
  }
  list.replaceChildren(...names.map((name) => Object.assign(document.createElement('li'), { textContent: name })));
  note.textContent = message;
  show(note, Boolean(message));
}

// Hovering a point names who was online at the first sample of its bucket.
let hoverTimer = 0;
let hoverAt = NaN;

function onHover(at) {
  const i = at == null ? -1 : bucketAt(shown.range, at);
  const start = i < 0 || !shown.range.cols.online[i] ? NaN : shown.range.cols.t[i];
  // Both charts report the one cursor they share.
  if (start === hoverAt || (Number.isNaN(start) && Number.isNaN(hoverAt))) return;
  clearTimeout(hoverTimer);
  hoverAt = start;
  if (Number.isNaN(start)) {
    $('hover-names').textContent = '';
    return;
  }
  hoverTimer = setTimeout(async () => {
    let textShown;
    try {
      const { time, names } = await playersAt(start);
      textShown = t.hoverNames(formatDateTime(time), names);
    } catch (err) {
      textShown = t.namesFailed(err.message);
    }
    if (hoverAt === start) $('hover-names').textContent = textShown;
  }, HOVER_DELAY);
}

function drawConnection() {
  const pill = $('connection');
  pill.dataset.state = feed.state;
  const wait = Math.max(0, Math.ceil((feed.retryAt - Date.now()) / 1000));
  pill.textContent = feed.state === 'open' ? t.live : feed.state === 'closed' ? t.lost(wait) : t.connecting;
  $('connection-note').textContent = t.lostNote;
  show($('connection-note'), feed.state === 'closed');
}

// ---- moving through the history ----

function moveTo(end) {
  view.end = end >= latestEnd() ? null : end;
  render();
  loadHistory();
}

function pan(delta) {
  const [, end] = windowBounds();
  let next = end + delta;
  if (delta < 0 && Number.isFinite(firstSample)) next = Math.max(next, Math.min(end, firstSample + view.range / 2));
  moveTo(next);
}

// The date picker: the window starts at the beginning of the chosen day.
function jumpTo(value) {
  const day = Date.parse(`${value}T00:00:00Z`) / 1000;
  if (Number.isFinite(day)) moveTo(day + view.range);
}

function onChartKey(event) {
  const step = { ArrowLeft: -view.range / 4, ArrowRight: view.range / 4, PageUp: -view.range, PageDown: view.range }[
    event.key
  ];
  if (step !== undefined) pan(step);
  else if (event.key === 'End') moveTo(Infinity);
  else return;
  event.preventDefault();
}

// ---- start ----

function start() {
  setTexts();
  try {
    charts = new Charts({ tps: $('chart-tps'), players: $('chart-players') }, pan, onHover);
  } catch (err) {
    showHistoryNote(t.loadFailed(err.message));
  }
  $('copy-address').addEventListener('click', copyAddress);
  for (const button of document.querySelectorAll('[data-range]')) {
    button.addEventListener('click', () => {
      view.range = Number(button.dataset.range);
      render();
      loadHistory();
    });
  }
  $('earlier').addEventListener('click', () => pan(-view.range / 2));
  $('later').addEventListener('click', () => pan(view.range / 2));
  $('now').addEventListener('click', () => moveTo(Infinity));
  $('jump').addEventListener('change', (event) => jumpTo(event.target.value));
  $('chart-area').addEventListener('keydown', onChartKey);
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    charts?.build();
    render();
  });

  feed.addEventListener('status', () => {
    drawConnection();
    if (feed.open) {
      loadHistory();
      poll();
    }
  });
  setInterval(poll, POLL_INTERVAL);
  setInterval(() => {
    drawAgo();
    if (feed.state === 'closed') drawConnection();
  }, 1000);
  drawConnection();
  render();
  loadServerInfo();
  lowTpsThreshold().then(
    (value) => charts?.setThreshold(value),
    () => {},
  );
}

start();
