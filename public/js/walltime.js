// Sample times are the monitored host's wall clock. The feed writes them as
// "YYYY-MM-DDTHH:MM:SSZ", but the "Z" only dresses up local digits, and the feed
// compares query texts with those digits as they stand. So the page never converts a
// time to any zone: a time is held as "wall seconds", the digits read as if they were
// UTC, and every text is printed back from those same digits with the UTC getters.

const SAMPLE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:[.,]\d+)?(?:Z|[+-]\d{2}:\d{2})$/;

// Wall seconds of a feed time text, or NaN when the text is not one.
export function parseSampleTime(text) {
  const m = typeof text === 'string' ? SAMPLE_TIME.exec(text) : null;
  if (!m) return NaN;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const ms = Date.UTC(y, mo - 1, d, h, mi, s);
  const back = new Date(ms);
  // Date.UTC rolls 2024-02-30 over into March; such a text is not a time.
  if (
    back.getUTCFullYear() !== y ||
    back.getUTCMonth() !== mo - 1 ||
    back.getUTCDate() !== d ||
    h > 23 ||
    mi > 59 ||
    s > 59
  ) {
    return NaN;
  }
  return ms / 1000;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

function parts(wallSeconds) {
  const d = new Date(Math.floor(wallSeconds) * 1000);
  return {
    y: pad(d.getUTCFullYear(), 4),
    mo: pad(d.getUTCMonth() + 1),
    d: pad(d.getUTCDate()),
    h: pad(d.getUTCHours()),
    mi: pad(d.getUTCMinutes()),
    s: pad(d.getUTCSeconds()),
  };
}

// The form in which the feed and the API take a time: YYYY/MM/DD HH:MM:SS.
export function queryTime(wallSeconds) {
  const p = parts(wallSeconds);
  return `${p.y}/${p.mo}/${p.d} ${p.h}:${p.mi}:${p.s}`;
}

// Later than any stored sample: "earlier than" this gives the newest page of history.
export const END_OF_TIME = Date.UTC(9999, 11, 31, 23, 59, 59) / 1000;

export function formatDateTime(wallSeconds) {
  const p = parts(wallSeconds);
  return `${p.y}-${p.mo}-${p.d} ${p.h}:${p.mi}:${p.s}`;
}

// Axis labels: as much of the time as the tick spacing calls for; the date is repeated
// only where it changes, so a day's ticks read HH:MM.
export function formatTicks(ticks, spacingSeconds) {
  let lastDay = '';
  return ticks.map((t) => {
    const p = parts(t);
    const day = `${p.mo}-${p.d}`;
    if (spacingSeconds >= 86400) return day;
    const clock = spacingSeconds < 60 ? `${p.h}:${p.mi}:${p.s}` : `${p.h}:${p.mi}`;
    const label = day === lastDay ? clock : `${day}\n${clock}`;
    lastDay = day;
    return label;
  });
}

// The host's zone as the thresholds name it: "UTC+8 (Asia/Shanghai)", "UTC-10", "UTC+5:45".
export function zoneText(utcOffsetSeconds, name = '') {
  const minutes = Math.round(Math.abs(utcOffsetSeconds) / 60);
  const sign = utcOffsetSeconds < 0 ? '-' : '+';
  const offset =
    minutes === 0 ? 'UTC' : `UTC${sign}${Math.floor(minutes / 60)}${minutes % 60 ? `:${pad(minutes % 60)}` : ''}`;
  return name ? `${offset} (${name})` : offset;
}

// "Now" on the host's clock comes from the samples rather than from the zone the
// thresholds name. A freshly stored sample is seconds old, so its wall time minus true UTC
// now, rounded to the quarter hour that every zone offset in use is a multiple of, is the
// host's offset; clock drift under 7 minutes between host and browser is absorbed by the
// rounding.
const QUARTER_HOUR = 900;

export function estimateHostOffset(freshSampleWall, nowUtcSeconds) {
  return Math.round((freshSampleWall - nowUtcSeconds) / QUARTER_HOUR) * QUARTER_HOUR;
}

// The offset that puts the host's clock at a sample just stored, or later: the quarter-hour
// estimate, unless the browser's clock is so far behind the host's that the sample would lie
// ahead of it.
export function clockOffset(freshSampleWall, nowUtcSeconds) {
  return Math.max(estimateHostOffset(freshSampleWall, nowUtcSeconds), freshSampleWall - nowUtcSeconds);
}

export function hostNow(offsetSeconds, nowUtcSeconds = Date.now() / 1000) {
  return nowUtcSeconds + offsetSeconds;
}
