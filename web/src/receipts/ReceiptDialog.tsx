import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { MouseEvent } from 'react';
import type { PaperWidth, PrintersHook } from '../printing';
import { shortenMiddle } from './columns';
import { SAMPLE_SALE, buildReceiptText } from './receiptText';

export const PRINT_SENT_TEXT = 'Comprobante enviado a la impresora';
export const PRINT_FAILED_TEXT = 'No se pudo imprimir el comprobante';
export const PRINTING_TEXT = 'Imprimiendo comprobante…';

/**
 * How long the dialog button ignores further presses after it opened the print dialog. Inside the
 * host `print()` returns before the dialog shows, and in a browser the second click of a double
 * click is delivered after the dialog closes; either way it must not open a second dialog.
 */
export const DIALOG_REARM_MS = 1000;

const PAPER_WIDTHS: PaperWidth[] = ['58mm', '80mm'];

/**
 * A queue name may take up to 128 bytes, far more than the list can show, and the host's engine
 * neither draws an ellipsis in a list nor keeps a long entry from widening the page. The list shows
 * what fits its width on the card (at most this many columns) with the name's end kept, which is
 * where names from one driver tell their queues apart; the whole chosen name is written out below.
 */
const PRINTER_LABEL_COLUMNS = 40;
const PRINTER_LABEL_END_COLUMNS = 13;

function printerLabel(name: string): string {
  return shortenMiddle(name, PRINTER_LABEL_COLUMNS, PRINTER_LABEL_END_COLUMNS);
}

type Status = { kind: 'sent' } | { kind: 'failed'; error: string } | null;

export interface ReceiptDialogProps {
  thermalPrint: PrintersHook;
}

/** Receipt preview with the printing controls: direct print inside the desktop host, the print dialog everywhere. */
export function ReceiptDialog({ thermalPrint }: ReceiptDialogProps) {
  const {
    isDesktopHost,
    printers,
    selectedPrinter,
    setSelectedPrinter,
    paperWidth,
    setPaperWidth,
    printing,
    printDirectText,
    printWithDialog,
  } = thermalPrint;
  const [status, setStatus] = useState<Status>(null);
  const titleId = useId();
  const printerId = useId();
  const printerNameId = useId();
  const returnFocusTo = useRef<HTMLButtonElement | null>(null);
  const dialogRearm = useRef<ReturnType<typeof setTimeout> | null>(null);

  const receiptText = useMemo(() => buildReceiptText(SAMPLE_SALE, paperWidth), [paperWidth]);

  const printDirect = async (event: MouseEvent<HTMLButtonElement>) => {
    // The button is disabled while the print runs, which takes the focus away from it; it gets
    // the focus back once it is enabled again (effect below).
    returnFocusTo.current = event.currentTarget;
    setStatus(null);
    const result = await printDirectText({ receiptText });
    setStatus(result.ok ? { kind: 'sent' } : { kind: 'failed', error: result.error });
  };

  const printViaDialog = (event: MouseEvent<HTMLButtonElement>) => {
    if (dialogRearm.current !== null) return;
    setStatus(null);
    printWithDialog(event);
    dialogRearm.current = setTimeout(() => {
      dialogRearm.current = null;
    }, DIALOG_REARM_MS);
  };

  // No re-arm timer outlives the dialog.
  useEffect(
    () => () => {
      if (dialogRearm.current !== null) clearTimeout(dialogRearm.current);
    },
    [],
  );

  useEffect(() => {
    const button = returnFocusTo.current;
    if (button === null || button.disabled || printing) return;
    returnFocusTo.current = null;
    // Only when the focus was lost, not when the cashier has moved on to another control.
    const active = document.activeElement;
    if (active === null || active === document.body) button.focus();
  });

  const choosePrinter = (name: string) => {
    setStatus(null);
    setSelectedPrinter(name);
  };

  const choosePaperWidth = (width: string) => {
    setStatus(null);
    setPaperWidth(width);
  };

  const showPrinterChoice = isDesktopHost && printers.length > 0;
  const selectedPrinterShortened = printerLabel(selectedPrinter) !== selectedPrinter;

  return (
    <section className="receipt-dialog" aria-labelledby={titleId} data-testid="receipt-dialog">
      <h2 id={titleId}>Comprobante</h2>

      <div className="receipt-options">
        <fieldset className="paper-width" data-testid="paper-width">
          <legend>Ancho del papel</legend>
          {PAPER_WIDTHS.map((width) => (
            <label key={width}>
              <input
                type="radio"
                name="paper-width"
                value={width}
                checked={paperWidth === width}
                onChange={() => choosePaperWidth(width)}
                data-testid={`paper-width-${width}`}
              />
              {width}
            </label>
          ))}
        </fieldset>

        {showPrinterChoice && (
          <div className="printer-choice">
            <label htmlFor={printerId}>Impresora</label>
            <select
              id={printerId}
              value={selectedPrinter}
              title={selectedPrinter}
              aria-describedby={selectedPrinterShortened ? printerNameId : undefined}
              onChange={(event) => choosePrinter(event.target.value)}
              data-testid="printer-select"
            >
              {printers.map((name) => (
                <option key={name} value={name} title={name}>
                  {printerLabel(name)}
                </option>
              ))}
            </select>
            {selectedPrinterShortened && (
              <p id={printerNameId} className="printer-full-name" data-testid="printer-full-name">
                {selectedPrinter}
              </p>
            )}
          </div>
        )}
      </div>

      <pre className="receipt-preview" data-testid="receipt-preview" data-paper-width={paperWidth}>
        {receiptText}
      </pre>

      <div className="receipt-actions">
        {isDesktopHost ? (
          <>
            <button type="button" onClick={printDirect} disabled={printing} data-testid="print-direct">
              Imprimir directo
            </button>
            <button type="button" onClick={printViaDialog} disabled={printing} data-testid="print-dialog">
              Imprimir con diálogo
            </button>
          </>
        ) : (
          <button type="button" onClick={printViaDialog} disabled={printing} data-testid="print-browser">
            Imprimir
          </button>
        )}
      </div>

      {/* Always present, so that assistive technology announces each change of its text. */}
      <p className="print-status print-status-ok" role="status" aria-live="polite" data-testid="print-status">
        {printing ? PRINTING_TEXT : status?.kind === 'sent' ? PRINT_SENT_TEXT : ''}
      </p>
      {status?.kind === 'failed' && (
        <p className="print-status print-status-error" role="alert" data-testid="print-error">
          {status.error || PRINT_FAILED_TEXT}
        </p>
      )}
    </section>
  );
}
