// Text measured in the columns of a fixed-pitch printer or screen: each user-perceived character
// (grapheme) takes one column, a wide one (CJK, fullwidth forms, emoji) two, and a combining mark
// none, since it is drawn on the character before it. Text is measured and cut in NFC, so that an
// accent typed as a separate mark is counted like the composed letter.

// East Asian Wide and Fullwidth blocks that are not emoji (emoji are found by their presentation
// property below). Ambiguous-width characters count as narrow, as on a receipt printer.
const WIDE_RANGES: ReadonlyArray<readonly [number, number]> = [
  [0x1100, 0x115f], // Hangul Jamo leading consonants
  [0x2329, 0x232a], // angle brackets
  [0x2e80, 0x303e], // CJK radicals, Kangxi radicals, ideographic description, CJK punctuation
  [0x3041, 0x3247], // kana, Bopomofo, Hangul compatibility Jamo, Kanbun, CJK strokes, enclosed
  [0x3250, 0x4dbf], // enclosed CJK, compatibility, CJK extension A
  [0x4e00, 0xa4cf], // CJK unified ideographs, Yi
  [0xa960, 0xa97f], // Hangul Jamo extended A
  [0xac00, 0xd7a3], // Hangul syllables
  [0xf900, 0xfaff], // CJK compatibility ideographs
  [0xfe10, 0xfe19], // vertical forms
  [0xfe30, 0xfe6f], // CJK compatibility forms, small form variants
  [0xff00, 0xff60], // fullwidth forms
  [0xffe0, 0xffe6], // fullwidth signs
  [0x16fe0, 0x18cff], // ideographic symbols, Tangut, Khitan
  [0x18d00, 0x18d7f], // Tangut supplement
  [0x1aff0, 0x1b2ff], // kana supplements and extensions, Nushu
  [0x1f200, 0x1f2ff], // enclosed ideographic supplement
  [0x20000, 0x3fffd], // CJK extensions B and beyond
];

const EMOJI_PRESENTATION = /\p{Emoji_Presentation}/u;
const ZERO_WIDTH = /^[\p{Mn}\p{Me}\p{Cf}\p{Cc}]$/u;
// Asks for the emoji form of the character before it.
const EMOJI_SELECTOR = '\uFE0F';

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

function isWide(codePoint: number): boolean {
  for (const [first, last] of WIDE_RANGES) {
    if (codePoint < first) return false;
    if (codePoint <= last) return true;
  }
  return false;
}

/** Columns of one grapheme: its first character decides, an emoji selector makes it wide. */
function graphemeColumns(grapheme: string): number {
  const first = String.fromCodePoint(grapheme.codePointAt(0)!);
  if (ZERO_WIDTH.test(first)) return 0;
  if (grapheme.includes(EMOJI_SELECTOR) || EMOJI_PRESENTATION.test(first)) return 2;
  return isWide(first.codePointAt(0)!) ? 2 : 1;
}

/** The graphemes of `text` in NFC, each with its columns. */
function measure(text: string): Array<{ grapheme: string; columns: number }> {
  return Array.from(graphemes.segment(text.normalize('NFC')), ({ segment }) => ({
    grapheme: segment,
    columns: graphemeColumns(segment),
  }));
}

/** Columns that `text` takes. */
export function textColumns(text: string): number {
  return measure(text).reduce((sum, { columns }) => sum + columns, 0);
}

/**
 * The longest start of `text` (in NFC) that fits in `columns`. Whole graphemes only: a wide
 * character that would stick out is left off, and a combining mark stays with its letter.
 */
export function fitColumns(text: string, columns: number): string {
  let used = 0;
  let out = '';
  for (const { grapheme, columns: width } of measure(text)) {
    if (used + width > columns) break;
    used += width;
    out += grapheme;
  }
  return out;
}

/** The longest end of `text` (in NFC) that fits in `columns`, in whole graphemes. */
export function fitColumnsFromEnd(text: string, columns: number): string {
  const parts = measure(text);
  let used = 0;
  let start = parts.length;
  while (start > 0 && used + parts[start - 1].columns <= columns) {
    start -= 1;
    used += parts[start].columns;
  }
  return parts
    .slice(start)
    .map(({ grapheme }) => grapheme)
    .join('');
}

const ELLIPSIS = '…';

/**
 * `text` itself when it fits in `columns`; otherwise its start and its end (in NFC) around an
 * ellipsis, in `columns` at most, keeping up to `endColumns` of the end so that texts alike at the
 * start stay apart.
 */
export function shortenMiddle(text: string, columns: number, endColumns: number): string {
  if (textColumns(text) <= columns) return text;
  const end = fitColumnsFromEnd(text, endColumns);
  return fitColumns(text, columns - textColumns(end) - 1) + ELLIPSIS + end;
}
