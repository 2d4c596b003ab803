// Debian's Chromium, headless, in a fresh profile that is removed on close.
// Playwright never downloads a browser of its own here.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-quic',
  '--disable-sync',
];

// `contextOptions` go to the browser context (e.g. httpCredentials).
export async function launchBrowser(chromium, contextOptions = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qp-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QP_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1000, height: 700 },
    ...contextOptions,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
