import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { PREFERRED_PRINTER_KEY, RECEIPT_WIDTH_KEY } from '../printing';
import type { PrintersHook, PrintResult } from '../printing';
import { installFakeBridge } from '../test/fakeBridge';
import { PRINTING_TEXT, PRINT_FAILED_TEXT, PRINT_SENT_TEXT, ReceiptDialog } from './ReceiptDialog';

function fakeThermalPrint(overrides: Partial<PrintersHook> = {}): PrintersHook {
  return {
    isDesktopHost: true,
    printers: ['Caja', 'Cocina'],
    selectedPrinter: 'Caja',
    setSelectedPrinter: vi.fn(),
    paperWidth: '80mm',
    setPaperWidth: vi.fn(),
    printing: false,
    printDirectText: vi.fn(async (): Promise<PrintResult> => ({ ok: true, message: 'listo' })),
    printWithDialog: vi.fn(() => true as const),
    printReceipt: vi.fn(async () => true as const),
    ...overrides,
  };
}

const buttons = () => screen.getAllByRole('button').map((b) => b.textContent);

describe('ReceiptDialog controls', () => {
  it.each([
    ['inside the host with printers', { isDesktopHost: true }, ['Imprimir directo', 'Imprimir con diálogo'], true],
    ['inside the host before the list arrives', { isDesktopHost: true, printers: [] }, ['Imprimir directo', 'Imprimir con diálogo'], false],
    ['in a browser', { isDesktopHost: false }, ['Imprimir'], false],
    ['in a browser, even with printers in hand', { isDesktopHost: false, printers: ['Caja'] }, ['Imprimir'], false],
  ])('%s', (_label, overrides, expectedButtons, hasPrinterChoice) => {
    render(<ReceiptDialog thermalPrint={fakeThermalPrint(overrides)} />);
    expect(buttons()).toEqual(expectedButtons);
    expect(screen.queryByLabelText('Impresora') !== null).toBe(hasPrinterChoice);
  });

  it.each([[true], [false]])('disables every print button while printing (host: %s)', (isDesktopHost) => {
    render(<ReceiptDialog thermalPrint={fakeThermalPrint({ isDesktopHost, printing: true })} />);
    for (const button of screen.getAllByRole('button')) expect(button).toBeDisabled();
  });

  it('shows the selected printer and hands a new choice to the hook', async () => {
    const thermalPrint = fakeThermalPrint({ selectedPrinter: 'Cocina' });
    render(<ReceiptDialog thermalPrint={thermalPrint} />);
    const select = screen.getByLabelText('Impresora') as HTMLSelectElement;
    expect(select.value).toBe('Cocina');
    await userEvent.selectOptions(select, 'Caja');
    expect(thermalPrint.setSelectedPrinter).toHaveBeenCalledWith('Caja');
  });

  it('lays the receipt out by the paper width and offers both widths', async () => {
    const thermalPrint = fakeThermalPrint({ paperWidth: '58mm' });
    const { rerender } = render(<ReceiptDialog thermalPrint={thermalPrint} />);
    const widest = () => Math.max(...screen.getByTestId('receipt-preview').textContent!.split('\n').map((l) => l.length));
    expect(widest()).toBe(32);
    expect(screen.getByLabelText('58mm')).toBeChecked();
    await userEvent.click(screen.getByLabelText('80mm'));
    expect(thermalPrint.setPaperWidth).toHaveBeenCalledWith('80mm');
    rerender(<ReceiptDialog thermalPrint={{ ...thermalPrint, paperWidth: '100mm' }} />);
    expect(widest()).toBe(48);
  });

  it('prints directly with the receipt text only and shows its own success text', async () => {
    const thermalPrint = fakeThermalPrint({ paperWidth: '58mm' });
    render(<ReceiptDialog thermalPrint={thermalPrint} />);
    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    expect(thermalPrint.printDirectText).toHaveBeenCalledTimes(1);
    const [request] = vi.mocked(thermalPrint.printDirectText).mock.calls[0];
    expect(Object.keys(request!)).toEqual(['receiptText']);
    expect(request!.receiptText).toBe(screen.getByTestId('receipt-preview').textContent);
    expect(request!.receiptText).toMatch(/\n\n\n$/);
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(PRINT_SENT_TEXT));
  });

  it.each([
    ['the host message', 'Fallo en impresión: sin papel', 'Fallo en impresión: sin papel'],
    ['its own text for an empty error', '', PRINT_FAILED_TEXT],
  ])('shows %s when the direct print fails', async (_label, error, shown) => {
    const thermalPrint = fakeThermalPrint({
      printDirectText: vi.fn(async (): Promise<PrintResult> => ({ ok: false, error })),
    });
    render(<ReceiptDialog thermalPrint={thermalPrint} />);
    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(shown);
  });

  it.each([
    ['host', true, 'Imprimir con diálogo'],
    ['browser', false, 'Imprimir'],
  ])('the %s dialog button calls printWithDialog', async (_label, isDesktopHost, name) => {
    const thermalPrint = fakeThermalPrint({ isDesktopHost });
    render(<ReceiptDialog thermalPrint={thermalPrint} />);
    await userEvent.click(screen.getByRole('button', { name }));
    expect(thermalPrint.printWithDialog).toHaveBeenCalledTimes(1);
    expect(thermalPrint.printDirectText).not.toHaveBeenCalled();
  });
});

describe('ReceiptDialog feedback', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const sentThenPending = () => {
    const printDirectText = vi
      .fn<PrintersHook['printDirectText']>()
      .mockResolvedValueOnce({ ok: true, message: 'listo' })
      .mockReturnValue(new Promise<PrintResult>(() => undefined));
    return fakeThermalPrint({ printDirectText });
  };

  const failedThenPending = () => {
    const printDirectText = vi
      .fn<PrintersHook['printDirectText']>()
      .mockResolvedValueOnce({ ok: false, error: 'Fallo en impresión: sin papel' })
      .mockReturnValue(new Promise<PrintResult>(() => undefined));
    return fakeThermalPrint({ printDirectText });
  };

  const nextSteps = [
    ['the printer changes', () => userEvent.selectOptions(screen.getByLabelText('Impresora'), 'Cocina')],
    ['the width changes', () => userEvent.click(screen.getByLabelText('58mm'))],
    ['a dialog print starts', () => userEvent.click(screen.getByRole('button', { name: 'Imprimir con diálogo' }))],
    ['another direct print starts', () => userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }))],
  ] as const;

  it.each(nextSteps)('clears the sent message when %s', async (_label, act2) => {
    render(<ReceiptDialog thermalPrint={sentThenPending()} />);
    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(PRINT_SENT_TEXT));
    await act2();
    expect(screen.getByRole('status')).toHaveTextContent(/^$/);
  });

  it.each(nextSteps)('clears the error alert when %s', async (_label, act2) => {
    render(<ReceiptDialog thermalPrint={failedThenPending()} />);
    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Fallo en impresión: sin papel');
    await act2();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // The direct print button is disabled while the print runs, and a browser then moves the focus
  // from it to the page (jsdom does not, so the test does), unless the cashier moves it elsewhere.
  it.each([
    ['gives the focus back to the button when nothing else has it', () => (document.activeElement as HTMLElement).blur(), 'print-direct'],
    ['leaves the focus where the cashier moved it meanwhile', () => screen.getByLabelText('Impresora').focus(), 'printer-select'],
  ])('after a direct print %s', async (_label, moveFocus, focusedId) => {
    let finish!: (result: PrintResult) => void;
    const thermalPrint = fakeThermalPrint({
      printDirectText: vi.fn(() => new Promise<PrintResult>((resolve) => (finish = resolve))),
    });
    const { rerender } = render(<ReceiptDialog thermalPrint={thermalPrint} />);
    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    act(() => moveFocus());
    expect(document.activeElement).not.toBe(screen.getByTestId('print-direct'));
    rerender(<ReceiptDialog thermalPrint={{ ...thermalPrint, printing: true }} />);
    await act(async () => finish({ ok: true, message: 'listo' }));
    rerender(<ReceiptDialog thermalPrint={{ ...thermalPrint, printing: false }} />);
    expect(document.activeElement).toBe(screen.getByTestId(focusedId));
  });

  it('says in a live region that a print is under way', () => {
    const { rerender } = render(<ReceiptDialog thermalPrint={fakeThermalPrint()} />);
    const status = screen.getByRole('status');
    expect(status).toHaveAttribute('aria-live', 'polite');
    expect(status).toHaveTextContent(/^$/);
    rerender(<ReceiptDialog thermalPrint={fakeThermalPrint({ printing: true })} />);
    // The same element, so assistive technology announces the new text.
    expect(screen.getByRole('status')).toBe(status);
    expect(status).toHaveTextContent(PRINTING_TEXT);
  });

  it.each([
    ['host', true, 'Imprimir con diálogo'],
    ['browser', false, 'Imprimir'],
  ])('the %s dialog button opens one dialog for a double click and takes a later press', (_label, isDesktopHost, name) => {
    const thermalPrint = fakeThermalPrint({ isDesktopHost });
    render(<ReceiptDialog thermalPrint={thermalPrint} />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const button = screen.getByRole('button', { name });
    fireEvent.click(button, { detail: 1 });
    fireEvent.click(button, { detail: 2 });
    expect(thermalPrint.printWithDialog).toHaveBeenCalledTimes(1);
    // Re-armed after one second: not a millisecond before.
    act(() => vi.advanceTimersByTime(999));
    fireEvent.click(button);
    expect(thermalPrint.printWithDialog).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    fireEvent.click(button);
    expect(thermalPrint.printWithDialog).toHaveBeenCalledTimes(2);
  });

  it('shortens long queue names in the middle, keeps them apart and writes the chosen one out', () => {
    const start = 'Impresora_Termica_Caja_Principal_Sucursal_Providencia_Segundo_Piso_Mostrador';
    const names = [`${start}_Caja_1`, `${start}_Caja_2`, 'Caja'];
    render(<ReceiptDialog thermalPrint={fakeThermalPrint({ printers: names, selectedPrinter: names[1] })} />);
    const select = screen.getByLabelText('Impresora') as HTMLSelectElement;
    const labels = Array.from(select.options, (option) => option.textContent!);
    expect(labels[0]).not.toBe(labels[1]);
    for (const [i, label] of labels.slice(0, 2).entries()) {
      expect(label).toMatch(/^Impresora_Termica_.*….*_Caja_\d$/);
      expect(names[i].endsWith(label.split('…')[1])).toBe(true);
      expect([...label].length).toBeLessThanOrEqual(40);
      expect(select.options[i]).toHaveAttribute('title', names[i]);
      expect(select.options[i].value).toBe(names[i]);
    }
    expect(labels[2]).toBe('Caja');
    expect(select).toHaveAttribute('title', names[1]);
    const full = screen.getByTestId('printer-full-name');
    expect(full).toHaveTextContent(names[1]);
    expect(select).toHaveAccessibleDescription(names[1]);
  });

  it('writes out no name under the list when the chosen one is shown whole', () => {
    render(<ReceiptDialog thermalPrint={fakeThermalPrint({ printers: ['Caja', 'Cocina'], selectedPrinter: 'Caja' })} />);
    expect(screen.queryByTestId('printer-full-name')).toBeNull();
    expect(screen.getByLabelText('Impresora')).not.toHaveAttribute('aria-describedby');
  });
});

describe('App', () => {
  it('shows the product name and browser printing outside the host', () => {
    render(<App />);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Pelmar POS');
    expect(buttons()).toEqual(['Imprimir']);
  });

  it('inside the host lists the printers, keeps the stored choice and prints on it', async () => {
    window.localStorage.setItem(PREFERRED_PRINTER_KEY, 'Cocina');
    window.localStorage.setItem(RECEIPT_WIDTH_KEY, '58mm');
    const bridge = installFakeBridge((message) => {
      if (message.cmd === 'get_system_printers') return { value: ['Caja', 'Cocina'] };
      return undefined;
    });
    render(<App />);
    const select = (await screen.findByLabelText('Impresora')) as HTMLSelectElement;
    expect(select.value).toBe('Cocina');

    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(PRINTING_TEXT));
    bridge.callsTo('print_thermal_text')[0].resolve('Comprobante enviado correctamente a la impresora');
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(PRINT_SENT_TEXT));
    const printCall = bridge.callsTo('print_thermal_text')[0].message;
    expect(printCall.printerName).toBe('Cocina');
    expect(Math.max(...String(printCall.receiptText).split('\n').map((l) => l.length))).toBe(32);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Imprimir directo' })).toBeEnabled());
    expect(bridge.callsTo('get_system_printers')).toHaveLength(1);
  });
});
