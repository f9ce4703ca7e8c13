// The dashboard's time texts and sample bookkeeping, run in Node under a zone far from
// UTC so that any use of the local zone shows.
process.env.TZ = 'Asia/Kathmandu'; // UTC+5:45

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseSampleTime,
  queryTime,
  formatDateTime,
  formatTicks,
  estimateHostOffset,
  clockOffset,
  hostNow,
  zoneText,
} from '../../public/js/walltime.js';
import { SampleStore, emptyColumns } from '../../public/js/samples.js';
import {
  rangeColumns,
  chartSeries,
  rangeStats,
  bucketAt,
  lastOnlineEnd,
  tpsAxisRange,
  shadedSeconds,
  hasTpsSource,
  msptAxisRange,
} from '../../public/js/ranges.js';
import { stripDays, uptimeClass } from '../../public/js/uptime-days.js';
import { timelineDays } from '../../public/js/player-days.js';

test("the host's zone is named by its offset from UTC and its name", () => {
  for (const [offset, name, shown] of [
    [8 * 3600, 'Asia/Shanghai', 'UTC+8 (Asia/Shanghai)'],
    [14 * 3600, 'Pacific/Kiritimati', 'UTC+14 (Pacific/Kiritimati)'],
    [-10 * 3600, 'Pacific/Honolulu', 'UTC-10 (Pacific/Honolulu)'],
    [5 * 3600 + 45 * 60, 'Asia/Kathmandu', 'UTC+5:45 (Asia/Kathmandu)'],
    [-(2 * 3600 + 30 * 60), 'America/St_Johns', 'UTC-2:30 (America/St_Johns)'],
    [0, 'Etc/UTC', 'UTC (Etc/UTC)'],
    [3600, '', 'UTC+1'],
  ]) {
    assert.equal(zoneText(offset, name), shown);
  }
});

test('feed times keep their digits on the way to query texts and labels', () => {
  const t = parseSampleTime('2024-05-01T20:00:10Z');
  assert.equal(queryTime(t), '2024/05/01 20:00:10');
  assert.equal(formatDateTime(t), '2024-05-01 20:00:10');
  assert.equal(queryTime(t - 1), '2024/05/01 20:00:09');
  assert.equal(queryTime(parseSampleTime('2024-01-01T00:00:00Z') - 1), '2023/12/31 23:59:59');
  assert.equal(formatDateTime(parseSampleTime('2024-05-01T20:00:10.5+08:00')), '2024-05-01 20:00:10');
  for (const bad of [
    '2024-05-01 20:00:10',
    '2024-02-30T00:00:00Z',
    '2024-05-01T24:00:00Z',
    '2024-05-01T20:00:10',
    '',
    null,
    17,
  ]) {
    assert.ok(Number.isNaN(parseSampleTime(bad)), String(bad));
  }
});

test('axis labels repeat the date only where it changes', () => {
  const at = (s) => parseSampleTime(s);
  assert.deepEqual(
    formatTicks([at('2024-05-01T22:00:00Z'), at('2024-05-01T23:00:00Z'), at('2024-05-02T00:00:00Z')], 3600),
    ['05-01\n22:00', '23:00', '05-02\n00:00'],
  );
  assert.deepEqual(formatTicks([at('2024-05-01T00:00:00Z'), at('2024-05-02T00:00:00Z')], 86400), ['05-01', '05-02']);
  assert.deepEqual(formatTicks([at('2024-05-01T22:00:30Z')], 30), ['05-01\n22:00:30']);
});

test('the host offset comes from a fresh sample, to the quarter hour', () => {
  const utcNow = Date.UTC(2024, 4, 1, 12, 0, 0) / 1000;
  for (const [offset, age] of [
    [8 * 3600, 4],
    [-(3 * 3600 + 1800), 15],
    [5 * 3600 + 2700, 0],
    [0, 40],
    [0, -20],
  ]) {
    const estimate = estimateHostOffset(utcNow + offset - age, utcNow);
    assert.ok(estimate === offset, `offset ${offset}, ${age} s old: got ${estimate}`); // -0 is as good as 0
  }
});

test("a sample just stored is never ahead of the host's clock as the page reckons it", () => {
  const utcNow = Date.UTC(2024, 4, 1, 12, 0, 0) / 1000;
  const offset = 8 * 3600;
  // How far the browser's clock is behind the host's, how old the sample is, and the clock the page
  // reckons: the zone's while the clocks agree to within the quarter hour's rounding and the sample
  // is not ahead, else the sample's time.
  for (const [behind, age, reckoned] of [
    [0, 4, utcNow + offset],
    [0, 75, utcNow + offset],
    [20, 0, utcNow + offset + 20],
    [120, 4, utcNow + offset + 116],
    [-120, 4, utcNow + offset],
  ]) {
    const sample = utcNow + behind + offset - age;
    assert.equal(hostNow(clockOffset(sample, utcNow), utcNow), reckoned, `${behind} s behind, ${age} s old`);
  }
});

function page(rows) {
  const cols = emptyColumns(rows.length);
  rows.forEach(([t, online, tps, players], i) => {
    cols.t[i] = t;
    cols.online[i] = online;
    cols.tps[i] = tps;
    cols.players[i] = players;
    cols.max[i] = online ? 20 : 0;
  });
  return cols;
}

const times = (store) => Array.from(store.cols.t);

test('replies replace the side of history they answer for', () => {
  const store = new SampleStore();
  store.mergeLater(
    0,
    page([
      [100, 1, 20, 1],
      [110, 1, 20, 1],
      [120, 1, 20, 1],
    ]),
  );
  store.mergeLater(
    110,
    page([
      [120, 1, 19, 2],
      [130, 1, 19, 2],
    ]),
  );
  assert.deepEqual(times(store), [100, 110, 120, 130]);
  assert.equal(store.row(2).tps, 19);

  store.mergeEarlier(
    100,
    page([
      [80, 1, 20, 1],
      [90, 1, 20, 1],
    ]),
  );
  assert.deepEqual(times(store), [80, 90, 100, 110, 120, 130]);
  store.mergeEarlier(80, page([]));
  assert.deepEqual(times(store), [80, 90, 100, 110, 120, 130]);

  // A range reply from before the oldest sample brings the whole stretch again.
  store.mergeLater(
    50,
    page([
      [80, 1, 18, 1],
      [90, 1, 18, 1],
      [100, 1, 18, 1],
    ]),
  );
  assert.deepEqual(times(store), [80, 90, 100]);
});

// The seconds between two samples, as the API's thresholds give them.
const INTERVAL = 10;

// A range reply as the feed writes it, from [start, samples, online, tps (or null), players].
function rangeReply(width, buckets) {
  const time = (t) => new Date(t * 1000).toISOString().replace('.000Z', 'Z');
  return {
    code: 200,
    data: {
      source: 'minute',
      from: time(0),
      to: time(100000),
      bucket_seconds: width,
      buckets: buckets.map(([t, samples, online, tps, players]) => ({
        time: time(t),
        samples,
        online_samples: online,
        tps_samples: tps === null ? 0 : online,
        tps_min: tps === null ? null : tps - 1,
        tps_avg: tps,
        tps_max: tps === null ? null : tps + 0.5,
        players_max: players,
        players_avg: (players * online) / samples,
        max_player: online ? 20 : 0,
      })),
    },
  };
}

test('range buckets break at unmonitored time, shade offline time, and count time for uptime', () => {
  const range = rangeColumns(
    rangeReply(60, [
      [0, 6, 6, 20, 3],
      [60, 6, 3, 18, 5],
      [240, 6, 0, null, 0], // nothing from 120 to 240: unmonitored
      [300, 3, 3, null, 4], // half a minute monitored, online, without TPS readings
    ]),
  );
  const {
    data: [x, avg, lo, hi, peak],
    offline,
    missing,
  } = chartSeries(range, INTERVAL);
  assert.deepEqual(x, [30, 90, 120, 270, 330]);
  assert.deepEqual(avg, [20, 18, null, null, null]);
  assert.deepEqual(lo, [19, 17, null, null, null]);
  assert.deepEqual(hi, [20.5, 18.5, null, null, null]);
  assert.deepEqual(peak, [3, 5, null, null, 4]);
  assert.deepEqual(missing, [[120, 240]]);
  assert.deepEqual(offline, [
    [60, 120, 0.5],
    [240, 300, 1],
  ]);
  // Within the stretch the history spans, time before the first bucket and after the last.
  assert.deepEqual(chartSeries(range, INTERVAL, [-600, 1000]).missing, [
    [-600, 0],
    [120, 240],
    [360, 1000],
  ]);
  assert.deepEqual(chartSeries(range, INTERVAL, [-30, 380]).missing, [[120, 240]]);
  assert.deepEqual(chartSeries(rangeColumns(rangeReply(60, [])), INTERVAL, [0, 500]).missing, [[0, 500]]);

  const stats = rangeStats(range, INTERVAL, 0, 360);
  assert.equal(stats.count, 21);
  // 60 + 30 + 0 + 30 online seconds of 60 + 60 + 60 + 30 monitored; 150 s of 360 unmonitored.
  assert.equal(stats.uptime, 120 / 210);
  assert.equal(stats.unmonitored, 150);
  // At 30 s a sample stands for 30 s: the last bucket's three fill their minute.
  assert.equal(rangeStats(range, 30, 0, 360).unmonitored, 120);
  assert.equal(stats.avgTps, (20 * 6 + 18 * 3) / 9);
  assert.equal(stats.minTps, 17);
  assert.equal(stats.peakPlayers, 5);
  assert.deepEqual(rangeStats(range, INTERVAL, 1000, 2000), {
    count: 0,
    uptime: NaN,
    unmonitored: 1000,
    avgTps: NaN,
    minTps: NaN,
    peakPlayers: NaN,
  });

  assert.equal(bucketAt(range, INTERVAL, 59), 0);
  assert.equal(bucketAt(range, INTERVAL, 150), -1);
  assert.equal(bucketAt(range, INTERVAL, 300), 3);
  assert.equal(lastOnlineEnd(range), 360);
  assert.ok(Number.isNaN(lastOnlineEnd(rangeColumns(rangeReply(60, [[0, 6, 0, null, 0]])))));
});

test('raw buckets are the samples themselves; malformed replies are refused', () => {
  const range = rangeColumns(
    rangeReply(3, [
      [0, 1, 1, 20, 1],
      [9, 1, 1, 19, 1],
      [60, 1, 1, 19, 1],
    ]),
  );
  const {
    data: [x],
    missing,
  } = chartSeries(range, INTERVAL);
  assert.deepEqual(x, [0, 9, 19, 60]); // a sample gap (over 30 s) breaks the line
  assert.deepEqual(missing, [[19, 60]]);
  // Samples 51 s apart are no gap for a server that samples every 30 s.
  assert.deepEqual(chartSeries(range, 30).missing, []);
  for (const bad of [
    null,
    { code: 200, data: null },
    { code: 200, data: { ...rangeReply(60, []).data, bucket_seconds: 0 } },
    { code: 200, data: { ...rangeReply(60, []).data, buckets: [{ time: 'x' }] } },
  ]) {
    assert.throws(() => rangeColumns(bad));
  }
});

test('MSPT where buckets have it; a range without any has no MSPT chart', () => {
  const reply = rangeReply(60, [
    [0, 6, 6, 20, 3],
    [60, 6, 6, 18, 5],
    [240, 6, 0, null, 0],
  ]);
  const plain = chartSeries(rangeColumns(reply), INTERVAL);
  assert.equal(plain.hasMspt, false);
  assert.deepEqual(plain.mspt, [
    [null, null, null, null],
    [null, null, null, null],
  ]);
  // The server's kind gives MSPT from the second bucket on; the slowest may be missing.
  Object.assign(reply.data.buckets[1], { mspt_avg: 62.5, mspt_max: 120 });
  Object.assign(reply.data.buckets[2], { mspt_avg: 12.25, mspt_max: null });
  const ticking = chartSeries(rangeColumns(reply), INTERVAL);
  assert.equal(ticking.hasMspt, true);
  assert.deepEqual(ticking.mspt, [
    [null, 62.5, null, 12.25],
    [null, 120, null, null],
  ]);
  reply.data.buckets[0].mspt_avg = 'slow';
  assert.throws(() => rangeColumns(reply));
  // The MSPT axis starts at 0 and keeps the 50-ms line in view.
  assert.deepEqual(msptAxisRange(null), [0, 60]);
  assert.deepEqual(msptAxisRange(12), [0, 60]);
  assert.deepEqual(msptAxisRange(120), [0, 132]);
});

test('the TPS axis keeps 20 and the threshold in view', () => {
  assert.deepEqual(tpsAxisRange(19.2, 20, null), [19, 21]);
  assert.deepEqual(tpsAxisRange(19.2, 20, 18), [17, 21]);
  assert.deepEqual(tpsAxisRange(3, 20, null), [1, 21]);
  assert.deepEqual(tpsAxisRange(undefined, undefined, null), [19, 21]);
});

// A range reply of buckets given as [time, samples, online, tpsSamples].
const bucketsReply = (width, buckets) => ({
  code: 200,
  data: {
    source: 'hour',
    from: '2024-05-01T00:00:00Z',
    to: '2024-08-01T00:00:00Z',
    bucket_seconds: width,
    buckets: buckets.map(([time, samples, online, tpsSamples]) => ({
      time,
      samples,
      online_samples: online,
      tps_samples: tpsSamples,
      tps_min: tpsSamples ? 19 : null,
      tps_avg: tpsSamples ? 19 : null,
      tps_max: tpsSamples ? 19 : null,
      players_max: 1,
      players_avg: 1,
      max_player: 20,
    })),
  },
});

test('"No data" counts every shaded stretch; a window without TPS readings has no TPS source', () => {
  for (const [stretches, from, to, seconds] of [
    [[], 0, 100, 0],
    [[[10, 15]], 0, 100, 5], // five seconds are shaded, and counted
    [
      [
        [-50, 10],
        [90, 200],
      ],
      0,
      100,
      20,
    ], // clipped to the window
  ]) {
    assert.equal(shadedSeconds(stretches, from, to), seconds, JSON.stringify(stretches));
  }
  for (const [buckets, source] of [
    [[['2024-05-01T00:00:00Z', 360, 360, 0]], false], // answered, never with a TPS
    [
      [
        ['2024-05-01T00:00:00Z', 360, 360, 0],
        ['2024-05-01T01:00:00Z', 360, 360, 1],
      ],
      true,
    ],
    [[['2024-05-01T00:00:00Z', 360, 0, 0]], true], // offline: nothing said of its source
    [[], true],
  ]) {
    assert.equal(hasTpsSource(rangeColumns(bucketsReply(3600, buckets))), source, JSON.stringify(buckets));
  }
});

test("the strip's days: uptime by the day's samples, incidents on every day they touch", () => {
  const day = 86400;
  const today = Date.UTC(2024, 6, 29) / 1000; // the strip's last day
  const now = today + 3600;
  const first = today - 89 * day;
  const range = rangeColumns(
    bucketsReply(day, [
      ['2024-05-01T00:00:00Z', 100, 100, 100], // before the strip
      [new Date(first * 1000).toISOString().replace('.000', ''), 8640, 8640, 8640],
      [new Date((today - day) * 1000).toISOString().replace('.000', ''), 1000, 995, 995],
      [new Date(today * 1000).toISOString().replace('.000', ''), 360, 300, 300],
    ]),
  );
  const incidents = [
    { start: today - day - 600, end: today + 60 }, // across midnight: both days
    { start: today + 100, end: NaN }, // still going
    { start: first - 3 * day, end: first - 2 * day }, // before the strip
  ];
  const days = stripDays(range, incidents, now);
  assert.equal(days.length, 90);
  assert.equal(days[0].start, first);
  assert.equal(days[89].start, today);
  assert.deepEqual(
    [days[0], days[1], days[88], days[89]].map((d) => [d.uptime, d.incidents]),
    [
      [1, 0],
      [NaN, 0],
      [0.995, 1],
      [300 / 360, 2],
    ],
  );
  assert.deepEqual([1, 0.999, 0.995, 0.9, NaN].map(uptimeClass), ['good', 'good', 'fair', 'poor', 'none']);
});

test('over more than a week the TPS band gives way to the minimum as a line', () => {
  const day = 86400;
  const reply = (days) => {
    const r = bucketsReply(day, [
      ['2024-05-01T00:00:00Z', 8640, 8000, 8000],
      ['2024-05-02T00:00:00Z', 8640, 8640, 8640],
    ]);
    r.data.to = new Date(Date.UTC(2024, 4, 1 + days)).toISOString().replace('.000', '');
    return r;
  };
  for (const [days, band] of [
    [7, true],
    [8, false],
  ]) {
    const { data, offline } = chartSeries(rangeColumns(reply(days)), 10);
    assert.deepEqual(data[2], [19, 19], `${days} d: the minimum`);
    assert.deepEqual(data[3], band ? [19, 19] : [null, null], `${days} d: the maximum`);
    assert.equal(offline.length, 1, `${days} d: the bucket with offline time is marked`);
  }
});

test("a player's days: every day the range touches, those without play filled in", () => {
  const day = (text) => parseSampleTime(`${text}T00:00:00Z`);
  const played = [
    { day: day('2024-04-30'), playtime: 7200, sessions: 3 },
    { day: day('2024-05-02'), playtime: 60, sessions: 1 },
  ];
  // From the middle of a day to the middle of another: both ends' days are drawn.
  const days = timelineDays(played, day('2024-04-30') + 43200, day('2024-05-03') + 1);
  assert.deepEqual(
    days.map((d) => [formatDateTime(d.day).slice(0, 10), d.playtime, d.sessions]),
    [
      ['2024-04-30', 7200, 3],
      ['2024-05-01', 0, 0],
      ['2024-05-02', 60, 1],
      ['2024-05-03', 0, 0],
    ],
  );
  assert.equal(timelineDays([], day('2024-05-01'), day('2024-05-31')).length, 30);
});
