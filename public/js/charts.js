// The TPS, MSPT and player charts: uPlot instances over one time window, drawn from the
// range read's buckets: the TPS average with its min-max band, the MSPT average and slowest
// with the 50-ms line (shown only while the buckets have MSPT), the players' peak and
// average, offline stretches and unmonitored time shaded, the low-TPS threshold when one
// is set, and a drag (mouse or touch) that pans the window.
import { formatDateTime, formatTicks } from './walltime.js';
import { t, number } from './i18n.js';
import { msptAxisRange, tpsAxisRange } from './ranges.js';

// A tick's share of the second at 20 TPS: above it the server falls behind.
const TICK_BUDGET_MS = 50;

const uPlot = globalThis.uPlot;

function colours() {
  const style = getComputedStyle(document.documentElement);
  const get = (name) => style.getPropertyValue(name).trim();
  return {
    text: get('--muted'),
    grid: get('--grid'),
    offline: get('--offline-band'),
    missing: get('--missing-band'),
    tps: get('--chart-tps'),
    mspt: get('--chart-mspt'),
    players: get('--chart-players'),
    capacity: get('--chart-capacity'),
    threshold: get('--poor'),
  };
}

function chartHeight() {
  return window.matchMedia('(max-width: 640px)').matches ? 170 : 220;
}

export class Charts {
  // targets: { tps, mspt, msptTitle, players: Element }; onPan(deltaSeconds) while dragging;
  // onHover(wallSeconds or null) as the pointer moves over the charts.
  constructor(targets, onPan, onHover) {
    if (!uPlot) throw new Error('the chart library is missing (public/vendor/uplot)');
    this.targets = targets;
    this.onPan = onPan;
    this.onHover = onHover;
    this.data = [[], [], [], [], [], [], []];
    this.mspt = [[], []];
    this.hasMspt = false;
    this.offline = [];
    this.missing = [];
    this.threshold = null;
    this.window = null;
    this.plots = [];
    this.build();
    new ResizeObserver(() => this.resize()).observe(targets.tps);
  }

  build() {
    for (const plot of this.plots) plot.destroy();
    const c = colours();
    const width = this.targets.tps.clientWidth || 600;
    const axis = (extra = {}) => ({
      stroke: c.text,
      grid: { stroke: c.grid, width: 1 },
      ticks: { stroke: c.grid, width: 1 },
      ...extra,
    });
    const timeAxis = axis({ space: 70, size: 44, values: (u, splits, _i, _space, incr) => formatTicks(splits, incr) });
    const base = {
      width,
      height: chartHeight(),
      tzDate: (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC'),
      cursor: { sync: { key: 'corvane' }, drag: { x: false, y: false, setScale: false }, points: { size: 6 } },
      legend: { live: true },
      plugins: [this.bandPlugin(c), this.panPlugin()],
      hooks: { setCursor: [(u) => this.onHover?.(u.cursor.idx == null ? null : u.data[0][u.cursor.idx])] },
    };
    const timeSeries = { label: t.time, value: (_u, v) => (v == null ? '—' : formatDateTime(v)) };
    const line = (label, stroke, digits, extra = {}) => ({
      label,
      stroke,
      width: 2,
      spanGaps: false,
      points: { show: false },
      value: (_u, v) => (v == null ? '—' : number(v, digits)),
      ...extra,
    });
    const tps = new uPlot(
      {
        ...base,
        plugins: [...base.plugins, this.linePlugin(c.threshold, () => this.threshold)],
        scales: { x: { time: true }, y: { range: (u, min, max) => tpsAxisRange(min, max, this.threshold) } },
        axes: [timeAxis, axis({ size: 40 })],
        series: [
          timeSeries,
          line(t.tps, c.tps, 2),
          line(t.tpsLow, `${c.tps}66`, 2, { width: 1 }),
          line(t.tpsHigh, `${c.tps}66`, 2, { width: 1 }),
        ],
        bands: [{ series: [3, 2], fill: `${c.tps}33` }],
      },
      this.tpsData(),
      this.targets.tps,
    );
    const mspt = new uPlot(
      {
        ...base,
        plugins: [...base.plugins, this.linePlugin(c.threshold, () => TICK_BUDGET_MS)],
        scales: { x: { time: true }, y: { range: (_u, _min, max) => msptAxisRange(max) } },
        axes: [timeAxis, axis({ size: 40 })],
        series: [timeSeries, line(t.mspt, c.mspt, 1), line(t.msptMax, `${c.mspt}88`, 1, { width: 1, dash: [3, 3] })],
      },
      this.msptData(),
      this.targets.mspt,
    );
    const players = new uPlot(
      {
        ...base,
        scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, Math.max(5, Math.ceil((max ?? 0) * 1.1))] } },
        axes: [timeAxis, axis({ size: 40 })],
        series: [
          timeSeries,
          line(t.playersPeak, c.players, 0, { fill: `${c.players}22` }),
          line(t.playersAverage, c.players, 1, { width: 1, dash: [3, 3] }),
          line(t.capacity, c.capacity, 0, { dash: [6, 4], width: 1.5 }),
        ],
      },
      this.playerData(),
      this.targets.players,
    );
    this.plots = [tps, players, mspt];
    if (this.window) this.setWindow(...this.window);
  }

  tpsData() {
    return [this.data[0], this.data[1], this.data[2], this.data[3]];
  }
  playerData() {
    return [this.data[0], this.data[4], this.data[5], this.data[6]];
  }
  msptData() {
    return [this.data[0], ...this.mspt];
  }

  // Unmonitored time in grey, offline time in red, as strong as the share of offline samples,
  // and marked in full along the top, so that a short outage in a long bucket still shows.
  bandPlugin(c) {
    const fill = (u, stretches, style, alpha) => {
      const { min, max } = u.scales.x;
      const { ctx, bbox } = u;
      ctx.fillStyle = style;
      for (const [from, to, share = 1] of stretches) {
        if (to < min || from > max) continue;
        const x0 = u.valToPos(Math.max(from, min), 'x', true);
        const x1 = u.valToPos(Math.min(to, max), 'x', true);
        ctx.globalAlpha = alpha(share);
        ctx.fillRect(x0, bbox.top, Math.max(1, x1 - x0), bbox.height);
      }
    };
    return {
      hooks: {
        drawClear: (u) => {
          u.ctx.save();
          fill(u, this.missing, c.missing, () => 1);
          fill(u, this.offline, c.offline, (share) => Math.max(0.35, share));
          const { min, max } = u.scales.x;
          u.ctx.globalAlpha = 1;
          u.ctx.fillStyle = c.threshold;
          for (const [from, to] of this.offline) {
            if (to < min || from > max) continue;
            const x0 = u.valToPos(Math.max(from, min), 'x', true);
            const x1 = u.valToPos(Math.min(to, max), 'x', true);
            u.ctx.fillRect(x0, u.bbox.top, Math.max(2, x1 - x0), 4 * devicePixelRatio);
          }
          u.ctx.restore();
        },
      },
    };
  }

  // A dashed horizontal line at value(), when it is a number.
  linePlugin(stroke, value) {
    return {
      hooks: {
        draw: (u) => {
          const at = value();
          if (!Number.isFinite(at)) return;
          const { ctx, bbox } = u;
          const y = u.valToPos(at, 'y', true);
          ctx.save();
          ctx.strokeStyle = stroke;
          ctx.setLineDash([4, 4]);
          ctx.lineWidth = 1.5;
          ctx.beginPath();
          ctx.moveTo(bbox.left, y);
          ctx.lineTo(bbox.left + bbox.width, y);
          ctx.stroke();
          ctx.restore();
        },
      },
    };
  }

  // Horizontal drags pan; vertical ones are left to the page so a phone still scrolls.
  panPlugin() {
    return {
      hooks: {
        init: (u) => {
          const over = u.over;
          over.style.touchAction = 'pan-y';
          let lastX = null;
          over.addEventListener('pointerdown', (e) => {
            lastX = e.clientX;
            over.setPointerCapture(e.pointerId);
            over.classList.add('dragging');
          });
          over.addEventListener('pointermove', (e) => {
            if (lastX === null) return;
            const dx = e.clientX - lastX;
            lastX = e.clientX;
            const { min, max } = u.scales.x;
            if (dx && over.clientWidth) this.onPan((-dx * (max - min)) / over.clientWidth);
          });
          const end = () => {
            lastX = null;
            over.classList.remove('dragging');
          };
          over.addEventListener('pointerup', end);
          over.addEventListener('pointercancel', end);
        },
      },
    };
  }

  // series: chartSeries() of ranges.js.
  setData({ data, mspt, hasMspt, offline, missing }) {
    this.data = data;
    this.mspt = mspt;
    this.offline = offline;
    this.missing = missing;
    const [tps, players, msptPlot] = this.plots;
    tps.setData(this.tpsData(), false);
    players.setData(this.playerData(), false);
    msptPlot.setData(this.msptData(), false);
    if (hasMspt !== this.hasMspt) {
      this.hasMspt = hasMspt;
      this.targets.mspt.hidden = !hasMspt;
      this.targets.msptTitle.hidden = !hasMspt;
      if (hasMspt) this.resize();
    }
    if (this.window) this.setWindow(...this.window);
  }

  setThreshold(value) {
    this.threshold = Number.isFinite(value) ? value : null;
    this.plots[0]?.setData(this.tpsData()); // the axis takes the threshold in
    if (this.window) this.setWindow(...this.window);
  }

  setWindow(min, max) {
    this.window = [min, max];
    for (const plot of this.plots) plot.setScale('x', { min, max });
  }

  resize() {
    const width = this.targets.tps.clientWidth;
    if (!width) return;
    for (const plot of this.plots) plot.setSize({ width, height: chartHeight() });
  }
}
