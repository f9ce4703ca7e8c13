// The TPS and player charts: two uPlot instances over one time window, with offline
// stretches shaded and a drag (mouse or touch) that pans the window.
import { formatDateTime, formatTicks } from './walltime.js';
import { t, number } from './i18n.js';

const uPlot = globalThis.uPlot;

function colours() {
  const style = getComputedStyle(document.documentElement);
  const get = (name) => style.getPropertyValue(name).trim();
  return {
    text: get('--muted'), grid: get('--grid'), offline: get('--offline-band'),
    tps: get('--chart-tps'), players: get('--chart-players'), capacity: get('--chart-capacity'),
  };
}

function chartHeight() {
  return window.matchMedia('(max-width: 640px)').matches ? 170 : 220;
}

export class Charts {
  // targets: { tps: Element, players: Element }; onPan(deltaSeconds) while dragging.
  constructor(targets, onPan) {
    if (!uPlot) throw new Error('the chart library is missing (public/vendor/uplot)');
    this.targets = targets;
    this.onPan = onPan;
    this.data = [[], [], [], []];
    this.bands = [];
    this.window = null;
    this.plots = [];
    this.build();
    new ResizeObserver(() => this.resize()).observe(targets.tps);
  }

  build() {
    for (const plot of this.plots) plot.destroy();
    const c = colours();
    const width = this.targets.tps.clientWidth || 600;
    const axis = (extra = {}) => ({ stroke: c.text, grid: { stroke: c.grid, width: 1 }, ticks: { stroke: c.grid, width: 1 }, ...extra });
    const timeAxis = axis({ space: 70, size: 44, values: (u, splits, _i, _space, incr) => formatTicks(splits, incr) });
    const base = {
      width,
      height: chartHeight(),
      tzDate: (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC'),
      cursor: { sync: { key: 'corvane' }, drag: { x: false, y: false, setScale: false }, points: { size: 6 } },
      legend: { live: true },
      plugins: [this.bandPlugin(c.offline), this.panPlugin()],
    };
    const timeSeries = { label: t.time, value: (_u, v) => (v == null ? '—' : formatDateTime(v)) };
    const line = (label, stroke, digits, extra = {}) => ({
      label, stroke, width: 2, spanGaps: false, points: { show: false },
      value: (_u, v) => (v == null ? '—' : number(v, digits)), ...extra,
    });
    const tps = new uPlot({
      ...base,
      scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, Math.max(20, Math.ceil(max ?? 20))] } },
      axes: [timeAxis, axis({ size: 40 })],
      series: [timeSeries, line(t.tps, c.tps, 2, { fill: `${c.tps}22` })],
    }, [this.data[0], this.data[1]], this.targets.tps);
    const players = new uPlot({
      ...base,
      scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, Math.max(5, Math.ceil((max ?? 0) * 1.1))] } },
      axes: [timeAxis, axis({ size: 40 })],
      series: [timeSeries, line(t.players, c.players, 0, { fill: `${c.players}22` }), line(t.capacity, c.capacity, 0, { dash: [6, 4], width: 1.5 })],
    }, [this.data[0], this.data[2], this.data[3]], this.targets.players);
    this.plots = [tps, players];
    if (this.window) this.setWindow(...this.window);
  }

  bandPlugin(fill) {
    return {
      hooks: {
        drawClear: (u) => {
          const { min, max } = u.scales.x;
          const { ctx, bbox } = u;
          ctx.save();
          ctx.fillStyle = fill;
          for (const [from, to] of this.bands) {
            if (to < min || from > max) continue;
            const x0 = u.valToPos(Math.max(from, min), 'x', true);
            const x1 = u.valToPos(Math.min(to, max), 'x', true);
            ctx.fillRect(x0, bbox.top, Math.max(1, x1 - x0), bbox.height);
          }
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
          const end = () => { lastX = null; over.classList.remove('dragging'); };
          over.addEventListener('pointerup', end);
          over.addEventListener('pointercancel', end);
        },
      },
    };
  }

  setData({ data, bands }) {
    this.data = data;
    this.bands = bands;
    const [tps, players] = this.plots;
    tps.setData([data[0], data[1]], false);
    players.setData([data[0], data[2], data[3]], false);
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
