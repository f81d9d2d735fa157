// Real-browser checks of the built page (dist/) in Debian's Chromium.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, readdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStaticServer } from './staticServer.mjs';

const DIST = resolve(dirname(fileURLToPath(import.meta.url)), '../../../dist');
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const TEST_TIMEOUT = 60_000;

// Runs in the page before its own scripts: records print() calls and, when asked, plays the
// desktop host's bridge entry, answering through the page's one-shot callbacks.
function pageFixture({ host, printers, printAnswer }) {
  window.__printCalls = 0;
  window.print = () => {
    window.__printCalls += 1;
  };
  if (!host) return;
  window.__sent = [];
  window.__PELMAR_IPC__ = (message) => {
    window.__sent.push(JSON.parse(JSON.stringify(message)));
    const answer = (id, value) => setTimeout(() => window['_' + id]?.(value), 10);
    if (message.cmd === 'get_system_printers') answer(message.callback, printers);
    else if (message.cmd === 'print_thermal_text') {
      if ('error' in printAnswer) answer(message.error, printAnswer.error);
      else answer(message.callback, printAnswer.value);
    } else answer(message.error, `command ${message.cmd} not found`);
  };
}

describe('built page', { timeout: 5 * TEST_TIMEOUT }, () => {
  let server;
  let browser;

  before(async () => {
    assert.ok(existsSync(join(DIST, 'index.html')), `no build in ${DIST}: run npm run build first`);
    server = await startStaticServer(DIST);
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openPage(fixture) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
    });
    await page.addInitScript(pageFixture, fixture);
    await page.goto(`${server.url}/`);
    await page.getByRole('heading', { name: 'Pelmar POS' }).waitFor({ timeout: TEST_TIMEOUT });
    return { context, page, problems };
  }

  it('has an entry document with external scripts only and no policy of its own', { timeout: TEST_TIMEOUT }, async () => {
    const html = await readFile(join(DIST, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    assert.ok(scripts.length > 0);
    for (const [, attributes, text] of scripts) {
      assert.match(attributes, /\bsrc="\/assets\/[^"]+\.js"/);
      assert.equal(text, '');
    }
    assert.doesNotMatch(html, /http-equiv\s*=\s*["']?content-security-policy/i);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler attributes');
    for (const [, ref] of html.matchAll(/(?:src|href)="([^"]+)"/g)) {
      assert.ok(ref.startsWith('/'), `${ref} is not an absolute path`);
      assert.ok(existsSync(join(DIST, ref)), `${ref} is missing from the build`);
    }
    const assets = await readdir(join(DIST, 'assets'));
    assert.ok(assets.some((name) => name.endsWith('.js')));
  });

  it('in a browser offers one print button that opens the print dialog', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, problems } = await openPage({ host: false });
    try {
      const buttons = page.locator('[data-testid="receipt-dialog"] button');
      assert.deepEqual(await buttons.allTextContents(), ['Imprimir']);
      assert.equal(await page.getByLabel('Impresora').count(), 0);
      await page.getByRole('button', { name: 'Imprimir', exact: true }).click();
      await page.waitForFunction(() => window.__printCalls === 1, null, { timeout: TEST_TIMEOUT });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('inside the host lists printers once and prints the receipt text on the chosen printer', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, problems } = await openPage({
      host: true,
      printers: ['Caja', 'Cocina'],
      printAnswer: { value: 'Comprobante enviado correctamente a la impresora' },
    });
    try {
      const select = page.getByLabel('Impresora');
      await select.waitFor({ timeout: TEST_TIMEOUT });
      assert.equal(await select.inputValue(), 'Caja');
      await select.selectOption('Cocina');
      await page.getByLabel('58mm').check();

      await page.getByRole('button', { name: 'Imprimir directo' }).click();
      await page.getByRole('status').filter({ hasText: 'Comprobante enviado a la impresora' }).waitFor({ timeout: TEST_TIMEOUT });

      const sent = await page.evaluate(() => window.__sent);
      assert.deepEqual(sent.map((m) => m.cmd), ['get_system_printers', 'print_thermal_text']);
      const print = sent[1];
      assert.equal(print.printerName, 'Cocina');
      const preview = await page.getByTestId('receipt-preview').textContent();
      assert.equal(print.receiptText, preview);
      assert.ok(print.receiptText.endsWith('\n\n\n'));
      assert.equal(Math.max(...print.receiptText.split('\n').map((line) => line.length)), 32);
      assert.notEqual(print.callback, print.error);
      assert.deepEqual(
        await page.evaluate(() => Object.keys(window).filter((key) => /^_\d+$/.test(key))),
        [],
        'answered calls leave no callbacks behind',
      );

      // The choice survives a reload of the page.
      await page.reload();
      await page.getByLabel('Impresora').waitFor({ timeout: TEST_TIMEOUT });
      assert.equal(await page.getByLabel('Impresora').inputValue(), 'Cocina');
      assert.ok(await page.getByLabel('58mm').isChecked());
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('inside the host shows the host error, or its own text for an empty one', { timeout: TEST_TIMEOUT }, async () => {
    for (const [error, shown] of [
      ['Fallo en impresión: lp: error', 'Fallo en impresión: lp: error'],
      ['', 'No se pudo imprimir el comprobante'],
    ]) {
      const { context, page, problems } = await openPage({ host: true, printers: ['Caja'], printAnswer: { error } });
      try {
        await page.getByLabel('Impresora').waitFor({ timeout: TEST_TIMEOUT });
        const direct = page.getByRole('button', { name: 'Imprimir directo' });
        await direct.click();
        await page.getByRole('alert').filter({ hasText: shown }).waitFor({ timeout: TEST_TIMEOUT });
        assert.ok(await direct.isEnabled());
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  });
});
