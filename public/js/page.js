// What both pages share: finding elements, their fixed texts, the range buttons and the
// history feed's connection.
import { t, lang } from './i18n.js';
import { Feed } from './feed.js';
import { zoneText } from './walltime.js';

export const $ = (id) => document.getElementById(id);

export const show = (el, visible) => {
  el.hidden = !visible;
};

// A new element with its text and any further properties.
export const element = (tag, text, props = {}) =>
  Object.assign(document.createElement(tag), { textContent: text, ...props });

// A page's fixed texts come from its markup alone: data-text names an element's text (the
// <title> too), data-label its aria-label, and a range button's data-range its label; a view's
// own texts (`more`) beside the shared ones.
export function applyTexts(more = {}) {
  const text = (key) => more[key] ?? t[key];
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  for (const el of document.querySelectorAll('[data-text]')) el.textContent = text(el.dataset.text);
  for (const el of document.querySelectorAll('[data-label]')) el.setAttribute('aria-label', text(el.dataset.label));
  for (const button of document.querySelectorAll('[data-range]')) button.textContent = t.ranges[button.dataset.range];
}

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
