import { describe, expect, it, vi } from 'vitest';
import { BRIDGE_UNAVAILABLE_MESSAGE, hasDesktopBridge, invokeDesktop } from './desktopBridge';
import type { BridgeMessage } from './desktopBridge';
import { pendingCallbackKeys } from '../test/fakeBridge';

type Slots = Record<string, unknown>;
const w = () => window as unknown as Slots;

function recordingBridge() {
  const sent: BridgeMessage[] = [];
  window.pelmarBridgeSend = (message) => {
    sent.push(message);
  };
  return sent;
}

describe('hasDesktopBridge', () => {
  it.each([
    ['pelmarBridgeSend', () => undefined, true],
    ['pelmarHost', {}, true],
    ['pelmarDesktop', { invoke: 1 }, true],
    ['pelmarBridgeSend', 0, false],
    ['pelmarHost', '', false],
    ['pelmarDesktop', null, false],
    ['pelmarHost', false, false],
    ['__PELMAR_OTHER__', {}, false],
  ])('%s = %o gives %s', (key, value, expected) => {
    w()[key] = value;
    expect(hasDesktopBridge()).toBe(expected);
  });

  it('is worked out again on every call', () => {
    expect(hasDesktopBridge()).toBe(false);
    w().pelmarHost = {};
    expect(hasDesktopBridge()).toBe(true);
    delete w().pelmarHost;
    expect(hasDesktopBridge()).toBe(false);
  });
});

describe('invokeDesktop', () => {
  it('resolves null at once without the bridge and registers nothing', async () => {
    await expect(invokeDesktop('get_system_printers')).resolves.toBeNull();
    expect(pendingCallbackKeys()).toEqual([]);
  });

  it('sends one message with the command, both callback ids and the arguments', () => {
    const sent = recordingBridge();
    void invokeDesktop('print_thermal_text', { receiptText: 'hola', printerName: 'Caja' });
    expect(sent).toHaveLength(1);
    const [message] = sent;
    expect(Object.keys(message)).toEqual(['cmd', 'callback', 'error', 'receiptText', 'printerName']);
    expect(message).toMatchObject({ cmd: 'print_thermal_text', receiptText: 'hola', printerName: 'Caja' });
    for (const id of [message.callback, message.error]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
      expect(typeof w()[`_${id}`]).toBe('function');
    }
    expect(message.callback).not.toBe(message.error);
  });

  it('sends only the command and ids when there are no arguments', () => {
    const sent = recordingBridge();
    void invokeDesktop('get_system_printers');
    expect(Object.keys(sent[0])).toEqual(['cmd', 'callback', 'error']);
  });

  it('resolves through the success callback and removes both callbacks', async () => {
    const sent = recordingBridge();
    const pending = invokeDesktop('get_system_printers');
    const { callback, error } = sent[0];
    (w()[`_${callback}`] as (v: unknown) => void)(['Caja', 'Cocina']);
    await expect(pending).resolves.toEqual(['Caja', 'Cocina']);
    expect(w()[`_${callback}`]).toBeUndefined();
    expect(w()[`_${error}`]).toBeUndefined();
  });

  it('rejects through the error callback with the host value unchanged and removes both callbacks', async () => {
    const sent = recordingBridge();
    const pending = invokeDesktop('print_thermal_text', { receiptText: 'x', printerName: 'p' });
    (w()[`_${sent[0].error}`] as (v: unknown) => void)('Fallo en impresión: sin papel');
    await expect(pending).rejects.toBe('Fallo en impresión: sin papel');
    expect(pendingCallbackKeys()).toEqual([]);
  });

  it('keeps concurrent calls apart', async () => {
    const sent = recordingBridge();
    const first = invokeDesktop('a');
    const second = invokeDesktop('b');
    (w()[`_${sent[1].callback}`] as (v: unknown) => void)('second');
    (w()[`_${sent[0].error}`] as (v: unknown) => void)('first failed');
    await expect(second).resolves.toBe('second');
    await expect(first).rejects.toBe('first failed');
    expect(pendingCallbackKeys()).toEqual([]);
  });

  it('draws ids from the random source, never reusing a taken slot or the same id twice', () => {
    const sent = recordingBridge();
    w()._7 = () => undefined; // a slot of an earlier call still waiting
    const draws = [7, 9, 9, 12];
    const fixedDraws = ((array: Uint32Array) => {
      array[0] = draws.shift()!;
      return array;
    }) as typeof crypto.getRandomValues;
    const spy = vi.spyOn(crypto, 'getRandomValues').mockImplementation(fixedDraws);
    void invokeDesktop('get_system_printers');
    expect(spy).toHaveBeenCalled();
    expect(sent[0]).toMatchObject({ callback: 9, error: 12 });
  });

  it('rejects with an Error when only a host object is present, leaving no callbacks', async () => {
    w().pelmarHost = {};
    await expect(invokeDesktop('get_system_printers')).rejects.toThrow(BRIDGE_UNAVAILABLE_MESSAGE);
    expect(pendingCallbackKeys()).toEqual([]);
  });

  it('rejects with what the bridge throws and removes the callbacks', async () => {
    const failure = new Error('bridge down');
    window.pelmarBridgeSend = () => {
      throw failure;
    };
    await expect(invokeDesktop('get_system_printers')).rejects.toBe(failure);
    expect(pendingCallbackKeys()).toEqual([]);
  });

  it('refuses argument names that would overwrite the message fields', async () => {
    const sent = recordingBridge();
    await expect(invokeDesktop('x', { callback: 1 })).rejects.toThrow(TypeError);
    expect(sent).toEqual([]);
  });
});
