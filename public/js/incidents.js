// The incidents list under the charts: the outages and lag episodes of the window in view,
// newest first, each with its length, who was on when it began and what became of its alert,
// and a link that brings it to the middle of the charts.
import { duration, number } from './i18n.js';
import { st } from './status-texts.js';
import { incidents as readIncidents } from './api.js';
import { formatDateTime } from './walltime.js';
import { element, show, visitor } from './page.js';

// Beyond this many the list says how many more there are.
const LISTED = 50;

// One incident's line, without its link text: when, how long, the worst TPS, who (how many,
// where names are not shown), the alert.
export function incidentDetails(incident, now, namesShown = true) {
  const open = Number.isNaN(incident.end);
  const length = open ? now - incident.start : incident.duration;
  const parts = [
    `${formatDateTime(incident.start).slice(0, 16)} – ${open ? st.ongoing : formatDateTime(incident.end).slice(0, 16)}`,
    Number.isFinite(length) ? duration(length) : '',
    Number.isFinite(incident.worstTps) ? st.worstTps(number(incident.worstTps, 2)) : '',
    namesShown ? st.whoWasOn(incident.names) : st.howManyOn(incident.players),
    (open && incident.alert === 'tuning' ? st.alerts.tuningOpen : st.alerts[incident.alert]) ?? incident.alert,
  ];
  return parts.filter(Boolean).join(' · ');
}

export class IncidentList {
  // list: the <ol>; note: the element that says when there are none or more; onPick(incident)
  // when an incident's link is followed; now() the host's wall-clock time, for those that last.
  constructor(list, note, onPick, now) {
    Object.assign(this, { list, note, onPick, now });
    this.asked = 0;
  }

  // Lists the incidents of [from, to); a later call wins over one still waiting.
  async show(from, to) {
    const ask = ++this.asked;
    let report, namesShown;
    try {
      [report, { names: namesShown }] = await Promise.all([readIncidents(from, to), visitor]);
    } catch (err) {
      if (ask === this.asked) this.say(st.incidentsFailed(err.message));
      return;
    }
    if (ask !== this.asked) return;
    const shown = report.incidents.slice(0, LISTED);
    const now = this.now();
    this.list.replaceChildren(
      ...shown.map((incident) => {
        const link = element('a', st.kinds[incident.kind] ?? incident.kind, { href: '#charts' });
        link.dataset.kind = incident.kind;
        link.addEventListener('click', () => this.onPick(incident));
        const item = element('li', '');
        item.dataset.kind = incident.kind;
        item.append(link, ` ${incidentDetails(incident, now, namesShown)}`);
        return item;
      }),
    );
    const more = report.total - shown.length;
    this.say(shown.length ? (more > 0 ? st.moreIncidents(more) : '') : st.noIncidents);
  }

  say(text) {
    this.note.textContent = text;
    show(this.note, Boolean(text));
  }
}
