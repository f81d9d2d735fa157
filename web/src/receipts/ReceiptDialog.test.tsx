import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { PREFERRED_PRINTER_KEY, RECEIPT_WIDTH_KEY } from '../printing';
import type { PrintersHook, PrintResult } from '../printing';
import { installFakeBridge } from '../test/fakeBridge';
import { PRINT_FAILED_TEXT, PRINT_SENT_TEXT, ReceiptDialog } from './ReceiptDialog';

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
    expect(await screen.findByRole('status')).toHaveTextContent(PRINT_SENT_TEXT);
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
      if (message.cmd === 'print_thermal_text') return { value: 'Comprobante enviado correctamente a la impresora' };
      return undefined;
    });
    render(<App />);
    const select = (await screen.findByLabelText('Impresora')) as HTMLSelectElement;
    expect(select.value).toBe('Cocina');

    await userEvent.click(screen.getByRole('button', { name: 'Imprimir directo' }));
    expect(await screen.findByRole('status')).toHaveTextContent(PRINT_SENT_TEXT);
    const printCall = bridge.callsTo('print_thermal_text')[0].message;
    expect(printCall.printerName).toBe('Cocina');
    expect(Math.max(...String(printCall.receiptText).split('\n').map((l) => l.length))).toBe(32);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Imprimir directo' })).toBeEnabled());
    expect(bridge.callsTo('get_system_printers')).toHaveLength(1);
  });
});
