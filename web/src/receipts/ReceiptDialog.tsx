import { useId, useMemo, useState } from 'react';
import type { PaperWidth, PrintersHook } from '../printing';
import { SAMPLE_SALE, buildReceiptText } from './receiptText';

export const PRINT_SENT_TEXT = 'Comprobante enviado a la impresora';
export const PRINT_FAILED_TEXT = 'No se pudo imprimir el comprobante';

const PAPER_WIDTHS: PaperWidth[] = ['58mm', '80mm'];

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

  const receiptText = useMemo(() => buildReceiptText(SAMPLE_SALE, paperWidth), [paperWidth]);

  const printDirect = async () => {
    setStatus(null);
    const result = await printDirectText({ receiptText });
    setStatus(result.ok ? { kind: 'sent' } : { kind: 'failed', error: result.error });
  };

  const showPrinterChoice = isDesktopHost && printers.length > 0;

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
                onChange={() => setPaperWidth(width)}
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
              onChange={(event) => setSelectedPrinter(event.target.value)}
              data-testid="printer-select"
            >
              {printers.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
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
            <button type="button" onClick={printWithDialog} disabled={printing} data-testid="print-dialog">
              Imprimir con diálogo
            </button>
          </>
        ) : (
          <button type="button" onClick={printWithDialog} disabled={printing} data-testid="print-browser">
            Imprimir
          </button>
        )}
      </div>

      {status?.kind === 'sent' && (
        <p className="print-status print-status-ok" role="status" data-testid="print-status">
          {PRINT_SENT_TEXT}
        </p>
      )}
      {status?.kind === 'failed' && (
        <p className="print-status print-status-error" role="alert" data-testid="print-status">
          {status.error || PRINT_FAILED_TEXT}
        </p>
      )}
    </section>
  );
}
