// Times each dashboard range and the Players page in headless Chromium against a running
// Corvane: from the click (or the page's start) to the figures of the new window, with no read
// still pending. Prints one JSON object of milliseconds per view on standard output.
//   node bench/dashboard_views.mjs URL RUNS [DAY]
// With DAY (YYYY-MM-DD) the ranges are read on the window picked on the date picker for that
// day, so that they show a stored history rather than the present.
import { launchBrowser } from '../tests/browser/harness.mjs';

const [url, runsText = '3', day] = process.argv.slice(2);
const runs = Number(runsText);
const RANGES = { '1 h': 3600, '6 h': 21600, '24 h': 86400, '7 d': 604800, '30 d': 2592000, '90 d': 7776000, '1 y': 31536000 };
const settled = () => /samples$/.test(document.getElementById('window-count').textContent)
  && !document.querySelector('.stats').classList.contains('partial');

const browser = await launchBrowser();
const times = {};
const note = (name, ms) => { (times[name] ??= []).push(ms); };
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    let start = Date.now();
    await page.goto(url);
    await page.waitForFunction(settled, null, { timeout: 30_000 });
    note('page load (24 h)', Date.now() - start);
    if (day) {
      const label = await page.textContent('#window-label');
      await page.fill('#jump', day);
      await page.waitForFunction((before) => document.getElementById('window-label').textContent !== before,
        label, { timeout: 30_000 });
      await page.waitForFunction(settled, null, { timeout: 30_000 });
    }
    for (const [name, seconds] of Object.entries(RANGES)) {
      // From another range, so every view is a read of its own.
      await page.click(`[data-range="${seconds === 3600 ? 21600 : 3600}"]`);
      await page.waitForFunction(settled, null, { timeout: 30_000 });
      start = Date.now();
      await page.click(`[data-range="${seconds}"]`);
      await page.waitForFunction(settled, null, { timeout: 30_000 });
      note(name, Date.now() - start);
    }
    start = Date.now();
    await page.goto(new URL('players.html', url).href);
    await page.waitForFunction(() => document.querySelectorAll('#heatmap .slot').length === 168
      && document.querySelectorAll('#timeline .session').length > 0
      && document.getElementById('players-note').textContent === '', null, { timeout: 30_000 });
    note('Players page (30 d)', Date.now() - start);
    if (errors.length) throw new Error(errors.join('; '));
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify(times));
