// The dashboard as web.access shows it, in headless Chromium: a server in counts mode shows a
// visitor without a session its counts and, where names would be, one line saying they are not
// shown, with no name anywhere in either page; the login page in the dashboard's language and
// theme; a viewer who logs in sees the names and a logout control that ends the session.
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import {
  corvaneBin,
  freePort,
  hostEnv,
  launchBrowser,
  makeWorkdir,
  startCorvane,
  startGamesim,
  stop,
  until,
} from './harness.mjs';

// With --speed 0 the simulated world stands still in its first state: these two players. The
// stored hour names a third, seen only in the history.
const SIM_PLAYERS = ['amber_fox', 'BlockSmith'];
const NAMES = [...SIM_PLAYERS, 'old_timer'];
const SEED = `
INSERT INTO data WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 359)
  SELECT datetime('now', 'localtime', printf('-%d seconds', 60 + 10 * i)), 1, 19.5, 2, 20,
         'old_timer,amber_fox' FROM n;
`;
const PASSWORD = 'viewer pass';
const NAMES_HIDDEN = {
  'en-US': 'This server does not show player names.',
  'zh-CN': '此服务器不公开玩家名称。',
};

const text = (page, selector) => page.locator(selector).innerText();
const namesIn = (html) => NAMES.filter((name) => html.includes(name));

describe('access modes', () => {
  const env = hostEnv();
  let sim, corvane, browser, workdir, url;

  before(async () => {
    sim = await startGamesim(['--speed', '0', '--tps', '19.5', '--max-players', '20']);
    const port = await freePort();
    const hash = execFileSync(corvaneBin, ['hash-password'], { input: PASSWORD }).toString().trim();
    workdir = makeWorkdir({
      webPort: port,
      rconPort: sim.port,
      serverInfo: { name: 'Counts' },
      seedSql: SEED,
      env,
      webLines: ['  access: counts', '  viewers:', '    - name: ops', `      passwordHash: ${JSON.stringify(hash)}`],
    });
    corvane = await startCorvane(workdir, port, env);
    browser = await launchBrowser();
    url = `http://127.0.0.1:${port}/`;
  });

  after(async () => {
    await browser?.close();
    if (corvane) await stop(corvane);
    if (sim) await stop(sim);
    if (workdir) fs.rmSync(workdir, { recursive: true, force: true });
  });

  async function open(locale, options = {}) {
    const context = await browser.newContext({ locale, viewport: { width: 1280, height: 900 }, ...options });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (err) => page.errors.push(err.message));
    return page;
  }

  for (const locale of Object.keys(NAMES_HIDDEN)) {
    test(`${locale}: without a session the pages say that names are not shown, and show none`, async () => {
      const page = await open(locale);
      await page.goto(url);
      await until('the live card', async () => (await text(page, '#live-players')) === '2 / 20', 30_000);
      await until('the names note', async () => (await text(page, '#names-note')) === NAMES_HIDDEN[locale]);
      assert.equal(await page.locator('#live-names li').count(), 0);
      assert.equal(await page.locator('#logout').isVisible(), false);
      await page.click('[data-range="3600"]');
      await until(
        'the hour of history',
        async () => Number((await text(page, '#window-count')).replace(/\D/g, '')) >= 300,
      );
      // The players chart lies below the fold: hover() scrolls it into view first.
      const over = page.locator('#chart-players .u-over');
      const box = await over.boundingBox();
      await over.hover({ position: { x: box.width / 2, y: box.height / 2 } });
      const hover = await until('the hover line', async () => text(page, '#hover-names'));
      assert.ok(hover.includes(NAMES_HIDDEN[locale]), hover);
      assert.match(hover, /[:：] ?2 /);
      assert.deepEqual(namesIn(await page.content()), []);

      await page.click('#players-link');
      await until('the players seen', async () => (await text(page, '#active')) !== '—');
      await until('the heat map', async () => (await page.locator('#heatmap .slot').count()) === 168);
      const notes = await page.locator('.names-hidden').allInnerTexts();
      assert.deepEqual(notes, [NAMES_HIDDEN[locale], NAMES_HIDDEN[locale], NAMES_HIDDEN[locale]]);
      assert.equal(await page.locator('#player-search').isVisible(), false);
      assert.deepEqual(namesIn(await page.content()), []);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('the login page follows the language and theme; a viewer sees the names until logout', async () => {
    const light = await open('en-US', { colorScheme: 'light' });
    await light.goto(`${url}login.html`);
    assert.equal(await text(light, 'h1'), 'Log in');
    const lightBackground = await light.evaluate(() => globalThis.getComputedStyle(document.body).backgroundColor);
    await light.context().close();

    const page = await open('zh-CN', { colorScheme: 'dark' });
    await page.goto(`${url}login.html`);
    assert.equal(await text(page, 'h1'), '登录');
    assert.equal(await text(page, 'label[for=name]'), '名称');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.notEqual(
      await page.evaluate(() => globalThis.getComputedStyle(document.body).backgroundColor),
      lightBackground,
    );
    await page.fill('#name', 'ops');
    await page.fill('#password', PASSWORD);
    await page.click('button[type=submit]');
    await until('the dashboard', async () => page.url() === url);
    await until('the names', async () => (await text(page, '#live-names')).includes(SIM_PLAYERS[0]), 30_000);
    assert.equal(await text(page, '#logout'), '退出登录');
    await page.click('#players-link');
    await until('the top list', async () => (await text(page, '#top')).includes('old_timer'));
    assert.ok(await page.locator('#logout').isVisible());

    await page.click('#logout button');
    await until('the login page', async () => page.url() === `${url}login.html`);
    assert.deepEqual(await page.context().cookies(), []);
    await page.goto(url);
    await until('the names note', async () => (await text(page, '#names-note')) === NAMES_HIDDEN['zh-CN']);
    assert.equal(await page.locator('#logout').isVisible(), false);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
