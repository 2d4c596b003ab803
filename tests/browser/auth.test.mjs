// The pages behind HTTP Basic authentication, in headless Chromium: the
// server runs as the unprivileged account "quillpost-test" with a 0600
// secret file and a PAM service of its own that names the module built in
// the tree. Needs root (to write /etc/pam.d and switch users).
//
// Environment: QP_SERVER_BINARY, QP_PAM_SERVICE_CONFIG (the build tree's
// service file), QP_ARTIFACTS_DIR.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { launchBrowser } from './browser.mjs';
import { freePort, ippGetPrinterAttributes, startServer } from './print_server.mjs';

const serverBinary = process.env.QP_SERVER_BINARY;
const serviceConfig = process.env.QP_PAM_SERVICE_CONFIG;
const artifacts = process.env.QP_ARTIFACTS_DIR ?? path.join(os.tmpdir(), 'qp-browser-artifacts');
const account = 'quillpost-test';

function whyNot() {
  if (process.getuid() !== 0) return 'needs root to write /etc/pam.d and switch users';
  if (!serviceConfig || !fs.existsSync(serviceConfig)) return 'QP_PAM_SERVICE_CONFIG not built';
  if (!fs.existsSync('/usr/bin/setpriv')) return 'setpriv is missing';
  return null;
}

// The account's uid and gid, creating it (system user, no home) if needed.
// Parallel tests may race on useradd, so only the lookup afterwards counts.
function unprivilegedAccount() {
  const lookup = () => ({
    uid: Number(execFileSync('id', ['-u', account]).toString().trim()),
    gid: Number(execFileSync('id', ['-g', account]).toString().trim()),
  });
  try {
    return lookup();
  } catch {
    try {
      execFileSync('/usr/sbin/useradd', [
        '--system',
        '--no-create-home',
        '--shell',
        '/usr/sbin/nologin',
        account,
      ]);
    } catch {
      // Made by a parallel test, or not at all: the lookup tells.
    }
    return lookup();
  }
}

const skip = whyNot();

describe('pages with authentication', { skip: skip ?? false }, () => {
  let dir;
  let serviceFile;
  let serviceName;
  let secret;
  let server;
  let base;

  before(async () => {
    const { uid, gid } = unprivilegedAccount();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qp-browser-auth-'));
    const spool = path.join(dir, 'spool');
    fs.mkdirSync(spool, { mode: 0o700 });
    fs.chownSync(dir, uid, gid);
    fs.chmodSync(dir, 0o700);
    fs.chownSync(spool, uid, gid);

    secret = crypto.randomBytes(32).toString('hex');
    const secretFile = path.join(dir, 'secret');
    fs.writeFileSync(secretFile, secret, { mode: 0o600 });
    fs.chownSync(secretFile, uid, gid);

    serviceName = `quillpost-browser-test-${process.pid}`;
    serviceFile = path.join('/etc/pam.d', serviceName);
    fs.writeFileSync(serviceFile, fs.readFileSync(serviceConfig), { mode: 0o644 });

    server = await startServer(serverBinary, {
      port: await freePort(),
      prefix: ['/usr/bin/setpriv', `--reuid=${uid}`, `--regid=${gid}`, '--clear-groups'],
      args: ['--pam-service', serviceName],
      env: { QUILLPOST_IPP_AUTH_FILE: secretFile },
      spoolDir: spool,
    });
    base = `http://localhost:${server.port}`;
  });

  after(async () => {
    await server?.stop();
    if (serviceFile) fs.rmSync(serviceFile, { force: true });
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('the browser sends Basic credentials and every page loads', { timeout: 60000 }, async () => {
    const browser = await launchBrowser(chromium, {
      httpCredentials: { username: account, password: secret },
    });
    try {
      const page = await browser.context.newPage();
      for (const route of ['/', '/media', '/supplies']) {
        const response = await page.goto(base + route);
        assert.equal(response.status(), 200, route);
        assert.equal(await page.title(), 'Test Printer');
      }
      await Promise.all([
        page.waitForURL(/\/supplies\?/),
        (async () => {
          await page.fill('input[name="supply0"]', '95');
          await page.click('input[value="Update Supplies"]');
        })(),
      ]);
      assert.equal(await page.locator('#status').innerText(), 'Supplies updated.');
      fs.mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: path.join(artifacts, 'supplies-authenticated.png') });

      const authorization = 'Basic ' + Buffer.from(`${account}:${secret}`).toString('base64');
      const attrs = await ippGetPrinterAttributes(server.port, ['printer-state-reasons'], {
        authorization,
      });
      assert.ok(attrs['printer-state-reasons'].includes('marker-waste-almost-full-report'));
    } finally {
      await browser.close();
    }
  });

  // Without credentials (or with a wrong secret) the server answers 401 with
  // its challenge. The browser then gives up on the navigation itself (with
  // no credentials to offer it reports an authentication error), so the
  // answer is read from the response event.
  for (const [title, credentials] of [
    ['without credentials the pages answer 401', null],
    ['a wrong secret is answered 401', { username: account, password: 'f'.repeat(64) }],
  ]) {
    test(title, { timeout: 60000 }, async () => {
      const browser = await launchBrowser(
        chromium,
        credentials ? { httpCredentials: credentials } : {},
      );
      try {
        // A page of its own for each request: the failed navigation goes on
        // to the browser's error page and would cut the next one short.
        for (const route of ['/', '/media', '/supplies']) {
          const page = await browser.context.newPage();
          const [response] = await Promise.all([
            page.waitForResponse(base + route, { timeout: 10000 }),
            page.goto(base + route, { timeout: 10000 }).catch(() => null),
          ]);
          assert.equal(response.status(), 401, route);
          assert.equal(response.headers()['www-authenticate'], `Basic realm="${serviceName}"`);
          await page.close();
        }
        const page = await browser.context.newPage();
        const icon = await page.goto(base + '/icon.png');
        assert.equal(icon.status(), 200, 'the icon needs no credentials');
      } finally {
        await browser.close();
      }
    });
  }
});
