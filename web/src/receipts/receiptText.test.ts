import { describe, expect, it } from 'vitest';
import { SAMPLE_SALE, buildReceiptText, formatPesos, receiptColumns } from './receiptText';

describe('formatPesos', () => {
  it.each([
    [0, '$0'],
    [990, '$990'],
    [1000, '$1.000'],
    [12990, '$12.990'],
    [1234567, '$1.234.567'],
    [-2010, '-$2.010'],
    [1499.6, '$1.500'],
  ])('%d -> %s', (amount, text) => {
    expect(formatPesos(amount)).toBe(text);
  });
});

// With the u flag a surrogate range matches only a surrogate that is not part of a pair.
const LONE_SURROGATE = /[\uD800-\uDFFF]/u;

describe('buildReceiptText', () => {
  it.each([
    ['58mm', 32],
    ['80mm', 48],
    ['100mm', 48],
    ['', 48],
  ])('lays out %o paper at %d columns', (width, columns) => {
    expect(receiptColumns(width)).toBe(columns);
    const text = buildReceiptText(SAMPLE_SALE, width);
    const lines = text.replace(/\n\n\n$/, '').split('\n');
    expect(Math.max(...lines.map((l) => l.length))).toBe(columns);
    expect(lines).toContain('-'.repeat(columns));
    const total = lines.find((l) => l.startsWith('TOTAL'));
    expect(total).toBe(`TOTAL${' '.repeat(columns - 'TOTAL'.length - '$12.990'.length)}$12.990`);
  });

  it('ends with exactly three line feeds', () => {
    const text = buildReceiptText(SAMPLE_SALE, '80mm');
    expect(text.endsWith('\n\n\n')).toBe(true);
    expect(text.endsWith('\n\n\n\n')).toBe(false);
  });

  it('cuts a long item name so its amount stays on the line', () => {
    const sale = {
      title: 'Venta',
      lines: [{ name: 'Queso mantecoso laminado extra cremoso 500 g', quantity: 1, unitPrice: 4590 }],
      paid: 5000,
    };
    const line = buildReceiptText(sale, '58mm').split('\n').find((l) => l.endsWith('$4.590'))!;
    expect(line).toHaveLength(32);
    expect(line).toBe('1 x Queso mantecoso lamin $4.590');
  });

  // Columns are code points: a character outside the Basic Multilingual Plane takes one column
  // and is never cut in half, which would leave a lone surrogate the host cannot read.
  it.each([
    ['an emoji at the cut of an item name', { name: 'Torta de chocolate x🎂🎂 grande', at: '58mm' }, '1 x Torta de chocolate x🎂 $4.590'],
    ['two emoji before the cut', { name: 'Torta de chocolate 🎂🎂🎂 grande', at: '58mm' }, '1 x Torta de chocolate 🎂🎂 $4.590'],
    ['emoji in a short name, padded by code points', { name: '🎂🎂 Torta', at: '58mm' }, `1 x 🎂🎂 Torta${' '.repeat(14)}$4.590`],
  ])('lays out %s', (_label, { name, at }, expected) => {
    const sale = { title: 'Venta', lines: [{ name, quantity: 1, unitPrice: 4590 }], paid: 5000 };
    const text = buildReceiptText(sale, at);
    const line = text.split('\n').find((l) => l.endsWith('$4.590'))!;
    expect(line).toBe(expected);
    expect([...line]).toHaveLength(32);
    expect(text).not.toMatch(LONE_SURROGATE);
  });

  it('centres and cuts a title by code points', () => {
    const title = '🎂'.repeat(40);
    const text = buildReceiptText({ title, lines: [], paid: 0 }, '58mm');
    const line = text.split('\n')[1];
    expect(line).toBe('🎂'.repeat(32));
    expect(text).not.toMatch(LONE_SURROGATE);
    const short = buildReceiptText({ title: '🎂🎂', lines: [], paid: 0 }, '58mm').split('\n')[1];
    expect(short).toBe(`${' '.repeat(15)}🎂🎂`);
  });

  it('shows change from the cash paid', () => {
    expect(buildReceiptText(SAMPLE_SALE, '58mm')).toMatch(/Vuelto +\$2\.010\n/);
  });
});
