// SPDX-License-Identifier: MIT
// The dashboard page in Chromium against the real dashboard server, which
// serves whatever statistics document the test last wrote. The page's own
// timers run on a fake clock, so a poll happens exactly when a test says.
// The page is opened at a launch address, as Velvora hands one to the
// browser, and runs under the server's Content-Security-Policy; the test
// holds the token file's secret, as a script would, to ask for them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];
const POLL_MS = 3000;
const TODAY = Date.UTC(2026, 2, 5); // the last day of every range
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// ---- statistics documents ------------------------------------------------

function dayKey(daysBeforeToday) {
  return new Date(TODAY - daysBeforeToday * 86400000).toISOString().slice(0, 10);
}

// "Mar 5", written without the browser's date formatting.
function label(key) {
  const day = new Date(key + 'T00:00:00Z');
  return MONTHS[day.getUTCMonth()] + ' ' + day.getUTCDate();
}

function rangeOf(length, dayFor = (i) => ({ tokens: 1000 * (i + 1), spend: 0.01 * (i + 1), requests: i + 1 })) {
  const daily = [];
  for (let i = 0; i < length; i++) daily.push({ date: dayKey(length - 1 - i), ...dayFor(i) });
  const sum = (key) => daily.reduce((total, day) => total + day[key], 0);
  return {
    tokens: sum('tokens'), completion: Math.round(sum('tokens') / 4), spend: sum('spend'),
    requests: sum('requests'), directListPrice: 0, savings: 0, savingsPct: 0,
    daily, apps: [], models: [],
  };
}

function baseDocument() {
  const week = rangeOf(7, (i) => [
    { tokens: 1500000, spend: 2.35, requests: 42 },
    { tokens: 900000, spend: 1.2, requests: 30 },
    { tokens: 3000000, spend: 4.7, requests: 99.6 },
    { tokens: 0, spend: 0.4, requests: 3 },
    { tokens: 250000, spend: 0, requests: 8 },
    { tokens: 1200000, spend: 1.9, requests: 40 },
    { tokens: 600000, spend: 0.8, requests: 21 },
  ][i]);
  Object.assign(week, {
    tokens: 7460000, completion: 999.5, spend: 11.35, requests: 243,
    directListPrice: 40.5, savings: 31.5, savingsPct: 77.77777778, modelSpend: 9, modelScope: null, sourceScope: null,
    apps: [
      { name: 'claude-code', tokens: 6000000, spend: 9.1, sharePct: 80.5 },
      { name: 'batch-jobs', tokens: 1460000, spend: 2.25, sharePct: 0.4 },
    ],
    models: [
      { name: 'anthropic/claude-opus-4', tokens: 2000000, spend: 5, directEstimate: 60, savings: 55, sharePct: 26.8 },
      { name: 'mystery-model', tokens: 1000000, spend: 4, directEstimate: 4, savings: 0, sharePct: 13.4 },
    ],
  });
  return {
    live: { tokPerSec: 1234.5, fiveMinTokPerSec: 800, perHour: 2, fivePerHour: 1.5, offline: false, statusText: '' },
    liveApps: [{ name: 'claude-code', tokens: 5000, spend: 0.1, tokPerSec: 50 }],
    ranges: {
      '1 Day': rangeOf(1, () => ({ tokens: 42000, spend: 0.5, requests: 7 })),
      '1 Week': week,
      '1 Month': rangeOf(30),
      '1 Year': rangeOf(365),
    },
  };
}

// ---- the server and the browser ------------------------------------------

const work = mkdtempSync(join(tmpdir(), 'velvora-dashboard-'));
const statsFile = join(work, 'stats.json');
const tokenFile = join(work, 'config', 'dashboard-token');
let server;
let serverLines;
let origin; // "http://127.0.0.1:PORT/"
let token; // the secret in the token file
const LAUNCH = /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/;
let browser;
let markerCount = 0;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Resolves with the next line the fixture server prints that starts with prefix.
function nextLine(prefix) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fixture server did not say ' + prefix)), 10000);
    const onLine = (line) => {
      if (!line.startsWith(prefix)) return;
      clearTimeout(timer);
      serverLines.off('line', onLine);
      resolve(line);
    };
    serverLines.on('line', onLine);
  });
}

function serve(stats) {
  const staging = statsFile + '.new';
  writeFileSync(staging, typeof stats === 'string' ? stats : JSON.stringify(stats));
  renameSync(staging, statsFile);
}

// Serves the document with a fresh status text, so that the test can tell
// when the page has drawn it: the pill's hover title shows that text.
function serveMarked(stats) {
  const marker = 'fixture ' + ++markerCount;
  stats.live = { ...(stats.live || {}), statusText: marker };
  serve(stats);
  return marker;
}

async function until(page, fn, arg, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const pillTitle = (marker) => document.getElementById('pill').title === marker;

// A page that records what the server's policy refused it and what it logged as errors.
async function newPage() {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation',
      (event) => window.violations.push(event.violatedDirective + ' ' + (event.blockedURI || 'inline')));
  });
  return { page, errors };
}

// A new launch address, asked for as velvora --dashboard-url asks.
async function launchAddress() {
  const response = await fetch(origin + 'api/launch', { method: 'POST', headers: { Authorization: 'Bearer ' + token } });
  assert.equal(response.status, 200);
  const address = (await response.text()).trim();
  assert.match(address, LAUNCH);
  return address;
}

async function openPage(stats) {
  const marker = serveMarked(stats);
  const { page, errors } = await newPage();
  const requests = [];
  page.on('request', (request) => requests.push({ url: request.url(), request }));
  await page.clock.install({ time: new Date(TODAY + 12 * 3600000) });
  const address = await launchAddress();
  const response = await page.goto(address);
  await until(page, pillTitle, marker, 'the first document');
  return { page, requests, response, errors, address };
}

// Serves the document and lets the page's next poll fetch and draw it.
async function showNext(page, stats) {
  const marker = serveMarked(stats);
  await page.clock.runFor(POLL_MS);
  await until(page, pillTitle, marker, 'the next document');
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent.trim(), selector);

const cards = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#kpis .kpi'), (card) => ({
  label: card.querySelector('.label').textContent,
  value: card.querySelector('.value').textContent,
  note: card.querySelector('.note').textContent,
})));

const tableRows = (page, id) => page.evaluate((tableId) =>
  Array.from(document.querySelectorAll('#' + tableId + ' tbody tr'),
    (row) => Array.from(row.cells, (cell) => cell.textContent)), id);

before(async () => {
  serve(baseDocument());
  const port = await freePort();
  server = spawn(process.env.DASHBOARD_FIXTURE_SERVER,
    ['--port', String(port), '--stats', statsFile, '--token-file', tokenFile],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  serverLines = createInterface({ input: server.stdout });
  const ready = (await nextLine('ready ')).slice('ready '.length);
  origin = `http://127.0.0.1:${port}/`;
  token = readFileSync(tokenFile, 'utf8').trim();
  assert.match(token, /^[0-9a-f]{64}$/);
  // What the server reports is a launch address, never the secret.
  assert.match(ready, LAUNCH);
  assert.ok(ready.startsWith(origin + '?token='));
  assert.ok(!ready.includes(token));
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  server?.stdin.end();
  rmSync(work, { recursive: true, force: true });
});

describe('dashboard page', () => {
  test('draws the header, the cards, the tables and the footer from the document', async () => {
    const { page, requests, response, errors } = await openPage(baseDocument());
    assert.equal(await page.title(), 'Velvora');
    assert.equal(await text(page, 'h1'), 'Velvora');
    assert.equal(await text(page, '.brand .sub'), 'LiteLLM burn monitor');
    assert.match(await text(page, '#refreshinfo'), /^live · updated .+ · refreshes every 3s$/);
    assert.deepEqual(await cards(page), [
      { label: 'Tokens Burned', value: '7.5M', note: '1.0k output' },
      { label: 'Actual Burned', value: '$11.35', note: 'billed by LiteLLM' },
      { label: 'Direct API List Price', value: '$40.50', note: 'uncached retail estimate for $9.00 billed' },
      { label: 'Savings', value: '$31.50', note: '77.8% vs list' },
      { label: 'Requests', value: '243', note: 'proxy requests' },
    ]);
    assert.deepEqual(await tableRows(page, 'apps'), [
      ['claude-codelive now', '6.0M', '$9.10', '80.5%'],
      ['batch-jobs', '1.5M', '$2.25', '0.4%'],
    ]);
    // A tiny share still shows as a sliver.
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#apps .bar span'),
      (bar) => bar.style.width)), ['80.5%', '1.5%']);
    assert.deepEqual(await tableRows(page, 'models'), [
      ['anthropic/claude-opus-4', '2.0M', '$60.00', '$5.00', '$55.00'],
      ['mystery-model', '1.0M', '$4.00', '$4.00', '$0.00'],
    ]);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#models tbody td:last-child'),
      (cell) => cell.classList.contains('saved'))), [true, false]);
    const footer = await page.evaluate(() => document.querySelector('footer').innerText);
    assert.match(footer, /^Direct API List Price is an estimate based on standard uncached provider retail rates \(\$ per 1M tokens\) for the models you used; Actual Burned is what your LiteLLM proxy billed\. Savings = estimate − actual\. Served locally from Velvora — nothing leaves this machine\.$/);
    // Self-contained: the page and its statistics are all it ever loads, and
    // its polls present the session cookie it was given, nothing else.
    assert.ok(requests.every((request) => request.url.startsWith(origin)), JSON.stringify(requests));
    const polls = requests.filter((request) => request.url === origin + 'api/stats');
    assert.ok(polls.length >= 1);
    const sessionCookie = new RegExp(`^velvora_session_${new URL(origin).port}=[0-9a-f]{64}$`);
    const pollHeaders = await Promise.all(polls.map((poll) => poll.request.allHeaders()));
    assert.ok(pollHeaders.every((headers) => headers.authorization === undefined && sessionCookie.test(headers.cookie)),
      JSON.stringify(pollHeaders));
    const sent = await Promise.all(requests.map(async (each) => each.url + JSON.stringify(await each.request.allHeaders())));
    assert.ok(sent.every((request) => !request.includes(token)), sent.join('\n'));
    // It ran whole under its policy: nothing refused, nothing failed.
    const headers = response.headers();
    assert.match(headers['content-security-policy'], /^default-src 'none'; script-src 'sha256-[^']+'; style-src 'sha256-[^']+'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'$/);
    assert.equal(headers['x-frame-options'], 'DENY');
    assert.equal(headers['x-content-type-options'], 'nosniff');
    assert.equal(headers['referrer-policy'], 'no-referrer');
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the launch address is gone from the address bar, the session cookie is out of reach of scripts', async () => {
    const { page, address } = await openPage(baseDocument());
    assert.equal(page.url(), origin);
    assert.equal(await page.evaluate(() => window.location.href), origin);
    const cookies = await page.context().cookies();
    assert.equal(cookies.length, 1, JSON.stringify(cookies));
    assert.match(cookies[0].name, /^velvora_session_\d+$/);
    assert.deepEqual([cookies[0].httpOnly, cookies[0].sameSite, cookies[0].path, cookies[0].expires],
      [true, 'Strict', '/', -1]);
    assert.equal(await page.evaluate(() => document.cookie), '');
    // Reloaded at the address without the token, it opens by its session.
    const marker = serveMarked(baseDocument());
    const reloaded = await page.reload();
    assert.equal(reloaded.status(), 200);
    await until(page, pillTitle, marker, 'the document after the reload');
    assert.equal(page.url(), origin);
    // The address it was opened at opens nothing again, in another browser or this one.
    const other = await newPage();
    const again = await other.page.goto(address);
    assert.equal(again.status(), 403);
    assert.match(await other.page.evaluate(() => document.body.innerText), /^Forbidden: .*velvora --dashboard-url/s);
    await other.page.close();
    await page.close();
  });

  test('without a good address or the secret the page and the statistics are refused', async () => {
    const { page } = await newPage();
    const used = await launchAddress();
    assert.equal((await fetch(used)).status, 200);
    for (const address of [origin, used, origin + '?token=' + token,
      origin + '?token=' + token.slice(0, -1) + (token.endsWith('0') ? '1' : '0'),
      origin + 'index.html', origin + 'api/stats', origin + 'api/stats?token=' + token, origin + 'api/stats?token=']) {
      const response = await page.goto(address);
      assert.equal(response.status(), 403, address);
      assert.equal(await page.evaluate(() => document.querySelector('#kpis')), null, address);
      assert.match(await page.evaluate(() => document.body.innerText), /^Forbidden/, address);
    }
    await page.close();
    // A local scraper presents the secret as a Bearer header.
    assert.equal((await fetch(origin + 'api/stats')).status, 403);
    assert.equal((await fetch(origin + 'api/stats', { headers: { Authorization: 'Bearer ' + token } })).status, 200);
  });

  test('the policy refuses script and images the page did not bring', async () => {
    const { page, errors } = await openPage(baseDocument());
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.pwned = 1;';
      document.body.appendChild(script);
      document.body.insertAdjacentHTML('beforeend', '<img id="probe" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="window.pwned = 2" onload="window.pwned = 3">');
    });
    await until(page, () => window.violations.length >= 2, null, 'the refusals');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const refused = await page.evaluate(() => window.violations.map((violation) => violation.split(' ')[0]));
    assert.ok(refused.includes('script-src-elem'), refused.join(', '));
    assert.ok(refused.includes('img-src'), refused.join(', '));
    assert.ok(errors.length >= 1);
    await page.close();
  });

  test('pill colour and text follow the burn rate, and offline', async () => {
    const { page } = await openPage(baseDocument());
    const cases = [
      { live: { perHour: 0, tokPerSec: 5.2 }, className: 'pill t-low', text: '⚡︎ 5.2 tok/s' },
      { live: { perHour: 0.5, tokPerSec: 1500 }, className: 'pill t-low', text: '⚡︎ 1.5k tok/s · $0.50/hr' },
      { live: { perHour: 2, tokPerSec: 42.4 }, className: 'pill t-mid', text: '⚡︎ 42 tok/s · $2.00/hr' },
      { live: { perHour: 7, tokPerSec: 9.96 }, className: 'pill t-hot', text: '⚡︎ 10.0 tok/s · $7.00/hr' },
      { live: { perHour: 7, tokPerSec: 900, offline: true }, className: 'pill t-off', text: 'offline' },
      { live: {}, className: 'pill t-low', text: '⚡︎ 0.0 tok/s' },
    ];
    for (const expected of cases) {
      const stats = baseDocument();
      stats.live = expected.live;
      await showNext(page, stats);
      const pill = await page.evaluate(() => {
        const element = document.getElementById('pill');
        return { className: element.className, text: element.textContent };
      });
      assert.deepEqual(pill, { className: expected.className, text: expected.text }, JSON.stringify(expected.live));
    }
    await page.close();
  });

  test('goes offline when the server stops and recovers when it returns', async () => {
    const { page } = await openPage(baseDocument());
    const before = await cards(page);
    const stopped = nextLine('stopped');
    server.stdin.write('stop\n');
    await stopped;
    await page.clock.runFor(POLL_MS);
    await until(page, () => document.getElementById('refreshinfo').textContent === 'reconnecting · refreshes every 3s',
      null, 'the reconnecting note');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('pill').className,
      document.getElementById('pill').textContent]), ['pill t-off', 'offline']);
    assert.deepEqual(await cards(page), before, 'the last rendering stays');

    // Polling goes on while the server is away.
    await page.clock.runFor(POLL_MS);
    assert.equal(await text(page, '#pill'), 'offline');

    const ready = nextLine('ready ');
    server.stdin.write('start\n');
    assert.ok((await ready).startsWith('ready ' + origin + '?token='));
    const stats = baseDocument();
    stats.ranges['1 Week'].tokens = 8000000;
    await showNext(page, stats);
    assert.equal(await text(page, '#pill'), '⚡︎ 1.2k tok/s · $2.00/hr');
    assert.match(await text(page, '#refreshinfo'), /^live · updated /);
    assert.equal((await cards(page))[0].value, '8.0M');
    await page.close();
  });

  test('a year draws 365 bars with a date every 53rd day and on the last', async () => {
    const { page } = await openPage(baseDocument());
    await page.click('#periods button[data-range="1 Year"]');
    const chart = await page.evaluate(() => ({
      bars: document.querySelectorAll('#chart rect.tok').length,
      spendBars: document.querySelectorAll('#chart rect.spend').length,
      labels: Array.from(document.querySelectorAll('#chart text.day'), (label) => label.textContent),
    }));
    assert.equal(chart.bars, 365);
    assert.equal(chart.spendBars, 365);
    const expected = [0, 53, 106, 159, 212, 265, 318, 364].map((i) => label(dayKey(364 - i)));
    assert.deepEqual(chart.labels, expected);
    assert.equal(chart.labels[0], 'Mar 6');
    assert.equal(chart.labels.at(-1), 'Mar 5');
    await page.close();
  });

  test('chart geometry: bar positions and heights, no bar for an empty day', async () => {
    const { page } = await openPage(baseDocument());
    const svg = await page.evaluate(() => {
      const image = document.querySelector('#chart svg');
      const bars = (kind) => Array.from(image.querySelectorAll('rect.' + kind), (bar) => ({
        i: Number(bar.dataset.i),
        x: Number(bar.getAttribute('x')), y: Number(bar.getAttribute('y')),
        width: Number(bar.getAttribute('width')), height: Number(bar.getAttribute('height')),
      }));
      return {
        viewBox: image.getAttribute('viewBox'), role: image.getAttribute('role'),
        label: image.getAttribute('aria-label'), width: image.getBoundingClientRect().width,
        box: document.getElementById('chart').clientWidth,
        tokens: bars('tok'), spend: bars('spend'),
        grid: Array.from(image.querySelectorAll('text.axis'), (axis) => axis.textContent),
      };
    });
    const W = svg.box;
    assert.equal(svg.viewBox, `0 0 ${W} 250`);
    assert.equal(svg.role, 'img');
    assert.equal(svg.label, 'Daily tokens and spend');
    assert.equal(svg.width, W);
    const slot = (W - 64) / 7;
    const bw = Math.min(30, Math.max(2, slot * 0.56));
    const sw = Math.min(12, Math.max(1.5, bw * 0.32));
    // Day 3 has no tokens, day 4 no spend.
    assert.deepEqual(svg.tokens.map((bar) => bar.i), [0, 1, 2, 4, 5, 6]);
    assert.deepEqual(svg.spend.map((bar) => bar.i), [0, 1, 2, 3, 5, 6]);
    const near = (actual, wanted, what) => assert.ok(Math.abs(actual - wanted) < 0.01, `${what}: ${actual} vs ${wanted}`);
    for (const bar of svg.tokens) {
      const x0 = 54 + bar.i * slot + (slot - bw - sw) / 2;
      near(bar.x, x0, 'token bar x');
      near(bar.width, bw, 'token bar width');
      near(bar.y + bar.height, 220, 'token bar base');
    }
    near(svg.tokens.find((bar) => bar.i === 2).height, 204, 'tallest token bar');
    near(svg.tokens.find((bar) => bar.i === 0).height, 204 / 2, 'half-height token bar');
    for (const bar of svg.spend) {
      near(bar.x, 54 + bar.i * slot + (slot - bw - sw) / 2 + bw + 1, 'spend bar x');
      near(bar.width, sw, 'spend bar width');
    }
    near(svg.spend.find((bar) => bar.i === 2).height, 204, 'tallest spend bar');
    assert.deepEqual(svg.grid, ['0', '1.0M', '2.0M', '3.0M']);

    // Without any spend the token bars sit in the middle of their slots.
    const stats = baseDocument();
    for (const day of stats.ranges['1 Week'].daily) day.spend = 0;
    await showNext(page, stats);
    const noSpend = await page.evaluate(() => ({
      spend: document.querySelectorAll('#chart rect.spend').length,
      xs: Array.from(document.querySelectorAll('#chart rect.tok'), (bar) => Number(bar.getAttribute('x'))),
    }));
    assert.equal(noSpend.spend, 0);
    [0, 1, 2, 4, 5, 6].forEach((i, n) => near(noSpend.xs[n], 54 + i * slot + (slot - bw) / 2, 'centred token bar'));
    await page.close();
  });

  test('tooltip shows the day under the pointer and hides elsewhere', async () => {
    const { page } = await openPage(baseDocument());
    const bar = page.locator('#chart rect.tok[data-i="2"]');
    const box = await bar.boundingBox();
    const x = Math.round(box.x + box.width / 2), y = Math.round(box.y + box.height / 2);
    await page.mouse.move(x, y);
    const tip = await page.evaluate(() => {
      const tooltip = document.getElementById('tooltip');
      return { display: getComputedStyle(tooltip).display, text: tooltip.innerText, bold: tooltip.querySelector('b')?.textContent,
        left: tooltip.style.left, top: tooltip.style.top, innerWidth: window.innerWidth };
    });
    assert.equal(tip.display, 'block');
    assert.equal(tip.bold, label(dayKey(4)));
    assert.equal(tip.text, `${label(dayKey(4))}\n3.0M tok · $4.70\n100 reqs`);
    assert.equal(tip.left, Math.min(tip.innerWidth - 170, x + 14) + 'px');
    assert.equal(tip.top, Math.max(8, y - 54) + 'px');

    // Over the chart but on no bar, then off the chart.
    const chart = await page.locator('#chart svg').boundingBox();
    await page.mouse.move(chart.x + 20, chart.y + 5);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tooltip')).display), 'none');
    await page.mouse.move(x, y);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tooltip')).display), 'block');
    await page.mouse.move(5, 5);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tooltip')).display), 'none');
    await page.close();
  });

  test('the period switch selects one range and redraws at once', async () => {
    const { page } = await openPage(baseDocument());
    const selected = () => page.evaluate(() => Array.from(document.querySelectorAll('#periods button.on'),
      (button) => button.dataset.range));
    assert.deepEqual(await selected(), ['1 Week']);
    await page.click('#periods button[data-range="1 Day"]');
    assert.deepEqual(await selected(), ['1 Day']);
    assert.equal((await cards(page))[0].value, '42.0k');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#chart rect.tok').length), 1);
    assert.equal(await text(page, '#apps'), 'No per-app data yet');
    assert.equal(await text(page, '#models'), 'No per-model data yet');
    assert.equal((await cards(page))[3].note, '—');
    await page.click('#periods button[data-range="1 Month"]');
    assert.deepEqual(await selected(), ['1 Month']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#chart rect.tok').length), 30);
    await page.close();
  });

  test('names from the data are shown literally, never as markup', async () => {
    const { page } = await openPage(baseDocument());
    const hostile = `<img src=x onerror="window.pwned=1">&<b>'x'</b>`;
    const stats = baseDocument();
    stats.ranges['1 Week'].apps = [{ name: hostile, tokens: 10, spend: 0.01, sharePct: 100 }];
    stats.ranges['1 Week'].models = [{ name: hostile, tokens: 10, spend: 0.01, directEstimate: 0.01, savings: 0 }];
    stats.liveApps = [{ name: hostile, tokens: 1, spend: 0, tokPerSec: 1 }];
    await showNext(page, stats);
    const shown = await page.evaluate(() => ({
      app: document.querySelector('#apps td.name').firstChild.textContent,
      model: document.querySelector('#models td.name').textContent,
      live: document.querySelector('#apps td.name .live')?.textContent,
      markup: document.querySelectorAll('#apps img, #apps b, #models img, #models b').length,
      pwned: window.pwned,
    }));
    assert.deepEqual(shown, { app: hostile, model: hostile, live: 'live now', markup: 0, pwned: undefined });
    await page.close();
  });

  test('a card per budget with spent, projected and a bar; none without budgets', async () => {
    const { page, errors } = await openPage(baseDocument());
    const budgetCards = () => page.evaluate(() => {
      const section = document.getElementById('budgets');
      return {
        shown: getComputedStyle(section).display !== 'none',
        cards: Array.from(section.querySelectorAll('.budget'), (card) => ({
          period: card.getAttribute('data-period'),
          level: ['normal', 'warning', 'critical'].filter((name) => card.classList.contains(name)),
          label: card.querySelector('.label').textContent,
          value: card.querySelector('.value').textContent,
          projection: card.querySelector('.projection').textContent,
          spentBar: card.querySelector('.bar .spent').style.width,
          projectedBar: card.querySelector('.bar .projected').style.width,
        })),
      };
    });
    assert.deepEqual(await budgetCards(), { shown: false, cards: [] });

    const day = { period: 'day', budget: 60, spent: 41.2, projected: 58, spentPct: 68.67, projectedPct: 96.67, level: 'critical' };
    const month = { period: 'month', budget: 1000, spent: 310, projected: 1300, spentPct: 31, projectedPct: 130, level: 'normal' };
    const dayCard = {
      period: 'day', level: ['critical'], label: 'Daily Budget', value: '$41.20 of $60.00',
      projection: 'projected $58.00 · 97% of budget', spentBar: '68.67%', projectedBar: '96.67%',
    };
    const cases = [
      { budgets: [day], expected: { shown: true, cards: [dayCard] } },
      {
        // A projection past the budget fills the bar and no more.
        budgets: [day, month],
        expected: {
          shown: true,
          cards: [dayCard, {
            period: 'month', level: ['normal'], label: 'Monthly Budget', value: '$310.00 of $1000.00',
            projection: 'projected $1300.00 · 130% of budget', spentBar: '31%', projectedBar: '100%',
          }],
        },
      },
      { budgets: [{ ...day, level: 'warning', spentPct: -5 }], expected: { shown: true, cards: [{ ...dayCard, level: ['warning'], spentBar: '0%' }] } },
      { budgets: [{ ...day, level: '<b>odd</b>' }], expected: { shown: true, cards: [{ ...dayCard, level: ['normal'] }] } },
      { budgets: undefined, expected: { shown: false, cards: [] } },
    ];
    for (const { budgets, expected } of cases) {
      const stats = baseDocument();
      if (budgets) stats.budgets = budgets;
      await showNext(page, stats);
      assert.deepEqual(await budgetCards(), expected, JSON.stringify(budgets));
    }
    // The bars' widths are set through the DOM, which the page's policy allows.
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a note when the live figures cover more traffic than the history; none while they agree', async () => {
    const { page, errors } = await openPage(baseDocument());
    const coverage = () => page.evaluate(() => {
      const note = document.getElementById('coverage');
      return { shown: getComputedStyle(note).display !== 'none', text: note.textContent, markup: note.children.length };
    });
    assert.deepEqual(await coverage(), { shown: false, text: '', markup: 0 });
    const note = 'Live figures include the teams this key can read; the history holds only its own user\'s requests.';
    const cases = [
      { coverage: note, expected: { shown: true, text: '⚠︎ ' + note, markup: 0 } },
      { coverage: null, expected: { shown: false, text: '', markup: 0 } },
      { coverage: '<b>teams</b>', expected: { shown: true, text: '⚠︎ <b>teams</b>', markup: 0 } },
      { coverage: 42, expected: { shown: false, text: '', markup: 0 } },
      { coverage: undefined, expected: { shown: false, text: '', markup: 0 } },
    ];
    for (const { coverage: value, expected } of cases) {
      const stats = baseDocument();
      if (value !== undefined) stats.coverage = value;
      await showNext(page, stats);
      assert.deepEqual(await coverage(), expected, JSON.stringify(value));
    }
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('tables that cover less than the range say what they cover beside their heading', async () => {
    const { page, errors } = await openPage(baseDocument());
    const scopes = () => page.evaluate(() => ['appsScope', 'modelsScope'].map((id) => {
      const scope = document.getElementById(id);
      return getComputedStyle(scope).display === 'none' ? null : scope.textContent;
    }));
    assert.deepEqual(await scopes(), [null, null]);
    const stats = baseDocument();
    Object.assign(stats.ranges['1 Week'], { sourceScope: 'since 14:02, seen live', modelScope: '<b>seen live only</b>' });
    await showNext(page, stats);
    assert.deepEqual(await scopes(), ['· since 14:02, seen live', '· <b>seen live only</b>']);
    assert.equal((await cards(page))[2].note, 'uncached retail estimate for $9.00 billed · <b>seen live only</b>');
    // The period switch shows the other range's own scope.
    await page.click('#periods button[data-range="1 Day"]');
    assert.deepEqual(await scopes(), [null, null]);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('money below half a cent keeps its significant digits', async () => {
    const { page } = await openPage(baseDocument());
    const stats = baseDocument();
    const spends = [0.004, 0.0004, 0.000004, 0.0049, 0.005, 0, -1];
    stats.ranges['1 Week'].models = spends.map((spend, i) => ({
      name: 'm' + i, tokens: 1, spend, directEstimate: spend, savings: 0,
    }));
    await showNext(page, stats);
    const actual = (await tableRows(page, 'models')).map((row) => row[3]);
    assert.deepEqual(actual, ['$0.0040', '$0.00040', '$0.000004', '$0.0049', '$0.01', '$0.00', '$0.00']);
    await page.close();
  });

  test('an empty document keeps the last rendering', async () => {
    const { page } = await openPage(baseDocument());
    const before = await cards(page);
    const note = await text(page, '#refreshinfo');
    serve('{}');
    await page.clock.runFor(POLL_MS);
    await until(page, (old) => document.getElementById('refreshinfo').textContent !== old, note, 'the note');
    assert.match(await text(page, '#refreshinfo'), /^live · updated /);
    assert.deepEqual(await cards(page), before);
    await page.close();
  });

  test('a new secret in the token file ends the page\'s session, and the page says so', async () => {
    const { page } = await openPage(baseDocument());
    const before = await cards(page);
    const renewed = randomBytes(32).toString('hex');
    const staging = tokenFile + '.new';
    writeFileSync(staging, renewed + '\n', { mode: 0o600 });
    renameSync(staging, tokenFile);
    await page.clock.runFor(POLL_MS);
    await until(page, () => document.getElementById('refreshinfo').textContent.startsWith('session ended'),
      null, 'the ended note');
    assert.equal(await text(page, '#refreshinfo'),
      'session ended · open the dashboard again from Velvora\'s menu or with velvora --dashboard-url');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('pill').className,
      document.getElementById('pill').textContent]), ['pill t-off', 'offline']);
    assert.deepEqual(await cards(page), before, 'the last rendering stays');
    // The old secret is refused, the new one reads, and the page opens again by a new address.
    assert.equal((await fetch(origin + 'api/stats', { headers: { Authorization: 'Bearer ' + token } })).status, 403);
    token = renewed;
    await page.close();
    const { page: reopened } = await openPage(baseDocument());
    assert.match(await text(reopened, '#refreshinfo'), /^live · updated /);
    await reopened.close();
  });

  test('screenshot of the rendered page', async () => {
    const { page } = await openPage(baseDocument());
    const path = join(process.env.VELVORA_ARTIFACT_DIR || work, 'dashboard.png');
    await page.screenshot({ path, fullPage: true });
    await page.close();
  });
});
