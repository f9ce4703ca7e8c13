// Tick health on the dashboard: a Paper-kind simulator asked for "mspt" (rcon.mspt), whose
// lagging ticks show on the live card beside the TPS and on the MSPT chart under the TPS
// chart, drawn from stored rows (raw and rolled up); a history without tick times has no such
// chart (dashboard.test.mjs).
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { freePort, hostEnv, launchBrowser, makeWorkdir, startCorvane, startGamesim, stop, until } from './harness.mjs';

const HOST_ENV = hostEnv();

// Sixty days of samples every 5 minutes with tick times, the tick_times table made as the store
// makes it (its migration then finds it in place), and a slow stretch among them; the start folds
// them into the rollups.
const SEED = `
CREATE TABLE IF NOT EXISTS tick_times (time_index DATETIME NOT NULL PRIMARY KEY, mspt_avg REAL NOT NULL, mspt_max REAL);
INSERT INTO data WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 17279)
  SELECT datetime('now', 'localtime', printf('-%d seconds', 300 + 300 * i)), 1, 20, 2, 20, '' FROM n;
INSERT INTO tick_times SELECT time_index, CASE WHEN rowid BETWEEN 300 AND 330 THEN 75.5 ELSE 12.5 END,
  CASE WHEN rowid BETWEEN 300 AND 330 THEN 120 ELSE 30 END FROM data;
`;

const text = (page, selector) => page.locator(selector).innerText();

describe('tick health', () => {
  let sim, corvane, browser, workdir, url;

  before(async () => {
    // TPS 10: each tick takes 100 ms, twice its share of the second.
    sim = await startGamesim(['--kind', 'paper', '--speed', '0', '--tps', '10']);
    const port = await freePort();
    workdir = makeWorkdir({
      webPort: port,
      rconPort: sim.port,
      serverInfo: { name: 'Laggy' },
      seedSql: SEED,
      env: HOST_ENV,
      mspt: true,
    });
    corvane = await startCorvane(workdir, port, HOST_ENV);
    browser = await launchBrowser();
    url = `http://127.0.0.1:${port}/`;
  });

  after(async () => {
    await browser?.close();
    if (corvane) await stop(corvane);
    if (sim) await stop(sim);
    if (workdir) fs.rmSync(workdir, { recursive: true, force: true });
  });

  async function open() {
    const context = await browser.newContext({ timezoneId: 'America/Los_Angeles', locale: 'en-US' });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (err) => page.errors.push(err.message));
    page.received = [];
    page.on('websocket', (ws) => ws.on('framereceived', ({ payload }) => page.received.push(String(payload))));
    await page.goto(url);
    return page;
  }

  const chartShown = (page) => until('the MSPT chart', async () => page.locator('#chart-mspt').isVisible());

  test('the live card shows MSPT beside TPS and the chart draws the stored tick times', async () => {
    const page = await open();
    await chartShown(page);
    assert.equal(await page.locator('#mspt-title').isVisible(), true);
    assert.match(await text(page, '#chart-mspt'), /MSPT/);
    await until('a sample with MSPT', async () => (await text(page, '#live-tps')) === '10.00 TPS · 100.0 ms', 40_000);
    assert.equal(await page.locator('#live-tps').getAttribute('data-health'), 'poor');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the one-year view draws MSPT from the rollups', async () => {
    const page = await open();
    await chartShown(page);
    await page.locator('[data-range="31536000"]').click();
    await until('the 1-year view', async () =>
      page.received.some((m) => m.includes('"source":"hour"') && m.includes('"mspt_avg":')),
    );
    assert.equal(await page.locator('#chart-mspt').isVisible(), true);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
