// Page side of the desktop host's command bridge.
//
// The host page script installs `window.pelmarBridgeSend` before any script of the page runs. A call
// registers two one-shot callbacks on the window, `window._<id>` for success and `window._<errorId>`
// for failure, and sends one message naming the command, both ids and the command's arguments.
// The host answers by calling exactly one of the two callbacks.

export interface BridgeMessage {
  cmd: string;
  callback: number;
  error: number;
  [arg: string]: unknown;
}

type BridgeCallback = (value?: unknown) => void;

declare global {
  interface Window {
    pelmarBridgeSend?: (message: BridgeMessage) => void;
    pelmarHost?: unknown;
    pelmarDesktop?: unknown;
  }
}

const BRIDGE_KEYS = ['pelmarBridgeSend', 'pelmarHost', 'pelmarDesktop'] as const;
const RESERVED_ARGS = ['cmd', 'callback', 'error'] as const;

export const BRIDGE_UNAVAILABLE_MESSAGE = 'El puente de comandos del escritorio no está disponible';

type CallbackSlots = Record<string, BridgeCallback | undefined>;

function slots(): CallbackSlots {
  return window as unknown as CallbackSlots;
}

/** True when the page runs inside the desktop host; looked up afresh on every call. */
export function hasDesktopBridge(): boolean {
  if (typeof window === 'undefined' || window === null) return false;
  const w = window as unknown as Record<string, unknown>;
  return BRIDGE_KEYS.some((key) => Boolean(w[key]));
}

function randomId(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

/** A fresh callback id whose window slot is free and that differs from `taken`. */
function freeCallbackId(taken?: number): number {
  const w = slots();
  for (;;) {
    const id = randomId();
    if (id !== taken && w[`_${id}`] === undefined) return id;
  }
}

/**
 * Sends one command to the desktop host. Resolves to null at once outside the host; inside it,
 * resolves with the command's JSON result or rejects with its error value (a string for every
 * host command).
 */
export function invokeDesktop<T = unknown>(
  cmd: string,
  args?: Record<string, unknown>,
): Promise<T | null> {
  if (!hasDesktopBridge()) return Promise.resolve(null);

  const send = window.pelmarBridgeSend;
  if (typeof send !== 'function') {
    // One of the host objects is present, but the entry that carries messages is not.
    return Promise.reject(new Error(BRIDGE_UNAVAILABLE_MESSAGE));
  }
  const clash = RESERVED_ARGS.find((key) => args !== undefined && Object.hasOwn(args, key));
  if (clash !== undefined) {
    return Promise.reject(new TypeError(`argument name "${clash}" is reserved by the bridge`));
  }

  return new Promise<T | null>((resolve, reject) => {
    const w = slots();
    const callback = freeCallbackId();
    const error = freeCallbackId(callback);
    const successKey = `_${callback}`;
    const errorKey = `_${error}`;
    const release = () => {
      delete w[successKey];
      delete w[errorKey];
    };
    w[successKey] = (value) => {
      release();
      resolve(value as T);
    };
    w[errorKey] = (reason) => {
      release();
      reject(reason);
    };

    try {
      send.call(window, { cmd, callback, error, ...args });
    } catch (err) {
      release();
      reject(err);
    }
  });
}
