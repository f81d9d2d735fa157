import { describe, expect, it } from 'vitest';
import { fitColumns, fitColumnsFromEnd, shortenMiddle, textColumns } from './columns';

describe('textColumns', () => {
  it.each([
    ['nothing', '', 0],
    ['plain letters', 'Caja 1', 6],
    ['a composed accent', 'Café', 4],
    ['a decomposed accent', 'Cafe\u0301', 4],
    ['a mark with no composed form', 'x\u0301', 1],
    ['a lone mark', '\u0301', 0],
    ['a zero-width space', 'a\u200Bb', 2],
    ['CJK ideographs', '抹茶', 4],
    ['katakana', 'ラテ', 4],
    ['Hangul syllables', '한국', 4],
    ['Hangul in decomposed Jamo', '\u1112\u1161\u11AB', 2],
    ['fullwidth letters', 'ＡＢ', 4],
    ['halfwidth katakana', 'ｶﾌｪ', 3],
    ['an emoji', '🎂', 2],
    ['a symbol with the emoji selector', '❤️', 2],
    ['a symbol without it', '❤', 1],
    ['a flag', '🇨🇱', 2],
    ['a family sequence', '👨‍👩‍👧', 2],
    ['a keycap', '1️⃣', 2],
    ['mixed', 'Café 抹茶 🎂', 12],
  ])('%s', (_label, text, columns) => {
    expect(textColumns(text)).toBe(columns);
  });
});

describe('fitting and shortening', () => {
  it.each([
    ['whole text that fits', 'Caja', 10, 'Caja'],
    ['a wide character that would stick out is left off', 'ab抹茶', 5, 'ab抹'],
    ['a letter keeps its mark', 'ax\u0301b', 2, 'ax\u0301'],
    ['a decomposed accent is composed', 'Cafe\u0301 molido', 4, 'Café'],
    ['an emoji sequence stays whole', '👨‍👩‍👧👨‍👩‍👧', 3, '👨‍👩‍👧'],
  ])('fitColumns: %s', (_label, text, columns, expected) => {
    expect(fitColumns(text, columns)).toBe(expected);
  });

  it.each([
    ['a wide character that would stick out is left off', '抹茶ab', 5, '茶ab'],
    ['a mark stays with its letter', 'abx\u0301', 1, 'x\u0301'],
  ])('fitColumnsFromEnd: %s', (_label, text, columns, expected) => {
    expect(fitColumnsFromEnd(text, columns)).toBe(expected);
  });

  it.each([
    ['a name that fits is kept', 'Termica_Caja_1', 'Termica_Caja_1'],
    ['a long name keeps its start and end', `Impresora_Termica_${'x'.repeat(40)}_Caja_1`, 'Impresora…xxx_Caja_1'],
    ['wide characters count twice and are never split', '本店レジ用サーマルプリンター二号', '本店レジ…ンター二号'],
  ])('shortenMiddle: %s', (_label, text, expected) => {
    const shown = shortenMiddle(text, 20, 10);
    expect(shown).toBe(expected);
    expect(textColumns(shown)).toBeLessThanOrEqual(20);
  });
});
