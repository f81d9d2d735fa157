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

  // Columns are what the printer shows: a wide character (CJK, emoji) takes two, a combining mark
  // none, and the text is composed (NFC), so every amount ends on the line's last column.
  it.each([
    ['a decomposed accent', 'Cafe\u0301 molido', `1 x Café molido${' '.repeat(11)}$4.590`],
    ['CJK', '抹茶ラテ', `1 x 抹茶ラテ${' '.repeat(14)}$4.590`],
    ['an emoji', 'Torta 🎂', `1 x Torta 🎂${' '.repeat(14)}$4.590`],
    ['a symbol made an emoji by its selector', 'Amor ❤️', `1 x Amor ❤️${' '.repeat(15)}$4.590`],
    ['the same symbol without the selector', 'Amor ❤', `1 x Amor ❤${' '.repeat(16)}$4.590`],
    ['a family emoji sequence', 'Combo 👨‍👩‍👧', `1 x Combo 👨‍👩‍👧${' '.repeat(14)}$4.590`],
    ['mixed scripts', 'Cafe\u0301 抹茶 🎂', `1 x Café 抹茶 🎂${' '.repeat(10)}$4.590`],
    // Room for 25 columns before the amount: a wide character that would take the 26th is left
    // off, and a mark that composes with no letter stays with its own.
    ['a cut before a wide character', '抹茶ラテ'.repeat(4), `1 x ${'抹茶ラテ'.repeat(2)}抹茶  $4.590`],
    ['a cut after a letter with its mark', `${'a'.repeat(20)}x\u0301yyyy`, `1 x ${'a'.repeat(20)}x\u0301 $4.590`],
    ['a cut before a letter with its mark', `${'a'.repeat(21)}x\u0301yyyy`, `1 x ${'a'.repeat(21)} $4.590`],
    ['a cut inside an emoji run', 'Torta de chocolate x🎂🎂 grande', '1 x Torta de chocolate x  $4.590'],
  ])('lays out %s on 58 mm paper with the amount in the last columns', (_label, name, expected) => {
    const sale = { title: 'Venta', lines: [{ name, quantity: 1, unitPrice: 4590 }], paid: 5000 };
    const text = buildReceiptText(sale, '58mm');
    const line = text.split('\n').find((l) => l.endsWith('$4.590'))!;
    expect(line).toBe(expected.normalize('NFC'));
    expect(text).toBe(text.normalize('NFC'));
    expect(text).not.toMatch(LONE_SURROGATE);
  });

  it('centres and cuts a title by columns', () => {
    const cut = buildReceiptText({ title: '🎂'.repeat(40), lines: [], paid: 0 }, '58mm').split('\n')[1];
    expect(cut).toBe('🎂'.repeat(16));
    const short = buildReceiptText({ title: '🎂🎂', lines: [], paid: 0 }, '58mm').split('\n')[1];
    expect(short).toBe(`${' '.repeat(14)}🎂🎂`);
    const accented = buildReceiptText({ title: 'Cafe\u0301', lines: [], paid: 0 }, '58mm').split('\n')[1];
    expect(accented).toBe(`${' '.repeat(14)}Café`);
  });

  it('shows change from the cash paid', () => {
    expect(buildReceiptText(SAMPLE_SALE, '58mm')).toMatch(/Vuelto +\$2\.010\n/);
  });
});
