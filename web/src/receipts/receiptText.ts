// Plain-text receipt for thermal printers: fixed-width lines, whole pesos. Lines are laid out by
// the columns a printer shows (a wide character takes two, a combining mark none) and the text is
// in NFC; it goes to the printer as UTF-8, as composed here.

import { fitColumns, textColumns } from './columns';

export interface SaleLine {
  name: string;
  quantity: number;
  unitPrice: number;
}

export interface Sale {
  title: string;
  lines: SaleLine[];
  paid: number;
}

/** Characters per line: 32 on 58 mm paper, 48 on anything wider. */
export function receiptColumns(paperWidth: string): number {
  return paperWidth === '58mm' ? 32 : 48;
}

/** Whole Chilean pesos with dot grouping: 12990 -> "$12.990". */
export function formatPesos(amount: number): string {
  const whole = Math.round(amount);
  const digits = String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return `${whole < 0 ? '-' : ''}$${digits}`;
}

function center(text: string, columns: number): string {
  const cut = fitColumns(text, columns);
  return ' '.repeat(Math.floor((columns - textColumns(cut)) / 2)) + cut;
}

/** `left` and `right` on one line, `right` flush with the edge; `left` is cut to make room. */
function spread(left: string, right: string, columns: number): string {
  const room = Math.max(columns - textColumns(right) - 1, 0);
  const head = fitColumns(left, room);
  return head + ' '.repeat(columns - textColumns(head) - textColumns(right)) + right;
}

export function saleTotal(sale: Sale): number {
  return sale.lines.reduce((sum, line) => sum + line.quantity * line.unitPrice, 0);
}

/** The receipt as sent to the printer; it ends with three line feeds to clear the cutter. */
export function buildReceiptText(sale: Sale, paperWidth: string): string {
  const columns = receiptColumns(paperWidth);
  const rule = '-'.repeat(columns);
  const total = saleTotal(sale);
  const out: string[] = [center('PELMAR POS', columns), center(sale.title, columns), rule];
  for (const line of sale.lines) {
    out.push(spread(`${line.quantity} x ${line.name}`, formatPesos(line.quantity * line.unitPrice), columns));
    if (line.quantity > 1) out.push(`    ${formatPesos(line.unitPrice)} c/u`);
  }
  out.push(rule);
  out.push(spread('TOTAL', formatPesos(total), columns));
  out.push(spread('Efectivo', formatPesos(sale.paid), columns));
  out.push(spread('Vuelto', formatPesos(sale.paid - total), columns));
  out.push(rule);
  out.push(center('Gracias por su compra', columns));
  return `${out.join('\n')}\n\n\n`;
}

/** The short sample sale that the receipt dialog shows. */
export const SAMPLE_SALE: Sale = {
  title: 'Comprobante de ejemplo',
  lines: [
    { name: 'Pan amasado 1 kg', quantity: 1, unitPrice: 2490 },
    { name: 'Leche entera 1 L', quantity: 2, unitPrice: 1190 },
    { name: 'Café molido 250 g', quantity: 1, unitPrice: 5990 },
    { name: 'Palta hass 1 kg', quantity: 1, unitPrice: 2130 },
  ],
  paid: 15000,
};
