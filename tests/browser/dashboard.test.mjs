// The dashboard in headless Chromium against the built Corvane, the game simulator and a
// seeded history. Corvane runs in a host zone far from UTC (CORVANE_TEST_ZONE), its clock a
// few minutes before midnight there, and the browser in another zone, so any conversion of
// the host's wall-clock digits, or any reading of the date in the wrong zone, would show.
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  freePort,
  hostEnv,
  hostZone,
  HOST_OFFSETS,
  launchBrowser,
  makeWorkdir,
  sqlite,
  startCorvane,
  startGamesim,
  stop,
  until,
  screenshotDir,
} from './harness.mjs';

const HOST_ENV = hostEnv();
const BROWSER_ZONE = 'America/Los_Angeles';
const SERVER_INFO = {
  name: 'Test Realm <β> & Co',
  address: 'play.test-realm.example:25565',
  website: 'https://test-realm.example/about',
  description: 'Survival since 2019.\n<b>Be kind</b> & have fun.',
};

// The last twenty hours (one lowest TPS, one peak, a slow stretch and fifteen offline
// minutes), and an older two hours beyond the first day, reached only by walking back.
const row = (age, { online, tps, players }) =>
  `SELECT datetime('now', 'localtime', printf('-%d seconds', ${age})), ${online}, ${tps}, ${players}, ${online} * 20, ''`;
const SEED = `
INSERT INTO data WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 7199)
  ${row('60 + 10 * i', {
    online: 'CASE WHEN i BETWEEN 1000 AND 1089 THEN 0 ELSE 1 END',
    tps: `CASE WHEN i BETWEEN 1000 AND 1089 THEN 0 WHEN i = 50 THEN 7.25
               WHEN i BETWEEN 3000 AND 3060 THEN 15 + (i % 7) * 0.3 ELSE round(19.45 + 0.45 * sin(i / 97.0), 2) END`,
    players: `CASE WHEN i BETWEEN 1000 AND 1089 THEN 0 WHEN i = 60 THEN 17
                   ELSE 6 + CAST(round(5 * sin(i / 360.0)) AS INTEGER) END`,
  })} FROM n;
INSERT INTO data WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 719)
  ${row('30 * 3600 + 10 * i', {
    online: '1',
    tps: 'CASE WHEN i = 400 THEN 11.11 ELSE 19 END',
    players: 'CASE WHEN i = 500 THEN 42 ELSE 5 END',
  })} FROM n;
`;

// With --speed 0 the simulated world stands still in its first state: these two players.
const SIM_PLAYERS = ['amber_fox', 'BlockSmith'];

const text = (page, selector) => page.locator(selector).innerText();

// Every fixed text the markup names, with what it shows, where a language's table lacks it (the
// text reads "undefined") or gives a function where a text belongs.
const untranslated = (page) =>
  page.evaluate(() =>
    [
      ...[...document.querySelectorAll('[data-text]')].map((el) => [el.dataset.text, el.textContent]),
      ...[...document.querySelectorAll('[data-label]')].map((el) => [el.dataset.label, el.getAttribute('aria-label')]),
    ].filter(([, shown]) => !shown || shown === 'undefined' || shown.includes('=>')),
  );

describe('dashboard', () => {
  let sim, corvane, browser, workdir, port, url;

  before(async () => {
    sim = await startGamesim(['--speed', '0', '--tps', '19.5', '--max-players', '37']);
    port = await freePort();
    workdir = makeWorkdir({ webPort: port, rconPort: sim.port, serverInfo: SERVER_INFO, seedSql: SEED, env: HOST_ENV });
    corvane = await startCorvane(workdir, port, HOST_ENV);
    browser = await launchBrowser();
    url = `http://127.0.0.1:${port}/`;
    fs.mkdirSync(screenshotDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    if (corvane) await stop(corvane);
    if (sim) await stop(sim);
    if (workdir) fs.rmSync(workdir, { recursive: true, force: true });
  });

  // `namesDelay`: milliseconds each read of a sample's player names is held back.
  async function open({ namesDelay = 0, ...options } = {}) {
    const context = await browser.newContext({ timezoneId: BROWSER_ZONE, locale: 'en-US', ...options });
    if (namesDelay) {
      await context.route(/\/api\/\?type=detailed_info/, async (route) => {
        await new Promise((r) => {
          setTimeout(r, namesDelay);
        });
        await route.continue();
      });
    }
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    page.sent = [];
    page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => page.sent.push(String(payload))));
    await page.goto(url);
    page.errors = errors;
    return page;
  }

  // The first reply is the newest 60 samples; the day's 7200 follow in the range reply.
  const dayLoaded = (page) =>
    until('the day to load', async () => Number((await text(page, '#window-count')).replace(/\D/g, '')) >= 7200);

  const liveSample = (page) =>
    until(
      'a sample from the simulator',
      async () => (await text(page, '#live-names')).includes(SIM_PLAYERS[0]),
      30_000,
    );

  test('the header shows the configured description, as text', async () => {
    const page = await open();
    await until('the server name', async () => (await text(page, '#server-name')) === SERVER_INFO.name);
    assert.equal(await text(page, '#server-address'), SERVER_INFO.address);
    assert.equal(await page.locator('#server-website').getAttribute('href'), SERVER_INFO.website);
    assert.equal(await page.locator('#server-description').textContent(), SERVER_INFO.description);
    assert.match(await page.title(), /^Test Realm <β> & Co/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the live card shows the simulator and the host clock digits, and names the zone', async () => {
    // The names come well after the sample: the card shows either of them only with the other.
    const page = await open({ namesDelay: 1500 });
    await until(
      'a sample from the simulator',
      async () =>
        (await text(page, '#live-tps')) === '19.50' || (await text(page, '#live-names')).includes(SIM_PLAYERS[0]),
      30_000,
    );
    assert.deepEqual(await page.locator('#live-names li').allInnerTexts(), SIM_PLAYERS);
    assert.equal(
      await text(page, '#clock-note'),
      `Times are the host's clock, ${HOST_OFFSETS[hostZone]} (${hostZone})`,
    );
    assert.equal(await text(page, '#live-badge'), 'Online');
    assert.equal(await text(page, '#live-tps'), '19.50');
    assert.equal(await page.locator('#live-tps').getAttribute('data-health'), 'good');
    assert.equal(await text(page, '#live-players'), '2 / 37');
    const shown = await text(page, '#live-time');
    assert.equal(
      sqlite(path.join(workdir, 'data/history.db'), `SELECT count(*) FROM data WHERE time_index = '${shown}';`).trim(),
      '1',
    );
    assert.match(await text(page, '#live-ago'), /just now|\d+ s ago/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the charts hold the seeded history and panning back reads the earlier range', async () => {
    const page = await open();
    await dayLoaded(page);
    assert.equal(await text(page, '#stat-min'), '7.25');
    assert.equal(await text(page, '#stat-peak'), '17');
    // A history without tick times (rcon.mspt off on a Paper-kind server) has no MSPT chart.
    assert.equal(await page.locator('#chart-mspt').isHidden(), true);
    assert.equal(await page.locator('#mspt-title').isHidden(), true);
    assert.ok(parseFloat(await text(page, '#stat-uptime')) < 100);
    assert.ok(
      page.sent.some((c) => c.startsWith('range ')),
      page.sent.join('\n'),
    );

    const walked = page.sent.length;
    await page.focus('#chart-area');
    await page.keyboard.press('PageUp');
    await until('the older block', async () => (await text(page, '#stat-peak')) === '42');
    await until(
      'the start of history',
      async () => (await text(page, '#history-note')) === 'Start of the stored history.',
    );
    // The 720 older samples, and at the window's edge those of the bucket it cuts.
    const count = Number((await text(page, '#window-count')).replace(/\D/g, ''));
    assert.ok(count >= 720 && count <= 720 + 12, String(count));
    assert.equal(await text(page, '#stat-min'), '11.11');
    // Each window is one range read, however far back it lies.
    const reads = page.sent.slice(walked).filter((c) => !c.startsWith('later than '));
    assert.ok(reads.length >= 1 && reads.length <= 3, reads.join('\n'));
    assert.ok(
      reads.every((c) => /^range (\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d ){2}\d+$/.test(c)),
      reads.join('\n'),
    );

    await page.keyboard.press('End');
    await until('the view to follow again', async () => (await text(page, '#stat-peak')) === '17');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  // The figures are final once the page has drawn what the last action asked for (its frame
  // comes before the next one) and no read is pending.
  const settled = async (page) => {
    await page.evaluate(
      () =>
        new Promise((drawn) => {
          globalThis.requestAnimationFrame(() => drawn());
        }),
    );
    await until('the range to load', async () => {
      const count = await text(page, '#window-count');
      return /samples$/.test(count) && !(await page.locator('.stats').getAttribute('class')).includes('partial');
    });
  };

  test('each range is drawn from one range read, the long ones fitted to the stored history', async () => {
    const page = await open({ viewport: { width: 1280, height: 900 } });
    await dayLoaded(page);
    const first = sqlite(path.join(workdir, 'data/history.db'), 'SELECT min(time_index) FROM data;').trim();
    for (const [seconds, label] of [
      [3600, '1 h'],
      [21600, '6 h'],
      [86400, '24 h'],
      [604800, '7 d'],
      [2592000, '30 d'],
      [7776000, '90 d'],
      [31536000, '1 y'],
    ]) {
      const before = page.sent.length;
      await page.click(`[data-range="${seconds}"]`);
      await settled(page);
      const reads = page.sent.slice(before).filter((c) => c.startsWith('range '));
      assert.ok(reads.length >= 1, `${label}: ${page.sent.slice(before).join(', ')}`);
      const points = Number(reads.at(-1).split(' ').at(-1));
      assert.ok(points >= 60 && points <= 2000, reads.at(-1));
      const [from] = (await text(page, '#window-label')).split(' – ');
      if (seconds > 86400) {
        // More than the history holds: the window starts at the first sample.
        assert.equal(from, first, label);
        assert.equal(await text(page, '#history-note'), 'Start of the stored history.');
      }
      assert.equal(await text(page, '#stat-min'), '7.25', label); // ten minutes old: in every range
      await page.screenshot({ path: path.join(screenshotDir, `range-${label.replace(' ', '')}.png`), fullPage: true });
    }
    // Over the whole history, the two hours beyond the day show as unmonitored time between.
    assert.notEqual(await text(page, '#stat-unmonitored'), 'none');
    assert.equal(await text(page, '#stat-peak'), '42');
    assert.equal(await text(page, '#stat-min'), '7.25');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the date picker starts the window at the chosen day; hovering names who was online', async () => {
    const page = await open({ viewport: { width: 1280, height: 900 } });
    await liveSample(page);
    await dayLoaded(page);
    const day = sqlite(path.join(workdir, 'data/history.db'), 'SELECT date(min(time_index)) FROM data;').trim();
    await page.click('[data-range="3600"]');
    await page.locator('#jump').fill(day);
    await until('the chosen day', async () => (await text(page, '#window-label')).startsWith(`${day} 00:00:00`));
    assert.equal(await page.locator('#now').isDisabled(), false);

    await page.click('#now');
    await settled(page);
    const box = await page.locator('#chart-tps .u-over').boundingBox();
    await page.mouse.move(box.x + box.width - 3, box.y + box.height / 2);
    await until('the names under the pointer', async () =>
      (await text(page, '#hover-names')).endsWith(SIM_PLAYERS.join(', ')),
    );
    assert.match(await text(page, '#hover-names'), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: /);
    await page.screenshot({ path: path.join(screenshotDir, 'hover-names.png'), fullPage: true });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the 90-day strip and the incidents of the window, found in the stored samples', async () => {
    const page = await open({ viewport: { width: 1280, height: 900 } });
    await dayLoaded(page);
    await until('the strip', async () => (await page.locator('#strip-bars .day').count()) === 90);
    assert.notEqual(await page.locator('#strip-bars .day').last().getAttribute('data-uptime'), 'none');
    const marked = page.locator('#strip-bars .day[data-incidents]').last();
    const title = await marked.getAttribute('title');
    assert.match(title, /^\d{4}-\d\d-\d\d: \d+(\.\d+)? % up, \d+ incidents?$/);
    await marked.hover();
    assert.equal(await text(page, '#strip-detail'), title);

    // The seeded outage (91 intervals from its last answer to the next) and the one slow sample.
    await until('the incidents', async () => (await page.locator('#incidents li').count()) >= 2);
    const items = await page.locator('#incidents li').allInnerTexts();
    assert.match(
      items[0],
      /^Low TPS \d{4}-\d\d-\d\d \d\d:\d\d – \S+ \d\d:\d\d · 10 s · lowest TPS 7\.25 · nobody online · alert not recorded$/,
    );
    assert.match(items[1], /^Offline .* · 15 min · nobody online · alert not recorded$/);
    await page.screenshot({ path: path.join(screenshotDir, 'incidents.png'), fullPage: true });

    // Its link brings the outage to the middle of the charts, in a range that shows it.
    await page.click('#incidents li:nth-child(2) a');
    await until('the window to move', async () => !(await page.locator('#now').isDisabled()));
    await settled(page);
    const [from, to] = (await text(page, '#window-label'))
      .split(' – ')
      .map((s) => Date.parse(`${s.replace(' ', 'T')}Z`));
    const start = Date.parse(`${items[1].slice(8, 24).replace(' ', 'T')}:00Z`);
    assert.equal(to - from, 3600_000);
    assert.ok(Math.abs((from + to) / 2 - start) < 10 * 60_000, `${from} ${to} ${start}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test("the Players page lists playtime, one player's sessions and the hours people play", async () => {
    const page = await open({ viewport: { width: 1280, height: 900 } });
    await liveSample(page);
    await page.click('#players-link');
    await until('the players', async () =>
      (await page.locator('#top tr').allInnerTexts()).some((row) => row.startsWith(SIM_PLAYERS[0])),
    );
    await until('the heat map', async () => (await page.locator('#heatmap .slot').count()) === 168);
    assert.deepEqual(await untranslated(page), []);
    await page.getByRole('button', { name: SIM_PLAYERS[1] }).click();
    await until(
      'her sessions',
      async () =>
        (await text(page, '#player-heading')) === `Sessions of ${SIM_PLAYERS[1]}` &&
        (await page.locator('#timeline .day').count()) >= 1,
    );
    // 30 days are drawn per day, from all her sessions.
    assert.match(await text(page, '#timeline-note'), /^Drawn per day: played on \d+ of 3[01] days, in \d+ sessions\.$/);
    assert.match(
      await page.locator('#timeline .day').first().getAttribute('title'),
      /^\d{4}-\d\d-\d\d: .+ in \d+ sessions$/,
    );
    assert.match(await text(page, '#player-summary'), /^First seen \d{4}-/);
    assert.match(await text(page, '#peak'), /^42 \(/); // the seeded counts, with or without names
    assert.equal(await text(page, '#active'), '2');
    assert.equal(await page.title(), `Players · ${SERVER_INFO.name}`);
    assert.match(await text(page, '#heat-legend-text'), /^Colour: average players online, from 0 to \d/);
    // The search finds a name by its first letters, and the whole name shows its sessions.
    await page.fill('#player-search', SIM_PLAYERS[0].slice(0, 3));
    await until('the suggestions', async () =>
      (await page.locator('#player-names option').evaluateAll((o) => o.map((e) => e.value))).includes(SIM_PLAYERS[0]),
    );
    await page.fill('#player-search', SIM_PLAYERS[0]);
    await until('his sessions', async () => (await text(page, '#player-heading')) === `Sessions of ${SIM_PLAYERS[0]}`);
    await page.screenshot({ path: path.join(screenshotDir, 'players.png'), fullPage: true });
    assert.deepEqual(page.errors, []);
    await page.context().close();

    const phone = await open({
      viewport: { width: 390, height: 844 },
      locale: 'zh-CN',
      isMobile: true,
      hasTouch: true,
      colorScheme: 'dark',
    });
    await phone.goto(`${url}players.html`);
    await until('the heat map', async () => (await phone.locator('#heatmap .slot').count()) === 168);
    assert.deepEqual(await untranslated(phone), []);
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `the page is ${width}px wide`);
    await phone.screenshot({ path: path.join(screenshotDir, 'players-phone-dark-zh.png'), fullPage: true });
    assert.deepEqual(phone.errors, []);
    await phone.context().close();
  });

  test('a fresh install fits its first samples to the chart and hides an empty address', async () => {
    const freshPort = await freePort();
    const fresh = makeWorkdir({
      webPort: freshPort,
      rconPort: sim.port,
      serverInfo: { ...SERVER_INFO, address: '' },
      seedSql: '',
      env: HOST_ENV,
    });
    const freshCorvane = await startCorvane(fresh, freshPort, HOST_ENV);
    try {
      const context = await browser.newContext({
        timezoneId: BROWSER_ZONE,
        locale: 'en-US',
        viewport: { width: 1280, height: 900 },
      });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(err.message));
      await page.goto(`http://127.0.0.1:${freshPort}/`);
      await until('a first sample', async () => (await text(page, '#live-badge')) === 'Online', 30_000);
      await settled(page);
      const first = sqlite(path.join(fresh, 'data/history.db'), 'SELECT min(time_index) FROM data;').trim();
      // The window starts at the first sample, or a minute before the newest one.
      const [from, to] = (await text(page, '#window-label')).split(' – ');
      assert.ok(
        from <= first && Date.parse(to) - Date.parse(from) <= Math.max(60_000, Date.parse(to) - Date.parse(first)),
        `${from} – ${to}, first ${first}`,
      );
      assert.equal(await text(page, '#stat-uptime'), '100.0 %');
      assert.equal(await page.locator('#address-row').isVisible(), false);
      assert.match(await page.title(), /^Test Realm <β> & Co · Online$/);
      assert.match(await page.locator('link[rel="icon"]').getAttribute('href'), /^data:image\/svg\+xml,/);
      await page.screenshot({ path: path.join(screenshotDir, 'fresh-install.png'), fullPage: true });
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await stop(freshCorvane);
      fs.rmSync(fresh, { recursive: true, force: true });
    }
  });

  test('a row ahead of the clock does not freeze the live card', async () => {
    // One offline row two hours ahead of the host's clock, as a clock set back leaves it: the
    // samples stored now come before it.
    const aheadPort = await freePort();
    const ahead = makeWorkdir({
      webPort: aheadPort,
      rconPort: sim.port,
      serverInfo: SERVER_INFO,
      seedSql: `INSERT INTO data VALUES (datetime('now', 'localtime', '+2 hours'), 0, 0, 0, 0, '');`,
      env: HOST_ENV,
    });
    const aheadCorvane = await startCorvane(ahead, aheadPort, HOST_ENV);
    try {
      const context = await browser.newContext({ timezoneId: BROWSER_ZONE, locale: 'en-US' });
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${aheadPort}/`);
      await until('the live card at the clock', async () => (await text(page, '#live-badge')) === 'Online', 120_000);
      const db = path.join(ahead, 'data/history.db');
      const shown = await text(page, '#live-time');
      assert.ok(shown < sqlite(db, 'SELECT max(time_index) FROM data;').trim(), shown);
      assert.equal(sqlite(db, `SELECT online FROM data WHERE time_index = '${shown}';`).trim(), '1');
      assert.match(await text(page, '#live-ago'), /just now|\d+ s ago/);
      await context.close();
    } finally {
      await stop(aheadCorvane);
      fs.rmSync(ahead, { recursive: true, force: true });
    }
  });

  test('a dropped feed is shown, the page reconnects and keeps up without a reload', async () => {
    const page = await open();
    await liveSample(page);
    await stop(corvane);
    await until('the drop to show', async () => (await text(page, '#connection')).startsWith('Connection lost'));
    assert.equal(await page.locator('#connection-note').isVisible(), true);

    corvane = await startCorvane(workdir, port, HOST_ENV);
    await until('the page to reconnect', async () => (await text(page, '#connection')) === 'Live updates', 30_000);
    assert.equal(await page.locator('#connection-note').isVisible(), false);

    sim.stdin.write('down\n');
    await until('an offline sample', async () => (await text(page, '#live-badge')) === 'Offline', 40_000);
    assert.equal(await text(page, '#live-players'), '—');
    assert.equal(await text(page, '#names-note'), 'The server is not reachable.');
    await until('when the outage began', async () =>
      /^since \d\d:\d\d \(\d+ s\)$/.test(await text(page, '#live-since')),
    );
    assert.match(await page.title(), / · Offline$/);
    await page.screenshot({ path: path.join(screenshotDir, 'offline-since.png'), fullPage: true });
    sim.stdin.write('up\n');
    await until('the server to come back', async () => (await text(page, '#live-badge')) === 'Online', 40_000);

    // Below 15 TPS (the low-TPS alert is off) the server lags: in the badge and the tab title.
    sim.stdin.write('tps 5\n');
    await until('a lagging sample', async () => (await text(page, '#live-badge')) === 'Lagging', 40_000);
    assert.equal(await page.locator('#live-badge').getAttribute('data-state'), 'lagging');
    assert.match(await page.title(), / · Lagging$/);
    sim.stdin.write('tps 19.5\n');
    await until('the TPS to recover', async () => (await text(page, '#live-badge')) === 'Online', 40_000);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a server that offers no TPS shows its players and "—" for TPS', async () => {
    const page = await open();
    await liveSample(page);
    // A kind without a TPS command, from the next connection on.
    sim.stdin.write('kind vanilla-legacy\nkick\n');
    await until(
      'a sample without TPS',
      async () => (await text(page, '#live-badge')) === 'Online' && (await text(page, '#live-tps')) === '—',
      60_000,
    );
    assert.equal(await page.locator('#live-tps').getAttribute('data-health'), null);
    assert.equal(await text(page, '#live-players'), '2 / 37');
    await until(
      'the names',
      async () => (await page.locator('#live-names li').allInnerTexts()).join() === SIM_PLAYERS.join(),
    );
    assert.doesNotMatch(await text(page, '#history-note'), /Could not load/);
    assert.equal(
      sqlite(
        path.join(workdir, 'data/history.db'),
        'SELECT count(*) > 0 FROM data WHERE online = 1 AND tps IS NULL;',
      ).trim(),
      '1',
    );
    assert.deepEqual(page.errors, []);
    await page.screenshot({ path: path.join(screenshotDir, 'players-only.png'), fullPage: true });

    sim.stdin.write('kind paper\nkick\n');
    await until('the TPS to come back', async () => (await text(page, '#live-tps')) === '19.50', 40_000);
    await page.context().close();
  });

  test('Chinese, dark and phone layouts (screenshots for review)', async () => {
    const shots = [
      ['desktop-light-en', { viewport: { width: 1280, height: 900 } }],
      ['desktop-dark-en', { viewport: { width: 1280, height: 900 }, colorScheme: 'dark' }],
      ['phone-light-zh', { viewport: { width: 390, height: 844 }, locale: 'zh-CN', isMobile: true, hasTouch: true }],
      [
        'phone-dark-zh',
        { viewport: { width: 390, height: 844 }, locale: 'zh-CN', isMobile: true, hasTouch: true, colorScheme: 'dark' },
      ],
    ];
    for (const [name, options] of shots) {
      const page = await open(options);
      await liveSample(page);
      await dayLoaded(page);
      if (options.locale === 'zh-CN') {
        assert.equal(await text(page, '#live-badge'), '在线');
        assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
        assert.ok((await text(page, '#clock-note')).endsWith(`，${HOST_OFFSETS[hostZone]} (${hostZone})`));
      }
      assert.deepEqual(await untranslated(page), [], name);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= options.viewport.width, `${name}: the page is ${width}px wide`);
      await page.screenshot({ path: path.join(screenshotDir, `${name}.png`), fullPage: true });
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  });
});
