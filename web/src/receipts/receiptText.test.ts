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

  it('shows change from the cash paid', () => {
    expect(buildReceiptText(SAMPLE_SALE, '58mm')).toMatch(/Vuelto +\$2\.010\n/);
  });
});
