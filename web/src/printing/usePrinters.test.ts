import { StrictMode } from 'react';
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_PRINTER_NAME,
  DESKTOP_ONLY_MESSAGE,
  PREFERRED_PRINTER_KEY,
  RECEIPT_WIDTH_KEY,
  usePrinters,
} from './usePrinters';
import { installFakeBridge, pendingCallbackKeys } from '../test/fakeBridge';
import type { FakeBridge, SentCall } from '../test/fakeBridge';

function store(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) window.localStorage.setItem(key, value);
}

/** Renders the hook inside the host and answers the printer fetch with `printers`. */
async function renderInHost(printers?: unknown) {
  const bridge = installFakeBridge();
  const view = renderHook(() => usePrinters());
  if (printers !== undefined) await bridge.callsTo('get_system_printers')[0].resolve(printers);
  return { bridge, ...view };
}

function stubPrint() {
  return vi.spyOn(window, 'print').mockImplementation(() => undefined);
}

describe('usePrinters start', () => {
  it.each([
    ['nothing stored', {}, '', '80mm'],
    ['both stored', { [PREFERRED_PRINTER_KEY]: 'Caja 1', [RECEIPT_WIDTH_KEY]: '58mm' }, 'Caja 1', '58mm'],
    ['empty strings stored', { [PREFERRED_PRINTER_KEY]: '', [RECEIPT_WIDTH_KEY]: '' }, '', '80mm'],
    ['an unknown width stored', { [RECEIPT_WIDTH_KEY]: '100mm' }, '', '100mm'],
  ])('reads storage once at start: %s', (_label, stored, printer, width) => {
    store(stored);
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    const { result, rerender } = renderHook(() => usePrinters());
    rerender();
    expect(result.current.selectedPrinter).toBe(printer);
    expect(result.current.paperWidth).toBe(width);
    expect(getItem).toHaveBeenCalledTimes(2);
  });

  it('falls back to the defaults when storage throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const { result } = renderHook(() => usePrinters());
    expect(result.current.selectedPrinter).toBe('');
    expect(result.current.paperWidth).toBe('80mm');
  });

  it('setters change the state and write storage, any string included', () => {
    const { result } = renderHook(() => usePrinters());
    act(() => result.current.setSelectedPrinter('Cocina'));
    act(() => result.current.setPaperWidth('58mm'));
    expect(result.current.selectedPrinter).toBe('Cocina');
    expect(result.current.paperWidth).toBe('58mm');
    expect(window.localStorage.getItem(PREFERRED_PRINTER_KEY)).toBe('Cocina');
    expect(window.localStorage.getItem(RECEIPT_WIDTH_KEY)).toBe('58mm');
    act(() => result.current.setSelectedPrinter(''));
    expect(result.current.selectedPrinter).toBe('');
    expect(window.localStorage.getItem(PREFERRED_PRINTER_KEY)).toBe('');
  });

  it('a page loaded again starts from the printer and width chosen before', () => {
    const first = renderHook(() => usePrinters());
    act(() => first.result.current.setSelectedPrinter('Cocina'));
    act(() => first.result.current.setPaperWidth('58mm'));
    first.unmount();
    const { result } = renderHook(() => usePrinters());
    expect(result.current.selectedPrinter).toBe('Cocina');
    expect(result.current.paperWidth).toBe('58mm');
  });

  it('setters still change the state when storage refuses the write', () => {
    store({ [RECEIPT_WIDTH_KEY]: '58mm' });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const { result } = renderHook(() => usePrinters());
    act(() => result.current.setPaperWidth('80mm'));
    act(() => result.current.setSelectedPrinter('Caja'));
    expect(result.current.paperWidth).toBe('80mm');
    expect(result.current.selectedPrinter).toBe('Caja');
    expect(window.localStorage.getItem(RECEIPT_WIDTH_KEY)).toBe('58mm');
  });
});

describe('usePrinters in a plain browser', () => {
  it('sends nothing, keeps printers empty and offers only the print dialog', async () => {
    const print = stubPrint();
    const { result } = renderHook(() => usePrinters());
    expect(result.current.isDesktopHost).toBe(false);

    let direct;
    await act(async () => {
      direct = await result.current.printDirectText({ receiptText: 'hola', printerName: 'Caja' });
    });
    expect(direct).toEqual({ ok: false, error: DESKTOP_ONLY_MESSAGE });

    expect(result.current.printWithDialog({ type: 'click' })).toBe(true);
    let receipt;
    await act(async () => {
      receipt = await result.current.printReceipt({ pdfUrl: 'https://example.test/r.pdf' });
    });
    expect(receipt).toBe(true);
    expect(print).toHaveBeenCalledTimes(2);
    expect(result.current.printers).toEqual([]);
    expect(pendingCallbackKeys()).toEqual([]);
  });
});

describe('printer fetch', () => {
  it.each([
    ['a stored printer that is still listed stays selected', 'Cocina', ['Caja', 'Cocina'], 'Cocina'],
    ['a stored printer that is gone gives way to the first entry', 'Vieja', ['Caja', 'Cocina'], 'Caja'],
    ['nothing stored takes the first entry', '', ['Caja'], 'Caja'],
    ['a host without queues lists only the default name', '', [DEFAULT_PRINTER_NAME], DEFAULT_PRINTER_NAME],
    ['the stored name must match a whole entry', 'Caj', ['Caja'], 'Caja'],
    ['an empty list leaves no selection', 'Caja', [], ''],
  ])('%s', async (_label, stored, listed, expected) => {
    if (stored) store({ [PREFERRED_PRINTER_KEY]: stored });
    const { result } = await renderInHost(listed);
    expect(result.current.printers).toEqual(listed);
    expect(result.current.selectedPrinter).toBe(expected);
    // The fallback choice is not stored.
    expect(window.localStorage.getItem(PREFERRED_PRINTER_KEY)).toBe(stored || null);
  });

  it('is sent once for the life of the hook', async () => {
    const { bridge, result, rerender } = await renderInHost(['Caja']);
    rerender();
    act(() => result.current.setSelectedPrinter('Caja'));
    expect(bridge.calls.map((c) => c.message.cmd)).toEqual(['get_system_printers']);
  });

  it.each([
    ['a rejection', (b: FakeBridge) => b.calls[0].reject('sin cups')],
    ['an answer that is not an array', (b: FakeBridge) => b.calls[0].resolve({ printers: ['Caja'] })],
    ['a null answer', (b: FakeBridge) => b.calls[0].resolve(null)],
  ])('ignores %s', async (_label, answer) => {
    store({ [PREFERRED_PRINTER_KEY]: 'Caja' });
    const { bridge, result } = await renderInHost();
    await answer(bridge);
    expect(result.current.printers).toEqual([]);
    expect(result.current.selectedPrinter).toBe('Caja');
  });

  it('drops the answer of a fetch that the host change made stale', async () => {
    const bridge = installFakeBridge();
    const entry = window.pelmarBridgeSend;
    const { result, rerender } = renderHook(() => usePrinters());
    const first = bridge.calls[0];

    delete window.pelmarBridgeSend;
    rerender();
    expect(result.current.isDesktopHost).toBe(false);
    window.pelmarBridgeSend = entry;
    rerender();
    expect(bridge.callsTo('get_system_printers')).toHaveLength(2);
    const second = bridge.calls[1];

    await second.resolve(['Nueva']);
    await first.resolve(['Vieja']);
    expect(result.current.printers).toEqual(['Nueva']);
    expect(result.current.selectedPrinter).toBe('Nueva');
  });

  it('drops the answer of a fetch whose effect was cleaned up by an unmount', async () => {
    // StrictMode mounts, unmounts and mounts again on the same state, so an answer to the
    // first mount's fetch would land if the unmount did not make that fetch stale.
    const bridge = installFakeBridge();
    const { result } = renderHook(() => usePrinters(), { wrapper: StrictMode });
    const [first, second] = bridge.callsTo('get_system_printers');
    expect(second).toBeDefined();

    await second.resolve(['Nueva']);
    await first.resolve(['Vieja']);
    expect(result.current.printers).toEqual(['Nueva']);
    expect(result.current.selectedPrinter).toBe('Nueva');
  });

  it.each([
    ['a rejection', (c: SentCall) => c.reject('sin cups')],
    ['an answer that is not an array', (c: SentCall) => c.resolve('Caja')],
    ['a null answer', (c: SentCall) => c.resolve(null)],
  ])('keeps a loaded list and its selection when a later fetch ends in %s', async (_label, settle) => {
    const bridge = installFakeBridge();
    const entry = window.pelmarBridgeSend;
    const { result, rerender } = renderHook(() => usePrinters());
    await bridge.calls[0].resolve(['Caja', 'Cocina']);
    act(() => result.current.setSelectedPrinter('Cocina'));

    // The host entry goes away and comes back: the hook asks again.
    delete window.pelmarBridgeSend;
    rerender();
    window.pelmarBridgeSend = entry;
    rerender();
    const refresh = bridge.callsTo('get_system_printers')[1];
    await settle(refresh);
    expect(result.current.printers).toEqual(['Caja', 'Cocina']);
    expect(result.current.selectedPrinter).toBe('Cocina');
  });
});

describe('printDirectText', () => {
  it.each([
    ['the printerName argument first', { stored: 'Caja', listed: ['Caja', 'Cocina'], arg: 'Barra' }, 'Barra'],
    ['then the selected printer', { stored: 'Cocina', listed: ['Caja', 'Cocina'], arg: '' }, 'Cocina'],
    ['then the first listed printer', { stored: '', listed: ['Caja', 'Cocina'], clear: true }, 'Caja'],
    ['the default name before the list arrives', { stored: '' }, DEFAULT_PRINTER_NAME],
    ['the stored printer before the list arrives', { stored: 'Caja' }, 'Caja'],
  ])('chooses %s', async (_label, setup: { stored: string; listed?: string[]; arg?: string; clear?: boolean }, expected) => {
    if (setup.stored) store({ [PREFERRED_PRINTER_KEY]: setup.stored });
    const { bridge, result } = await renderInHost(setup.listed);
    if (setup.clear) act(() => result.current.setSelectedPrinter(''));

    let pending!: Promise<unknown>;
    act(() => {
      pending = result.current.printDirectText({ receiptText: 'TICKET\n\n\n', printerName: setup.arg });
    });
    const call = bridge.callsTo('print_thermal_text')[0];
    expect(call.message).toMatchObject({ receiptText: 'TICKET\n\n\n', printerName: expected });
    await call.resolve('ok');
    await expect(pending).resolves.toEqual({ ok: true, message: 'ok' });
  });

  it.each([
    ['no request', undefined],
    ['an empty text', { receiptText: '' }],
    ['a printer name without text', { printerName: 'Caja' }],
  ])('answers the desktop-only message inside the host for %s, sending nothing', async (_label, request) => {
    const { bridge, result } = await renderInHost(['Caja']);
    let outcome;
    await act(async () => {
      outcome = await result.current.printDirectText(request);
    });
    expect(outcome).toEqual({ ok: false, error: DESKTOP_ONLY_MESSAGE });
    expect(bridge.callsTo('print_thermal_text')).toEqual([]);
    expect(result.current.printing).toBe(false);
  });

  // Only an absent or empty text is refused; the page's receipts always have content, and the
  // host takes any text of 1 to 262144 bytes.
  it('sends a text of spaces only as it is', async () => {
    const { bridge, result } = await renderInHost(['Caja']);
    act(() => {
      void result.current.printDirectText({ receiptText: '   \n' });
    });
    expect(bridge.callsTo('print_thermal_text').map((c) => c.message.receiptText)).toEqual(['   \n']);
  });

  it.each([
    ['the host answer as text', 'Comprobante enviado correctamente a la impresora', 'Comprobante enviado correctamente a la impresora'],
    ['an empty answer', '', ''],
    ['a null answer', null, ''],
  ])('resolves ok with %s', async (_label, answer, message) => {
    const { bridge, result } = await renderInHost(['Caja']);
    let pending!: Promise<unknown>;
    act(() => {
      pending = result.current.printDirectText({ receiptText: 'x' });
    });
    await bridge.callsTo('print_thermal_text')[0].resolve(answer);
    await expect(pending).resolves.toEqual({ ok: true, message });
  });

  it.each([
    ['a host string, unchanged', 'Fallo en impresión: lp: The printer or class does not exist.', 'Fallo en impresión: lp: The printer or class does not exist.'],
    ['an empty string, kept empty', '', ''],
    ['an Error, by its message', new Error('Puente cerrado'), 'Puente cerrado'],
    ['an Error without a message', new Error(''), 'Error al imprimir'],
    ['an object with a message', { message: 'otro fallo' }, 'otro fallo'],
    ['an object whose message is not text', { message: 42 }, 'Error al imprimir'],
    ['a number', 500, 'Error al imprimir'],
    ['null', null, 'Error al imprimir'],
  ])('turns a rejection with %s into the error', async (_label, reason, error) => {
    const { bridge, result } = await renderInHost(['Caja']);
    let pending!: Promise<unknown>;
    act(() => {
      pending = result.current.printDirectText({ receiptText: 'x' });
    });
    await bridge.callsTo('print_thermal_text')[0].reject(reason);
    await expect(pending).resolves.toEqual({ ok: false, error });
  });

  it.each([
    ['success', (c: { resolve(v: unknown): Promise<void> }) => c.resolve('ok')],
    ['failure', (c: { reject(v: unknown): Promise<void> }) => c.reject('Fallo en impresión: x')],
  ])('raises printing while the command runs and lowers it after %s', async (_label, settle) => {
    const { bridge, result } = await renderInHost(['Caja']);
    expect(result.current.printing).toBe(false);
    act(() => {
      void result.current.printDirectText({ receiptText: 'x' });
    });
    expect(result.current.printing).toBe(true);
    await settle(bridge.callsTo('print_thermal_text')[0]);
    expect(result.current.printing).toBe(false);
  });
});

describe('printWithDialog', () => {
  it('opens the print dialog and returns true without touching printing', async () => {
    const print = stubPrint();
    const { result } = await renderInHost(['Caja']);
    let returned;
    // Inside act, so that any state update the call makes has landed before printing is read.
    await act(async () => {
      returned = result.current.printWithDialog(new MouseEvent('click'));
    });
    expect(returned).toBe(true);
    expect(print).toHaveBeenCalledTimes(1);
    expect(result.current.printing).toBe(false);
  });
});

describe('printReceipt', () => {
  const url = 'https://storage.example.test/receipts/1.pdf';

  // Any answer but null counts as printed, an empty one included.
  it.each([
    ['the host text', 'PDF enviado'],
    ['an empty text', ''],
    ['false', false],
  ])('prints the PDF on the selected printer and skips the dialog when the host answers %s', async (_label, answer) => {
    const print = stubPrint();
    store({ [PREFERRED_PRINTER_KEY]: 'Cocina' });
    const { bridge, result } = await renderInHost(['Caja', 'Cocina']);
    let pending!: Promise<unknown>;
    act(() => {
      pending = result.current.printReceipt({ pdfUrl: url });
    });
    expect(result.current.printing).toBe(true);
    const call = bridge.callsTo('download_and_print_pdf')[0];
    expect(call.message).toMatchObject({ pdfUrl: url, printerName: 'Cocina' });
    await call.resolve(answer);
    await expect(pending).resolves.toBe(true);
    expect(print).not.toHaveBeenCalled();
    expect(result.current.printing).toBe(false);
  });

  it.each([
    ['a null answer', (c: { resolve(v: unknown): Promise<void> }) => c.resolve(null)],
    ['a rejection', (c: { reject(v: unknown): Promise<void> }) => c.reject('Descarga fallida')],
  ])('falls back to the print dialog after %s', async (_label, settle) => {
    const print = stubPrint();
    const { bridge, result } = await renderInHost(['Caja']);
    let pending!: Promise<unknown>;
    act(() => {
      pending = result.current.printReceipt({ pdfUrl: url });
    });
    await settle(bridge.callsTo('download_and_print_pdf')[0]);
    await expect(pending).resolves.toBe(true);
    expect(print).toHaveBeenCalledTimes(1);
    expect(result.current.printing).toBe(false);
  });

  it.each([
    ['no selected printer, even with the default name available', undefined, { pdfUrl: url }, false],
    ['no selected printer, even with a listed printer', ['Caja', 'Cocina'], { pdfUrl: url }, true],
    ['no URL', ['Caja'], { pdfUrl: '' }, false],
    ['no request', ['Caja'], undefined, false],
  ])('opens the dialog without a PDF command for %s', async (_label, listed, request, clearSelection) => {
    const print = stubPrint();
    const { bridge, result } = await renderInHost(listed);
    if (clearSelection) act(() => result.current.setSelectedPrinter(''));
    expect(result.current.printers).toEqual(listed ?? []);
    let outcome;
    await act(async () => {
      outcome = await result.current.printReceipt(request);
    });
    expect(outcome).toBe(true);
    expect(print).toHaveBeenCalledTimes(1);
    expect(bridge.callsTo('download_and_print_pdf')).toEqual([]);
    expect(result.current.printing).toBe(false);
  });
});
