// The history over a range as the feed's range read gives it: buckets of a common width,
// each with its sample counts and TPS, MSPT and player aggregates, held as columns; and what the
// charts and the figures make of them. Buckets without samples are not sent, so a missing
// bucket is time nobody monitored. `sampleInterval` is the seconds between two samples, as the
// API's thresholds say.
import { parseSampleTime } from './walltime.js';

const COLUMNS = {
  t: Float64Array,
  samples: Float64Array,
  online: Float64Array,
  tpsSamples: Float64Array,
  tpsMin: Float64Array,
  tpsAvg: Float64Array,
  tpsMax: Float64Array,
  playersMax: Float64Array,
  playersAvg: Float64Array,
  capacity: Float64Array,
  msptAvg: Float64Array,
  msptMax: Float64Array,
};

// A range reply ({"code":200,"data":{...}}) as columns; NaN for a TPS figure without readings
// and for MSPT where a bucket has none (a server whose kind gives no MSPT leaves it out).
export function rangeColumns(reply) {
  if (reply === null || typeof reply !== 'object' || reply.code !== 200) throw new Error('no code 200');
  const data = reply.data;
  const from = parseSampleTime(data?.from),
    to = parseSampleTime(data?.to);
  const width = data?.bucket_seconds;
  if (Number.isNaN(from) || Number.isNaN(to) || !(width > 0) || !Array.isArray(data.buckets)) {
    throw new Error('not a range');
  }
  const rows = data.buckets;
  const cols = Object.fromEntries(Object.entries(COLUMNS).map(([k, Type]) => [k, new Type(rows.length)]));
  const optional = (v) => (v === null ? NaN : v);
  const absent = (v) => (v === undefined || v === null ? NaN : v);
  rows.forEach((b, i) => {
    const t = parseSampleTime(b?.time);
    const values = [
      b?.samples,
      b?.online_samples,
      b?.tps_samples,
      optional(b?.tps_min),
      optional(b?.tps_avg),
      optional(b?.tps_max),
      b?.players_max,
      b?.players_avg,
      b?.max_player,
      absent(b?.mspt_avg),
      absent(b?.mspt_max),
    ];
    if (Number.isNaN(t) || !values.every((v) => typeof v === 'number')) throw new Error(`bucket ${i + 1} is malformed`);
    cols.t[i] = t;
    [
      cols.samples[i],
      cols.online[i],
      cols.tpsSamples[i],
      cols.tpsMin[i],
      cols.tpsAvg[i],
      cols.tpsMax[i],
      cols.playersMax[i],
      cols.playersAvg[i],
      cols.capacity[i],
      cols.msptAvg[i],
      cols.msptMax[i],
    ] = values;
  });
  return { from, to, width, source: String(data.source), cols };
}

export const emptyRange = () =>
  rangeColumns({
    code: 200,
    data: { from: '1970-01-01T00:00:00Z', to: '1970-01-01T00:00:01Z', bucket_seconds: 1, buckets: [] },
  });

// How long a bucket's samples stand for: each sample the interval it was taken for, but never
// more than the bucket itself.
const covered = (range, sampleInterval, i) =>
  Math.min(range.cols.samples[i] * sampleInterval, Math.max(range.width, sampleInterval));

// The charts' series. A bucket's point sits at its middle; two buckets further apart than a
// bucket (or than a sample gap, for buckets narrower than one) break the lines and shade the
// time between them as unmonitored, as is time before the first bucket or after the last one
// within `known` ([from, to]: the part of the window that the stored history spans). A bucket
// with offline samples is shaded by its share of them. TPS: the average line and the min-max
// band, or over more than a week the average with the minimum as a line of its own (a band of
// hundreds of buckets edge to edge reads as a block); players: the peak and the average; MSPT
// (`mspt`, on the same x): the average and the slowest, with `hasMspt` telling whether any bucket
// has them.
export const LONG_RANGE = 7 * 86400;
export function chartSeries(range, sampleInterval, known = null) {
  const { t, samples, online, tpsSamples, tpsMin, tpsAvg, tpsMax, playersMax, playersAvg, capacity, msptAvg, msptMax } =
    range.cols;
  const w = range.width;
  const long = range.to - range.from > LONG_RANGE;
  // How long one bucket stands for: a raw bucket is one sample, which stands for its interval.
  const span = Math.max(w, sampleInterval);
  // Samples more than three intervals apart had no sample between them (Corvane was not
  // running, or the server was up without a TPS reading): the lines break there.
  const gap = Math.max(w, 3 * sampleInterval);
  const x = [],
    avg = [],
    lo = [],
    hi = [],
    peak = [],
    mean = [],
    cap = [],
    msAvg = [],
    msMax = [];
  let hasMspt = false;
  const offline = [],
    missing = [];
  const nothing = () => {
    avg.push(null);
    lo.push(null);
    hi.push(null);
    peak.push(null);
    mean.push(null);
    cap.push(null);
    msAvg.push(null);
    msMax.push(null);
  };
  for (let i = 0; i < t.length; i++) {
    if (i > 0 && t[i] - t[i - 1] > gap) {
      missing.push([t[i - 1] + span, t[i]]);
      x.push(t[i - 1] + span);
      nothing();
    }
    const up = online[i] > 0;
    if (online[i] < samples[i]) offline.push([t[i], t[i] + span, 1 - online[i] / samples[i]]);
    x.push(t[i] + (w > sampleInterval ? w / 2 : 0));
    const tps = tpsSamples[i] > 0;
    avg.push(tps ? tpsAvg[i] : null);
    lo.push(tps ? tpsMin[i] : null);
    hi.push(tps && !long ? tpsMax[i] : null);
    peak.push(up ? playersMax[i] : null);
    mean.push(up ? (playersAvg[i] * samples[i]) / online[i] : null);
    cap.push(up ? capacity[i] : null);
    const ms = Number.isFinite(msptAvg[i]);
    hasMspt ||= ms;
    msAvg.push(ms ? msptAvg[i] : null);
    msMax.push(ms && Number.isFinite(msptMax[i]) ? msptMax[i] : null);
  }
  if (known && !t.length) {
    if (known[1] > known[0]) missing.push([known[0], known[1]]);
  } else if (known) {
    const last = t[t.length - 1] + span;
    if (t[0] - known[0] > gap) missing.unshift([known[0], t[0]]);
    if (known[1] - last > gap) missing.push([last, known[1]]);
  }
  return { data: [x, avg, lo, hi, peak, mean, cap], mspt: [msAvg, msMax], hasMspt, offline, missing };
}

// Figures for the window [from, to): uptime as online time over monitored time, the time no
// sample covers (left out of the uptime), and the TPS and player figures.
export function rangeStats(range, sampleInterval, from, to) {
  const { t, samples, online, tpsSamples, tpsMin, tpsAvg, playersMax } = range.cols;
  let count = 0,
    monitored = 0,
    up = 0,
    read = 0,
    sum = 0,
    min = Infinity,
    peak = -Infinity;
  for (let i = 0; i < t.length; i++) {
    if (t[i] + range.width <= from || t[i] >= to) continue;
    count += samples[i];
    const time = covered(range, sampleInterval, i);
    monitored += time;
    up += time * (online[i] / samples[i]);
    if (online[i] > 0 && playersMax[i] > peak) peak = playersMax[i];
    if (tpsSamples[i] > 0) {
      read += tpsSamples[i];
      sum += tpsAvg[i] * tpsSamples[i];
      if (tpsMin[i] < min) min = tpsMin[i];
    }
  }
  return {
    count,
    uptime: monitored ? up / monitored : NaN,
    unmonitored: Math.max(0, to - from - monitored),
    avgTps: read ? sum / read : NaN,
    minTps: read ? min : NaN,
    peakPlayers: peak > -Infinity ? peak : NaN,
  };
}

// The bucket under wall time `at`, or -1.
export function bucketAt(range, sampleInterval, at) {
  const { t } = range.cols;
  let lo = 0,
    hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (t[mid] <= at) lo = mid + 1;
    else hi = mid;
  }
  const i = lo - 1;
  return i >= 0 && at < t[i] + Math.max(range.width, sampleInterval) ? i : -1;
}

// The end of the last stretch online among the buckets, or NaN: where an outage began.
export function lastOnlineEnd(range) {
  const { t, online } = range.cols;
  for (let i = t.length - 1; i >= 0; i--) if (online[i] > 0) return t[i] + range.width;
  return NaN;
}

// The MSPT axis starts at 0 and keeps the 50-ms line in view.
export function msptAxisRange(max) {
  return [0, Math.ceil(Math.max(60, Number.isFinite(max) ? max * 1.1 : 0))];
}

// The TPS axis fits the data, keeps 20 in view and, when set, the threshold.
export function tpsAxisRange(min, max, threshold) {
  const values = [min, max, threshold].filter(Number.isFinite);
  const low = values.length ? Math.min(...values) : 20;
  const high = Math.max(20, ...values);
  const span = Math.max(1, high - low);
  return [Math.max(0, Math.floor(low - span * 0.1)), Math.ceil(high + span * 0.05)];
}

// How much of [from, to) the stretches ([start, end] pairs) cover.
export function shadedSeconds(stretches, from, to) {
  let total = 0;
  for (const [start, end] of stretches) total += Math.max(0, Math.min(end, to) - Math.max(start, from));
  return total;
}

// Whether the range shows a TPS source: any TPS reading, or no answer of the server at all (an
// offline or empty window says nothing about its source).
export function hasTpsSource(range) {
  const { online, tpsSamples } = range.cols;
  return tpsSamples.some((n) => n > 0) || !online.some((n) => n > 0);
}
