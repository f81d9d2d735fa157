import { useCallback, useEffect, useState } from 'react';
import { hasDesktopBridge, invokeDesktop } from './desktopBridge';

export const PREFERRED_PRINTER_KEY = 'pelmar_pos_preferred_printer';
export const RECEIPT_WIDTH_KEY = 'pelmar_pos_receipt_width';

/** The name that makes the host print on the system's default printer. */
export const DEFAULT_PRINTER_NAME = 'Impresora Predeterminada';
export const DEFAULT_PAPER_WIDTH = '80mm';

export const DESKTOP_ONLY_MESSAGE = 'Impresión directa disponible solo en escritorio.';
export const PRINT_FAILED_MESSAGE = 'Error al imprimir';

export type PaperWidth = '58mm' | '80mm';

export type PrintResult = { ok: true; message: string } | { ok: false; error: string };

export interface DirectPrintRequest {
  receiptText?: string;
  printerName?: string;
}

export interface PdfPrintRequest {
  pdfUrl?: string;
}

export interface PrintersHook {
  isDesktopHost: boolean;
  printers: string[];
  selectedPrinter: string;
  setSelectedPrinter: (name: string) => void;
  paperWidth: string;
  setPaperWidth: (width: string) => void;
  printing: boolean;
  printDirectText: (request?: DirectPrintRequest | null) => Promise<PrintResult>;
  printWithDialog: (...ignored: unknown[]) => true;
  printReceipt: (request?: PdfPrintRequest | null) => Promise<true>;
}

// Storage may be missing or throw (private mode, quota, disabled storage); the hook then works on
// its in-memory state alone.
function readStored(key: string, fallback: string): string {
  try {
    const value = window.localStorage.getItem(key);
    return value ? value : fallback;
  } catch {
    return fallback;
  }
}

function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The state still changes; the stored value stays as it was.
  }
}

function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if ((typeof reason === 'object' && reason !== null) || typeof reason === 'function') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return PRINT_FAILED_MESSAGE;
}

function openPrintDialog(): void {
  window.print();
}

/**
 * Printer list, remembered printer and paper width, and the receipt printing paths: direct text
 * printing through the desktop host, the print dialog, and PDF printing with the dialog as fallback.
 */
export function usePrinters(): PrintersHook {
  const [printers, setPrinters] = useState<string[]>([]);
  const [selectedPrinter, setSelectedPrinterState] = useState(() =>
    readStored(PREFERRED_PRINTER_KEY, ''),
  );
  const [paperWidth, setPaperWidthState] = useState(() =>
    readStored(RECEIPT_WIDTH_KEY, DEFAULT_PAPER_WIDTH),
  );
  const [printing, setPrinting] = useState(false);
  const isDesktopHost = hasDesktopBridge();

  useEffect(() => {
    if (!isDesktopHost) return undefined;
    let current = true;
    invokeDesktop('get_system_printers').then(
      (answer) => {
        if (!current || !Array.isArray(answer)) return;
        const listed = answer as string[];
        setPrinters(listed);
        // Keep the cashier's printer while the host still lists it; the fallback choice is not
        // stored, so a stored printer that comes back later is picked again.
        setSelectedPrinterState((previous) =>
          previous !== '' && listed.includes(previous) ? previous : (listed[0] ?? ''),
        );
      },
      () => {
        // No list: the printers stay as they were.
      },
    );
    return () => {
      current = false;
    };
  }, [isDesktopHost]);

  const setSelectedPrinter = useCallback((name: string) => {
    setSelectedPrinterState(name);
    writeStored(PREFERRED_PRINTER_KEY, name);
  }, []);

  const setPaperWidth = useCallback((width: string) => {
    setPaperWidthState(width);
    writeStored(RECEIPT_WIDTH_KEY, width);
  }, []);

  const printDirectText = useCallback(
    async (request?: DirectPrintRequest | null): Promise<PrintResult> => {
      const { receiptText, printerName } = request ?? {};
      if (!isDesktopHost || !receiptText) return { ok: false, error: DESKTOP_ONLY_MESSAGE };

      const printer = printerName || selectedPrinter || printers[0] || DEFAULT_PRINTER_NAME;
      setPrinting(true);
      try {
        const answer = await invokeDesktop('print_thermal_text', {
          receiptText,
          printerName: printer,
        });
        return { ok: true, message: answer == null ? '' : String(answer) };
      } catch (reason) {
        return { ok: false, error: rejectionText(reason) };
      } finally {
        setPrinting(false);
      }
    },
    [isDesktopHost, selectedPrinter, printers],
  );

  const printWithDialog = useCallback((): true => {
    openPrintDialog();
    return true;
  }, []);

  const printReceipt = useCallback(
    async (request?: PdfPrintRequest | null): Promise<true> => {
      const { pdfUrl } = request ?? {};
      setPrinting(true);
      try {
        if (isDesktopHost && pdfUrl && selectedPrinter) {
          try {
            const answer = await invokeDesktop('download_and_print_pdf', {
              pdfUrl,
              printerName: selectedPrinter,
            });
            if (answer != null) return true;
          } catch {
            // Fall back to the print dialog below.
          }
        }
        openPrintDialog();
        return true;
      } finally {
        setPrinting(false);
      }
    },
    [isDesktopHost, selectedPrinter],
  );

  return {
    isDesktopHost,
    printers,
    selectedPrinter,
    setSelectedPrinter,
    paperWidth,
    setPaperWidth,
    printing,
    printDirectText,
    printWithDialog,
    printReceipt,
  };
}
