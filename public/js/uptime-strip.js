// The strip of the last 90 days above the charts: one bar per day of the host's clock, coloured
// by that day's uptime (its online samples over its samples), grey for a day without samples;
// hovering or focusing a bar says the day's uptime and incidents, and picking it shows the day.
import { number } from './i18n.js';
import { st } from './status-texts.js';
import { incidents as readIncidents } from './api.js';
import { formatDateTime } from './walltime.js';
import { element } from './page.js';
import { DAYS, DAY, stripDays, uptimeClass } from './uptime-days.js';

export class UptimeStrip {
  // bars: the element that holds the bars; detail: the line that says what the pointer is on;
  // feed: the history feed; onPick(dayStart) when a bar is picked.
  constructor(bars, detail, feed, onPick) {
    Object.assign(this, { bars, detail, feed, onPick });
    this.loading = false;
  }

  // Reads and draws the 90 days that end with the day of wall time `now`.
  async load(now) {
    if (this.loading || !Number.isFinite(now)) return;
    this.loading = true;
    try {
      const from = (Math.floor(now / DAY) - (DAYS - 1)) * DAY;
      const to = from + DAYS * DAY;
      const [range, report] = await Promise.all([this.feed.range(from, to, DAYS), readIncidents(from, to)]);
      this.draw(stripDays(range, report.incidents, now));
    } catch (err) {
      this.detail.textContent = st.stripFailed(err.message ?? String(err));
    } finally {
      this.loading = false;
    }
  }

  draw(days) {
    const say = (text) => {
      this.detail.textContent = text;
    };
    this.bars.replaceChildren(
      ...days.map((day) => {
        const date = formatDateTime(day.start).slice(0, 10);
        const label = Number.isNaN(day.uptime)
          ? st.stripNoData(date)
          : st.stripDay(
              date,
              `${number(day.uptime * 100, day.uptime < 1 && day.uptime >= 0.999 ? 2 : 1)} %`,
              day.incidents,
            );
        const bar = element('button', '', { type: 'button', title: label });
        bar.className = 'day';
        bar.dataset.uptime = uptimeClass(day.uptime);
        if (day.incidents) bar.dataset.incidents = String(day.incidents);
        bar.setAttribute('aria-label', label);
        bar.addEventListener('pointerenter', () => say(label));
        bar.addEventListener('focus', () => say(label));
        bar.addEventListener('click', () => this.onPick(day.start));
        return bar;
      }),
    );
    say('');
  }
}
