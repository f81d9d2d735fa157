// Real-browser checks of the built page (dist/) in Debian's Chromium.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { startStaticServer } from './staticServer.mjs';

const DIST = resolve(dirname(fileURLToPath(import.meta.url)), '../../../dist');
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const TEST_TIMEOUT = 60_000;
// Screenshots kept from a run; CTest points this into the build folder.
const ARTIFACTS = resolve(
  process.env.PELMAR_WEB_ARTIFACTS ?? join(dirname(fileURLToPath(import.meta.url)), '../../test-results'),
);
// Two queue names of 128 bytes, the longest the host accepts, alike but for their ends, as long
// driver names produce.
const longQueue = (tail) => {
  let name = 'Impresora_Termica_Caja_Principal_Sucursal_Providencia_Segundo_Piso';
  while (name.length + tail.length < 128) name += '_Mostrador';
  return name.slice(0, 128 - tail.length) + tail;
};
const LONG_QUEUES = [longQueue('_Caja_1'), longQueue('_Caja_2')];

const run = promisify(execFile);

// Runs in the page before its own scripts: records print() calls and, when asked, plays the
// desktop host's bridge entry, answering through the page's one-shot callbacks.
function pageFixture({ host, printers, printAnswer, holdPrint }) {
  window.__printCalls = 0;
  window.print = () => {
    window.__printCalls += 1;
  };
  if (!host) return;
  window.__sent = [];
  window.pelmarBridgeSend = (message) => {
    window.__sent.push(JSON.parse(JSON.stringify(message)));
    const answer = (id, value) => setTimeout(() => window['_' + id]?.(value), 10);
    if (message.cmd === 'get_system_printers') answer(message.callback, printers);
    else if (message.cmd === 'print_thermal_text') {
      const settle = () => {
        if ('error' in printAnswer) answer(message.error, printAnswer.error);
        else answer(message.callback, printAnswer.value);
      };
      // With holdPrint the print stays under way until the test calls window.__releasePrint().
      if (holdPrint) window.__releasePrint = settle;
      else settle();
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

  async function openPage(fixture, viewport) {
    const context = await browser.newContext(viewport ? { viewport } : {});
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
  // Every line of the receipt as the PDF text shows it: runs of spaces do not matter, since
  // pdftotext spaces words by their position; every character does.
  const words = (line) => line.trim().split(/\s+/).join(' ');

  async function pdfText(page, options) {
    const dir = await mkdtemp(join(tmpdir(), 'pelmar-pdf-'));
    try {
      const file = join(dir, 'receipt.pdf');
      await writeFile(file, await page.pdf({ printBackground: false, ...options }));
      const { stdout } = await run('pdftotext', ['-layout', file, '-']);
      return stdout;
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }

  for (const [paper, columns, pdfOptions] of [
    ['58mm', 32, { width: '58mm', height: '200mm' }],
    ['80mm', 48, { width: '80mm', height: '200mm' }],
    ['80mm', 48, { format: 'A4' }],
  ]) {
    const label = pdfOptions.format ?? pdfOptions.width;
    it(`prints the whole ${paper} receipt through the dialog on ${label} paper`, { timeout: TEST_TIMEOUT }, async () => {
      const { context, page, problems } = await openPage({ host: false });
      try {
        await page.getByLabel(paper).check();
        const receipt = (await page.getByTestId('receipt-preview').textContent()).replace(/\n+$/, '');
        const expected = receipt.split('\n').filter((line) => line.trim() !== '');
        assert.equal(Math.max(...expected.map((line) => [...line].length)), columns);

        await page.emulateMedia({ media: 'print' });
        // Narrower than the printable width of its roll (about 48 mm and 72 mm), whatever margins
        // the printer's driver keeps.
        const receiptMm = await page
          .getByTestId('receipt-preview')
          .evaluate((el) => {
            const range = document.createRange();
            range.selectNodeContents(el);
            return (range.getBoundingClientRect().width * 25.4) / 96;
          });
        assert.ok(receiptMm <= (columns === 32 ? 48 : 72), `the receipt is ${receiptMm.toFixed(1)} mm wide`);
        const text = await pdfText(page, pdfOptions);
        const printed = text.split('\n').map(words).filter((line) => line !== '');
        // The receipt alone, in order, each line whole: prices, totals and the full rules.
        assert.deepEqual(printed, expected.map(words));
        assert.ok(printed.includes('-'.repeat(columns)), `a rule of ${columns} dashes`);
        for (const needle of [/^TOTAL \$12\.990$/, /^Efectivo \$15\.000$/, /^Vuelto \$2\.010$/]) {
          assert.ok(printed.some((line) => needle.test(line)), `${needle} in\n${text}`);
        }
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  for (const [width, height] of [
    [1100, 760],
    [900, 620],
  ]) {
    it(`fits two long queue names in the card at ${width}x${height} and keeps them apart`, { timeout: TEST_TIMEOUT }, async () => {
      const { context, page, problems } = await openPage(
        { host: true, printers: [...LONG_QUEUES, 'Caja'], printAnswer: { value: 'ok' } },
        { width, height },
      );
      try {
        const select = page.getByLabel('Impresora');
        await select.waitFor({ timeout: TEST_TIMEOUT });
        const labels = [];
        for (const name of LONG_QUEUES) {
          await select.selectOption(name);
          assert.equal(await select.inputValue(), name);
          await mkdir(ARTIFACTS, { recursive: true });
          await page.screenshot({ path: join(ARTIFACTS, `receipt-dialog-long-queue-${width}x${height}.png`) });

          const box = await page.evaluate(() => {
            const rect = (el) => el.getBoundingClientRect();
            const card = document.querySelector('[data-testid="receipt-dialog"]');
            const list = document.querySelector('[data-testid="printer-select"]');
            const style = getComputedStyle(card);
            return {
              cardLeft: rect(card).left + parseFloat(style.paddingLeft),
              cardRight: rect(card).right - parseFloat(style.paddingRight),
              listLeft: rect(list).left,
              listRight: rect(list).right,
              cardOverflow: card.scrollWidth - card.clientWidth,
              pageOverflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
              label: list.selectedOptions[0].textContent,
              title: list.title,
              fullName: document.querySelector('[data-testid="printer-full-name"]')?.textContent,
            };
          });
          assert.ok(box.listLeft >= box.cardLeft - 0.5, `list starts inside the card: ${JSON.stringify(box)}`);
          assert.ok(box.listRight <= box.cardRight + 0.5, `list ends inside the card: ${JSON.stringify(box)}`);
          assert.equal(box.cardOverflow, 0);
          assert.equal(box.pageOverflow, 0);
          // Cut in the middle, so that the end that tells the queues apart stays in view.
          assert.match(box.label, /^Impresora_Termica_.+….+_Caja_\d$/);
          assert.ok(name.endsWith(box.label.split('…')[1]), box.label);
          assert.equal(box.title, name, 'the full name is in the title');
          assert.equal(box.fullName, name, 'the full name is written out');
          labels.push(box.label);
        }
        assert.notEqual(labels[0], labels[1]);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  // The darkest pixel of each control's outline band against the card just outside it, read from
  // a screenshot.
  async function outlineContrasts(png, boxes) {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      return await page.evaluate(
        async ({ data, boxes }) => {
          const image = new Image();
          image.src = `data:image/png;base64,${data}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const g = canvas.getContext('2d');
          g.drawImage(image, 0, 0);
          const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
          const channel = (v) => {
            const s = v / 255;
            return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
          };
          const luminance = ([r, gr, b]) => 0.2126 * channel(r) + 0.7152 * channel(gr) + 0.0722 * channel(b);
          const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
          return Object.fromEntries(
            Object.entries(boxes).map(([id, box]) => {
              const card = at(box.left - 4, Math.round((box.top + box.bottom) / 2));
              let darkest = card;
              const quarter = Math.floor((box.bottom - box.top) / 4);
              for (let y = box.top + quarter; y <= box.bottom - quarter; y++)
                for (let x = box.left; x <= box.left + 2; x++)
                  if (luminance(at(x, y)) < luminance(darkest)) darkest = at(x, y);
              const ratio = (luminance(card) + 0.05) / (luminance(darkest) + 0.05);
              return [id, { card: hex(card), outline: hex(darkest), ratio }];
            }),
          );
        },
        { data: png.toString('base64'), boxes },
      );
    } finally {
      await context.close();
    }
  }

  it('draws every control with an outline of 3:1 or more against the card', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, problems } = await openPage(
      { host: true, printers: ['Caja', 'Cocina'], printAnswer: { value: 'ok' } },
      { width: 900, height: 620 },
    );
    try {
      await page.getByLabel('Impresora').waitFor({ timeout: TEST_TIMEOUT });
      await page.mouse.move(0, 0);
      const boxes = await page.evaluate(() =>
        Object.fromEntries(
          ['paper-width-58mm', 'paper-width-80mm', 'printer-select', 'print-direct', 'print-dialog'].map((id) => {
            const r = document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect();
            const box = { left: Math.floor(r.left), top: Math.floor(r.top), right: Math.ceil(r.right) - 1, bottom: Math.ceil(r.bottom) - 1 };
            return [id, box];
          }),
        ),
      );
      const measured = await outlineContrasts(await page.screenshot(), boxes);
      for (const [id, { card, outline, ratio }] of Object.entries(measured)) {
        assert.equal(card, '#ffffff', `${id} sits on the card`);
        assert.ok(ratio >= 3, `${id}: ${outline} on ${card} is ${ratio.toFixed(2)}:1`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('inside the host says that a direct print is under way and gives the focus back to the key that started it', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, problems } = await openPage({
      host: true,
      printers: ['Caja'],
      printAnswer: { value: 'Comprobante enviado correctamente a la impresora' },
      holdPrint: true,
    });
    try {
      await page.getByLabel('Impresora').waitFor({ timeout: TEST_TIMEOUT });
      const direct = page.getByRole('button', { name: 'Imprimir directo' });
      const status = page.getByRole('status');
      await direct.focus();
      await page.keyboard.press('Enter');
      await status.filter({ hasText: 'Imprimiendo comprobante' }).waitFor({ timeout: TEST_TIMEOUT });
      assert.equal(await status.getAttribute('aria-live'), 'polite');
      assert.ok(await direct.isDisabled());

      await page.evaluate(() => window.__releasePrint());
      await status.filter({ hasText: 'Comprobante enviado a la impresora' }).waitFor({ timeout: TEST_TIMEOUT });
      await page
        .waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'print-direct', null, {
          timeout: TEST_TIMEOUT / 4,
        })
        .catch(async () => {
          const focused = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80));
          assert.fail(`the focus stayed on ${focused}`);
        });

      // Enter works again on the same key.
      await page.keyboard.press('Enter');
      await page.waitForFunction(
        () => window.__sent.filter((m) => m.cmd === 'print_thermal_text').length === 2,
        null,
        { timeout: TEST_TIMEOUT },
      );
      await page.evaluate(() => window.__releasePrint());
      await status.filter({ hasText: 'Comprobante enviado a la impresora' }).waitFor({ timeout: TEST_TIMEOUT });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('inside the host opens one print dialog for a double click and clears an earlier result', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page, problems } = await openPage({
      host: true,
      printers: ['Caja', 'Cocina'],
      printAnswer: { value: 'ok' },
    });
    try {
      await page.getByLabel('Impresora').waitFor({ timeout: TEST_TIMEOUT });
      const status = page.getByRole('status');
      const sent = status.filter({ hasText: 'Comprobante enviado a la impresora' });

      await page.getByRole('button', { name: 'Imprimir directo' }).click();
      await sent.waitFor({ timeout: TEST_TIMEOUT });
      await page.getByLabel('Impresora').selectOption('Cocina');
      assert.equal(await status.textContent(), '', 'a new printer clears the result');

      await page.getByRole('button', { name: 'Imprimir directo' }).click();
      await sent.waitFor({ timeout: TEST_TIMEOUT });
      await page.getByLabel('58mm').check();
      assert.equal(await status.textContent(), '', 'a new width clears the result');

      await page.getByRole('button', { name: 'Imprimir directo' }).click();
      await sent.waitFor({ timeout: TEST_TIMEOUT });
      await page.getByRole('button', { name: 'Imprimir con diálogo' }).dblclick();
      assert.equal(await status.textContent(), '', 'a dialog print clears the result');
      // Both clicks have been handled when dblclick() returns.
      assert.equal(await page.evaluate(() => window.__printCalls), 1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
