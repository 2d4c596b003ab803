// The print server's status, media and supplies pages in headless Chromium:
// the real server binary on a free loopback port, the forms submitted the
// way a tester does, and the result checked with Get-Printer-Attributes.
//
// Environment: QP_SERVER_BINARY (required), QP_ARTIFACTS_DIR (screenshots),
// QP_CHROMIUM (default /usr/bin/chromium).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { chromium } from 'playwright-core';

import { freePort, ippGetPrinterAttributes, ippPrintJob, startServer } from './print_server.mjs';
import { launchBrowser } from './browser.mjs';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';

const serverBinary = process.env.QP_SERVER_BINARY;
const artifacts = process.env.QP_ARTIFACTS_DIR ?? path.join(os.tmpdir(), 'qp-browser-artifacts');

function screenshotPath(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  return path.join(artifacts, `${name}.png`);
}

describe('pages of a colour printer', () => {
  let server;
  let browser;
  let base;

  before(async () => {
    assert.ok(serverBinary, 'QP_SERVER_BINARY names the server binary');
    server = await startServer(serverBinary, { port: await freePort(), args: ['-s', '10,8'] });
    base = `http://localhost:${server.port}`;
    browser = await launchBrowser(chromium);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('status, media and supplies load with their tab selected', async () => {
    const page = await browser.context.newPage();
    for (const [route, tab, name] of [
      ['/', 'Status', 'status'],
      ['/media', 'Media', 'media'],
      ['/supplies', 'Supplies', 'supplies'],
    ]) {
      const response = await page.goto(base + route);
      assert.equal(response.status(), 200, route);
      assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
      assert.equal(await page.title(), 'Test Printer');
      assert.equal(await page.locator('td.nav.sel').innerText(), tab, route);
      await page.screenshot({ path: screenshotPath(name), fullPage: true });
    }
    await page.goto(base + '/');
    assert.match(await page.locator('p').first().innerText(), /^Idle, 0 job\(s\)\.$/);
    assert.equal(await page.locator('table.striped').count(), 0);
    await page.close();
  });

  test('an empty tray chosen in the media form reaches IPP clients', async () => {
    const page = await browser.context.newPage();
    await page.clock.install();
    await page.goto(base + '/media');
    await page.selectOption('select[name="level1"]', '0');
    await page.selectOption('select[name="size1"]', 'iso_a4_210x297mm');
    await Promise.all([page.waitForURL(/\/media\?/), page.click('input[value="Update Media"]')]);

    const badge = page.locator('#status');
    assert.equal(await badge.innerText(), 'Media updated.');
    assert.ok(await badge.isVisible());
    await page.screenshot({ path: screenshotPath('media-updated'), fullPage: true });
    await page.clock.runFor(3000);
    assert.ok(await badge.isHidden(), 'the badge hides after three seconds');
    assert.equal(await page.locator('select[name="level1"]').inputValue(), '0');
    assert.equal(await page.locator('select[name="size1"]').inputValue(), 'iso_a4_210x297mm');

    const attrs = await ippGetPrinterAttributes(server.port, [
      'printer-state-reasons',
      'media-ready',
    ]);
    assert.ok(
      attrs['printer-state-reasons'].includes('media-empty-report'),
      `printer-state-reasons: ${attrs['printer-state-reasons']}`,
    );
    assert.ok(attrs['media-ready'].includes('iso_a4_210x297mm'));

    await page.goto(base + '/');
    assert.match(await page.locator('p').first().innerText(), /Media Empty/);
    await page.close();
  });

  test('a waste level of 95 in the supplies form is reported almost full', async () => {
    const page = await browser.context.newPage();
    await page.goto(base + '/supplies');
    await page.fill('input[name="supply0"]', '95');
    await page.fill('input[name="supply1"]', '5');
    await Promise.all([
      page.waitForURL(/\/supplies\?/),
      page.click('input[value="Update Supplies"]'),
    ]);
    assert.equal(await page.locator('#status').innerText(), 'Supplies updated.');
    assert.equal(await page.locator('input[name="supply0"]').inputValue(), '95');
    await page.screenshot({ path: screenshotPath('supplies-updated'), fullPage: true });

    const attrs = await ippGetPrinterAttributes(server.port, [
      'printer-state-reasons',
      'printer-supply',
    ]);
    const reasons = attrs['printer-state-reasons'];
    assert.ok(reasons.includes('marker-waste-almost-full-report'), `reasons: ${reasons}`);
    assert.ok(reasons.includes('toner-low-report'), `reasons: ${reasons}`);
    assert.match(attrs['printer-supply'][0], /type=wasteToner;.*level=95;/);

    await page.goto(base + '/');
    const status = await page.locator('p').first().innerText();
    assert.match(status, /Marker Waste Almost Full/);
    assert.match(status, /Toner Low/);
    await page.screenshot({ path: screenshotPath('status-reasons'), fullPage: true });
    await page.close();
  });

  // Last: with the tray left empty above, the job waits for paper.
  test('a job sent over IPP is listed with its name and owner escaped', async () => {
    const job = await ippPrintJob(server.port, {
      user: 'tester & co',
      jobName: '<b>Q3 & Q4</b>',
      format: 'image/pwg-raster',
      document: Buffer.from('RaS2'),
    });
    assert.equal(job['job-id'][0], 1);

    const page = await browser.context.newPage();
    await page.goto(base + '/');
    assert.match(await page.locator('p').first().innerText(), /, 1 job\(s\)\./);
    const cells = page.locator('table.striped tbody tr').first().locator('td');
    assert.equal(await cells.nth(0).innerText(), '1');
    assert.equal(await cells.nth(1).innerText(), '<b>Q3 & Q4</b>');
    assert.equal(await cells.nth(2).innerText(), 'tester & co');
    assert.match(await cells.nth(3).innerText(), /^(Queued|Started|Completed) at /);
    assert.equal(await page.locator('table.striped b').count(), 0, 'no markup from the name');
    await page.screenshot({ path: screenshotPath('status-job'), fullPage: true });
    await page.close();
  });
});
