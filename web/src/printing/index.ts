export { hasDesktopBridge, invokeDesktop } from './desktopBridge';
export {
  usePrinters,
  DEFAULT_PRINTER_NAME,
  DESKTOP_ONLY_MESSAGE,
  PREFERRED_PRINTER_KEY,
  RECEIPT_WIDTH_KEY,
} from './usePrinters';
export type {
  DirectPrintRequest,
  PaperWidth,
  PdfPrintRequest,
  PrintersHook,
  PrintResult,
} from './usePrinters';
