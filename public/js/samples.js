// The newest samples the page holds, for the live card: one contiguous stretch of
// history, oldest first, in columns. The feed only ever answers "later than" and "earlier than" a time, so a
// reply always replaces everything on one side of the time it was asked about.

const COLUMNS = { t: Float64Array, online: Uint8Array, tps: Float64Array, players: Float64Array, max: Float64Array };

export function emptyColumns(length = 0) {
  return Object.fromEntries(Object.entries(COLUMNS).map(([k, Type]) => [k, new Type(length)]));
}

function concat(a, b) {
  const out = emptyColumns(a.t.length + b.t.length);
  for (const k of Object.keys(COLUMNS)) {
    out[k].set(a[k], 0);
    out[k].set(b[k], a[k].length);
  }
  return out;
}

function slice(cols, from, to) {
  return Object.fromEntries(Object.keys(COLUMNS).map((k) => [k, cols[k].subarray(from, to)]));
}

// Index of the first sample at or after t (upper = false) or after t (upper = true).
function search(times, t, upper) {
  let lo = 0,
    hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (times[mid] < t || (upper && times[mid] === t)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class SampleStore {
  constructor() {
    this.cols = emptyColumns();
  }

  get length() {
    return this.cols.t.length;
  }
  get oldest() {
    return this.length ? this.cols.t[0] : NaN;
  }
  get newest() {
    return this.length ? this.cols.t[this.length - 1] : NaN;
  }

  // Index of the newest sample at or before t, -1 when there is none.
  lastAtOrBefore(t) {
    return search(this.cols.t, t, true) - 1;
  }

  row(i) {
    const c = this.cols;
    return { t: c.t[i], online: c.online[i] === 1, tps: c.tps[i], players: c.players[i], max: c.max[i] };
  }

  // The reply to "later than <after>": every sample after that time.
  mergeLater(after, page) {
    this.cols = concat(slice(this.cols, 0, search(this.cols.t, after, true)), page);
  }

  // The reply to "earlier than <before>": the samples just before that time.
  mergeEarlier(before, page) {
    this.cols = concat(page, slice(this.cols, search(this.cols.t, before, false), this.length));
  }
}
