// The days of the 90-day strip: each day of the host's clock with its uptime and its incidents,
// from a range read of one bucket per day and the incidents of the 90 days. Days are wall-clock
// days, whole multiples of 86400 wall seconds.
export const DAYS = 90;
export const DAY = 86400;

// A day's colour class by its uptime share.
export function uptimeClass(share) {
  if (!Number.isFinite(share)) return 'none';
  return share >= 0.999 ? 'good' : share >= 0.99 ? 'fair' : 'poor';
}

// The days of the strip ending with the day of wall time `now`: their starts, uptime shares
// (NaN without samples) and incident counts (each incident counts on every day it touches).
export function stripDays(range, incidents, now) {
  const last = Math.floor(now / DAY) * DAY;
  const days = Array.from({ length: DAYS }, (_, i) => ({
    start: last - (DAYS - 1 - i) * DAY,
    uptime: NaN,
    incidents: 0,
  }));
  const first = days[0].start;
  const { t, samples, online } = range.cols;
  for (let i = 0; i < t.length; i++) {
    const day = days[Math.floor((t[i] - first) / DAY)];
    if (day && samples[i] > 0) day.uptime = online[i] / samples[i];
  }
  for (const incident of incidents) {
    const end = Number.isNaN(incident.end) ? now : incident.end;
    for (let d = Math.max(0, Math.floor((incident.start - first) / DAY)); d < DAYS && days[d].start <= end; d++) {
      days[d].incidents++;
    }
  }
  return days;
}
