// What both pages share: finding elements, their fixed texts, the range buttons, the history
// feed's connection, and what the visitor is shown (the names, the logout control).
import { t } from './i18n.js';
import { Feed } from './feed.js';
import { zoneText } from './walltime.js';
import { access } from './api.js';

export { applyTexts } from './i18n.js';

export const $ = (id) => document.getElementById(id);

export const show = (el, visible) => {
  el.hidden = !visible;
};

// A new element with its text and any further properties.
export const element = (tag, text, props = {}) =>
  Object.assign(document.createElement(tag), { textContent: text, ...props });

// Each range button hands its range, in seconds, to `onPick`.
export function onRangePicked(onPick) {
  for (const button of document.querySelectorAll('[data-range]')) {
    button.addEventListener('click', () => onPick(Number(button.dataset.range)));
  }
}

export function markRange(seconds) {
  for (const button of document.querySelectorAll('[data-range]')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.range) === seconds));
  }
}

// The footer names the zone of the host's clock, once the thresholds have said which it is.
export function showClockZone({ utcOffset, timeZone }) {
  if (utcOffset !== null) $('clock-note').textContent = t.clockZone(zoneText(utcOffset, timeZone));
}

// The feed is served beside the page, over wss: when the page came over https:.
export function openFeed() {
  const url = new URL('ws', document.baseURI);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return new Feed(url);
}

// What this visitor is shown, read once per page: whether player names are (a server in counts
// mode leaves them out for visitors without a session), and whether a viewer's session is open,
// which shows the logout control (a form posted to `logout`, beside the page).
export const visitor = access().then(
  (seen) => {
    show($('logout'), seen.viewer);
    return seen;
  },
  () => ({ names: true, viewer: false }),
);
