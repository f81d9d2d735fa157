import { act } from '@testing-library/react';
import type { BridgeMessage } from '../printing/desktopBridge';

type Slots = Record<string, ((value?: unknown) => void) | undefined>;

/** One message the page sent, with the means to answer it as the host would. */
export interface SentCall {
  message: BridgeMessage;
  resolve(value: unknown): Promise<void>;
  reject(reason: unknown): Promise<void>;
}

export interface FakeBridge {
  calls: SentCall[];
  callsTo(cmd: string): SentCall[];
}

/**
 * Installs `window.pelmarBridgeSend` as a recorder. Calls stay pending until the test answers them,
 * unless `autoAnswer` returns a settlement for the command.
 */
export function installFakeBridge(
  autoAnswer?: (message: BridgeMessage) => { value: unknown } | { error: unknown } | undefined,
): FakeBridge {
  const calls: SentCall[] = [];
  const slots = () => window as unknown as Slots;
  const settle = async (id: number, value: unknown) => {
    await act(async () => {
      slots()[`_${id}`]?.(value);
    });
  };
  window.pelmarBridgeSend = (message: BridgeMessage) => {
    const call: SentCall = {
      message: { ...message },
      resolve: (value) => settle(message.callback, value),
      reject: (reason) => settle(message.error, reason),
    };
    calls.push(call);
    const answer = autoAnswer?.(message);
    if (answer) {
      // Answer on a later task, as the host does.
      setTimeout(() => {
        const id = 'value' in answer ? message.callback : message.error;
        slots()[`_${id}`]?.('value' in answer ? answer.value : answer.error);
      }, 0);
    }
  };
  return { calls, callsTo: (cmd) => calls.filter((c) => c.message.cmd === cmd) };
}

/** Keys of pending bridge callbacks on the window. */
export function pendingCallbackKeys(): string[] {
  return Object.keys(window).filter((key) => /^_\d+$/.test(key));
}
