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
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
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
    live: {
      tokPerSec: 1234.5, outPerSec: 312.4, uncachedPerSec: 540, fiveMinTokPerSec: 800, perHour: 2, fivePerHour: 1.5,
      offline: false, proxyAnswering: true, lastSuccess: TODAY / 1000 + 12 * 3600, statusText: '',
    },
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
// The options are Playwright's: a colour scheme, a viewport.
async function newPage(options = {}) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 }, ...options });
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

async function openPage(stats, options) {
  const marker = serveMarked(stats);
  const { page, errors } = await newPage(options);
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
    // The live badge tells the source's rate now, in all its tokens.
    assert.equal(await page.evaluate(() => document.querySelector('#apps .live').title), '50 tok/s all');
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
    // The pill counts output tokens, as the tray icon does, and says so;
    // a document without them gives all tokens, and says that.
    const cases = [
      { live: { perHour: 0, outPerSec: 5.2, tokPerSec: 900 }, className: 'pill t-low', text: '⚡︎ 5.2 tok/s out' },
      { live: { perHour: 0.5, outPerSec: 1500, tokPerSec: 9000 }, className: 'pill t-low', text: '⚡︎ 1.5k tok/s out · $0.50/hr' },
      { live: { perHour: 2, outPerSec: 42.4, tokPerSec: 420 }, className: 'pill t-mid', text: '⚡︎ 42 tok/s out · $2.00/hr' },
      { live: { perHour: 7, outPerSec: 9.96, tokPerSec: 99 }, className: 'pill t-hot', text: '⚡︎ 10.0 tok/s out · $7.00/hr' },
      { live: { perHour: 7, outPerSec: 90, tokPerSec: 900, offline: true }, className: 'pill t-off', text: 'offline' },
      { live: { perHour: 0.5, tokPerSec: 1500 }, className: 'pill t-low', text: '⚡︎ 1.5k tok/s all · $0.50/hr' },
      { live: { outPerSec: 'many', tokPerSec: 12 }, className: 'pill t-low', text: '⚡︎ 12 tok/s all' },
      { live: {}, className: 'pill t-low', text: '⚡︎ 0.0 tok/s all' },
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
    assert.equal(await text(page, '#pill'), '⚡︎ 312 tok/s out · $2.00/hr');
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
        spendAxis: Array.from(image.querySelectorAll('text.spend-axis'),
          (axis) => ({ text: axis.textContent, x: Number(axis.getAttribute('x')), y: Number(axis.getAttribute('y')) })),
      };
    });
    const W = svg.box;
    assert.equal(svg.viewBox, `0 0 ${W} 250`);
    assert.equal(svg.role, 'img');
    assert.equal(svg.label, 'Daily tokens and spend');
    assert.equal(svg.width, W);
    // The spend axis stands right of the bars, in a margin as wide as its
    // longest label (five characters here) needs.
    const right = 14 + Math.ceil(5 * 6.2);
    assert.deepEqual(svg.spendAxis.map((axis) => axis.text), ['$0.00', '$1.57', '$3.13', '$4.70']);
    svg.spendAxis.forEach((axis, g) => {
      assert.equal(axis.x, W - right + 6);
      assert.ok(Math.abs(axis.y - (16 + 204 * (1 - g / 3) + 4)) < 0.01, `spend label ${g} at ${axis.y}`);
    });
    const slot = (W - 54 - right) / 7;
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
    assert.ok(Math.max(...svg.spend.map((bar) => bar.x + bar.width)) < W - right, 'bars left of the spend axis');
    assert.deepEqual(svg.grid, ['0', '1.0M', '2.0M', '3.0M']);

    // Without any spend the token bars sit in the middle of their slots.
    const stats = baseDocument();
    for (const day of stats.ranges['1 Week'].daily) day.spend = 0;
    await showNext(page, stats);
    const noSpend = await page.evaluate(() => ({
      spend: document.querySelectorAll('#chart rect.spend').length,
      spendAxis: document.querySelectorAll('#chart text.spend-axis').length,
      xs: Array.from(document.querySelectorAll('#chart rect.tok'), (bar) => Number(bar.getAttribute('x'))),
    }));
    assert.equal(noSpend.spend, 0);
    assert.equal(noSpend.spendAxis, 0);
    // Without a spend axis the plot keeps its narrow right margin.
    const plainSlot = (W - 64) / 7;
    const plainBw = Math.min(30, Math.max(2, plainSlot * 0.56));
    [0, 1, 2, 4, 5, 6].forEach((i, n) => near(noSpend.xs[n], 54 + i * plainSlot + (plainSlot - plainBw) / 2, 'centred token bar'));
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
      app: document.querySelector('#apps td.name .text').textContent,
      appTitle: document.querySelector('#apps td.name').title,
      model: document.querySelector('#models td.name').textContent,
      modelTitle: document.querySelector('#models td.name').title,
      live: document.querySelector('#apps td.name .live')?.textContent,
      markup: document.querySelectorAll('#apps img, #apps b, #models img, #models b').length,
      pwned: window.pwned,
    }));
    assert.deepEqual(shown, {
      app: hostile, appTitle: hostile, model: hostile, modelTitle: hostile, live: 'live now', markup: 0, pwned: undefined,
    });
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

  test('both bar series have a legend in the colours of their bars', async () => {
    const { page } = await openPage(baseDocument());
    const legend = await page.evaluate(() => {
      const fill = (selector) => getComputedStyle(document.querySelector(selector)).fill;
      return {
        keys: Array.from(document.querySelectorAll('#legend .key'), (key) => ({
          text: key.textContent.trim(),
          swatch: getComputedStyle(key.querySelector('.swatch')).backgroundColor,
          shown: key.getBoundingClientRect().width > 0,
        })),
        tokenBar: fill('#chart rect.tok'),
        spendBar: fill('#chart rect.spend'),
        spendAxis: getComputedStyle(document.querySelector('#chart text.spend-axis')).fill,
      };
    });
    assert.deepEqual(legend.keys.map((key) => [key.text, key.shown]),
      [['Tokens · left axis', true], ['Spend · right axis', true]]);
    assert.equal(legend.keys[0].swatch, legend.tokenBar);
    assert.equal(legend.keys[1].swatch, legend.spendBar);
    assert.notEqual(legend.tokenBar, legend.spendBar);
    await page.close();
  });

  test('an axis without data shows one 0, and the chart says there was no usage', async () => {
    const { page } = await openPage(baseDocument());
    const chart = () => page.evaluate(() => ({
      tokenAxis: Array.from(document.querySelectorAll('#chart text.axis'), (label) => label.textContent),
      spendAxis: Array.from(document.querySelectorAll('#chart text.spend-axis'), (label) => label.textContent),
      none: document.querySelector('#chart text.none')?.textContent ?? null,
      bars: document.querySelectorAll('#chart rect').length,
    }));
    const cases = [
      { what: 'no tokens, no spend', day: () => ({ tokens: 0, spend: 0, requests: 0 }),
        expected: { tokenAxis: ['0'], spendAxis: [], none: 'No usage in this period', bars: 0 } },
      // Two tokens at most: 0.67 and 1.33 both round to 1, written once.
      { what: 'a handful of tokens', day: (i) => ({ tokens: i === 3 ? 2 : 0, spend: 0, requests: 1 }),
        expected: { tokenAxis: ['0', '1', '2'], spendAxis: [], none: null, bars: 1 } },
      { what: 'spend without tokens', day: (i) => ({ tokens: 0, spend: i === 3 ? 0.3 : 0, requests: 1 }),
        expected: { tokenAxis: ['0'], spendAxis: ['$0.00', '$0.10', '$0.20', '$0.30'], none: null, bars: 1 } },
    ];
    for (const { what, day, expected } of cases) {
      const stats = baseDocument();
      stats.ranges['1 Week'] = rangeOf(7, day);
      await showNext(page, stats);
      assert.deepEqual(await chart(), expected, what);
    }
    await page.close();
  });

  test('offline figures: the note says what is missing, never "live"', async () => {
    const { page } = await openPage(baseDocument());
    const note = () => page.evaluate(() => {
      const element = document.getElementById('refreshinfo');
      return { text: element.textContent, problem: element.classList.contains('problem') };
    });
    const lastSuccess = TODAY / 1000 + 11 * 3600 + 59 * 60 + 30;
    const timeOf = (seconds) => page.evaluate((s) => new Date(s * 1000).toLocaleTimeString(), seconds);
    const cases = [
      { what: 'the proxy stopped answering',
        live: { offline: true, proxyAnswering: false, lastSuccess },
        expected: async (status) => `proxy not answering · ${status} · last update ${await timeOf(lastSuccess)} · refreshes every 3s` },
      { what: 'the proxy never answered',
        live: { offline: true, proxyAnswering: false, lastSuccess: null },
        expected: async (status) => `proxy not answering · ${status} · refreshes every 3s` },
      { what: 'a document from before the proxy\'s state was served',
        live: { offline: true, proxyAnswering: undefined, lastSuccess: undefined },
        expected: async (status) => `proxy not answering · ${status} · refreshes every 3s` },
      { what: 'the proxy answers but has had no requests lately',
        live: { offline: true, proxyAnswering: true, lastSuccess },
        expected: async (status) => `no recent requests · ${status} · refreshes every 3s` },
    ];
    for (const { what, live, expected } of cases) {
      const stats = baseDocument();
      stats.live = { ...stats.live, ...live };
      const status = serveMarked(stats);
      await page.clock.runFor(POLL_MS);
      await until(page, pillTitle, status, what);
      assert.deepEqual(await note(), { text: await expected(status), problem: true }, what);
      assert.equal(await text(page, '#pill'), 'offline', what);
    }
    await showNext(page, baseDocument());
    const back = await note();
    assert.match(back.text, /^live · updated .+ · refreshes every 3s$/);
    assert.equal(back.problem, false);
    await page.close();
  });

  // ---- looks: themes, narrow screens, screenshots ---------------------------

  // Everything a page can show at once: budgets, the coverage note, scopes,
  // long model and application names as proxies name them.
  function fullDocument() {
    const stats = baseDocument();
    stats.coverage = 'Live figures include the teams this key can read; the history holds only its own user\'s requests.';
    stats.budgets = [
      { period: 'day', budget: 60, spent: 58.2, projected: 71, spentPct: 97, projectedPct: 118.3, level: 'critical' },
      { period: 'month', budget: 1000, spent: 610, projected: 920, spentPct: 61, projectedPct: 92, level: 'warning' },
    ];
    const week = stats.ranges['1 Week'];
    week.modelScope = 'since 14:02, seen live';
    week.apps.push({ name: 'nightly-evaluation-harness/regression-suite', tokens: 4000, spend: 0.01, sharePct: 0.1 });
    week.models.push(
      { name: 'bedrock/anthropic.claude-3-5-sonnet-20241022-v2:0', tokens: 420000, spend: 1.9, directEstimate: 2.52, savings: 0.62 },
      { name: 'openrouter/google/gemini-2.5-pro-preview-06-05', tokens: 38000, spend: 0.2, directEstimate: 0.13, savings: 0 },
    );
    return stats;
  }

  // Contrast of every text on the page against the background it sits on,
  // as WCAG measures it; the pill in each of its states, and the tooltip.
  async function contrasts(page) {
    const bar = page.locator('#chart rect.tok[data-i="2"]');
    const box = await bar.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    return page.evaluate(() => {
      const rgb = (text) => (text.match(/[\d.]+/g) || []).map(Number);
      const luminance = ([r, g, b]) => {
        const linear = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
      };
      const ratio = (a, b) => {
        const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (light + 0.05) / (dark + 0.05);
      };
      const background = (element) => {
        for (let at = element; at; at = at.parentElement) {
          const colour = rgb(getComputedStyle(at).backgroundColor);
          if (colour.length === 3 || (colour.length === 4 && colour[3] === 1)) return colour.slice(0, 3);
        }
        return rgb(getComputedStyle(document.documentElement).backgroundColor);
      };
      const visible = (element) => {
        const style = getComputedStyle(element);
        return style.display !== 'none' && style.visibility !== 'hidden' && element.getClientRects().length > 0;
      };
      const describe = (element) => element.id ? '#' + element.id
        : element.tagName.toLowerCase() + (element.getAttribute('class') ? '.' + element.getAttribute('class').split(' ').join('.') : '');
      const measure = (element, label) => {
        const svg = element instanceof SVGElement;
        const colour = rgb(svg ? getComputedStyle(element).fill : getComputedStyle(element).color).slice(0, 3);
        return { what: label || describe(element) + ' "' + element.textContent.trim().slice(0, 30) + '"',
          ratio: Math.round(ratio(colour, background(element)) * 100) / 100 };
      };
      const owners = new Set();
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.textContent.trim() && node.parentElement.closest('script, style') === null) owners.add(node.parentElement);
      }
      const results = Array.from(owners).filter(visible).map((element) => measure(element));
      // Headings drawn as generated content (the stacked tables' cells).
      for (const cell of document.querySelectorAll('td[data-label]')) {
        const before = getComputedStyle(cell, '::before');
        if (before.content === 'none' || before.display === 'none') continue;
        results.push({ what: 'heading of ' + cell.getAttribute('data-label'),
          ratio: Math.round(ratio(rgb(before.color).slice(0, 3), background(cell)) * 100) / 100 });
      }
      const pill = document.getElementById('pill');
      const note = document.getElementById('refreshinfo');
      const saved = [pill.className, note.className];
      for (const state of ['t-low', 't-mid', 't-hot', 't-off']) {
        pill.className = 'pill ' + state;
        results.push(measure(pill, 'pill ' + state));
      }
      note.classList.add('problem');
      results.push(measure(note, 'refresh note on a problem'));
      [pill.className, note.className] = saved;
      return { results, page: luminance(background(document.body)), texts: owners.size };
    });
  }

  // Horizontal overflow: the page itself, and any card wider inside than it is.
  const overflow = (page) => page.evaluate(() => {
    const root = document.documentElement;
    const wide = [];
    if (root.scrollWidth > root.clientWidth) wide.push(`page ${root.scrollWidth} > ${root.clientWidth}`);
    if (document.body.scrollWidth > document.body.clientWidth) wide.push(`body ${document.body.scrollWidth} > ${document.body.clientWidth}`);
    for (const card of document.querySelectorAll('header, #periods, .card')) {
      if (card.scrollWidth > card.clientWidth) {
        wide.push(`${card.querySelector('h2, .label')?.textContent ?? card.tagName} ${card.scrollWidth} > ${card.clientWidth}`);
      }
      const rect = card.getBoundingClientRect();
      if (rect.right > root.clientWidth + 0.5) wide.push(`${card.tagName} ends at ${rect.right}`);
    }
    return wide;
  });

  // Dates under the chart that run into each other.
  const crowdedDates = (page) => page.evaluate(() => {
    const boxes = Array.from(document.querySelectorAll('#chart text.day'), (label) => label.getBoundingClientRect());
    return boxes.slice(1).flatMap((box, i) => box.left < boxes[i].right + 2 ? [`${Math.round(boxes[i].right)} ${Math.round(box.left)}`] : []);
  });

  // A name broken inside one of its parts (between two letters) shows as
  // one part in two line boxes; names may break only between their parts.
  const brokenNames = (page) => page.evaluate(() => {
    const broken = [];
    for (const cell of document.querySelectorAll('td.name')) {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement.closest('.live')) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const lines = new Set(Array.from(range.getClientRects(), (rect) => Math.round(rect.top)));
        if (lines.size > 1) broken.push(node.textContent);
      }
    }
    return broken;
  });

  const screenshotDir = process.env.VELVORA_SCREENSHOT_DIR || join(process.env.VELVORA_ARTIFACT_DIR || work, 'screenshots');

  const looks = [
    { name: 'dark', colorScheme: 'dark', viewport: { width: 1200, height: 900 }, dark: true },
    { name: 'light', colorScheme: 'light', viewport: { width: 1200, height: 900 }, dark: false },
    { name: 'narrow-dark', colorScheme: 'dark', viewport: { width: 390, height: 844 }, dark: true },
    { name: 'narrow-light', colorScheme: 'light', viewport: { width: 390, height: 844 }, dark: false },
  ];
  for (const look of looks) {
    test(`${look.name} (${look.viewport.width}×${look.viewport.height}): every text readable, nothing wider than its card`, async (t) => {
      const { page, errors } = await openPage(fullDocument(), { colorScheme: look.colorScheme, viewport: look.viewport });
      const measured = await contrasts(page);
      assert.ok(measured.texts > 40, `only ${measured.texts} texts found`);
      // All at once, so that one fault does not hide another.
      assert.deepEqual({
        // The theme follows the system's choice.
        dark: measured.page < 0.05 ? true : measured.page > 0.8 ? false : `page luminance ${measured.page}`,
        textsBelow4_5: measured.results.filter((result) => !(result.ratio >= 4.5)),
        overflow: await overflow(page),
        brokenNames: await brokenNames(page),
        crowdedDates: await crowdedDates(page),
      }, { dark: look.dark, textsBelow4_5: [], overflow: [], brokenNames: [], crowdedDates: [] });
      await page.mouse.move(1, 1);
      mkdirSync(screenshotDir, { recursive: true });
      const path = join(screenshotDir, `dashboard-${look.name}.png`);
      await page.screenshot({ path, fullPage: true });
      t.diagnostic(`screenshot: ${path}`);
      // The offline state, as a first run with a dead proxy shows it.
      const offline = fullDocument();
      offline.live = {
        ...offline.live, offline: true, proxyAnswering: false, lastSuccess: null,
        statusText: '⚠︎ Connection refused: nothing answers at http://localhost:4000 · start the proxy, or set its address in Preferences…',
      };
      serve(offline);
      await page.clock.runFor(POLL_MS);
      await until(page, () => document.getElementById('refreshinfo').textContent.startsWith('proxy not answering'),
        null, 'the offline note');
      assert.deepEqual(await overflow(page), []);
      const offlinePath = join(screenshotDir, `dashboard-${look.name}-offline.png`);
      await page.screenshot({ path: offlinePath });
      t.diagnostic(`screenshot: ${offlinePath}`);
      assert.deepEqual(await page.evaluate(() => window.violations), []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
