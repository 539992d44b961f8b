// The one place that knows how the page talks to the desktop host. Everything
// above it sees two operations: call a named command with a JSON object, and
// listen to a named event. Keeping the seam this narrow lets the whole page run
// in a plain browser against the mock, and lets the host's wire format change
// without touching a view.
//
// Wire format with the WebKitGTK host:
// - Commands: `window.webkit.messageHandlers.tobrin.postMessage({command, args})`
//   returns a promise that the host settles with the command's JSON value, or
//   rejects with the command's error text.
// - Events: the host calls `window.__tobrinEvent({event, payload})`, with the
//   message as an object or as its JSON text.
// - Recordings: a local path is loaded through the host's `asset:` scheme.

export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  assetUrl(path: string): string;
}

export const HOST_MESSAGE_HANDLER = "tobrin";
export const HOST_EVENT_FUNCTION = "__tobrinEvent";
export const ASSET_URL_PREFIX = "asset://localhost/";

interface HostMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface HostWindow {
  webkit?: { messageHandlers?: Record<string, HostMessageHandler | undefined> };
  [HOST_EVENT_FUNCTION]?: (message: unknown) => void;
}

function hostHandler(): HostMessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as HostWindow).webkit?.messageHandlers?.[HOST_MESSAGE_HANDLER];
}

/** True when the page runs inside the desktop host; decided once, when the script loads. */
export const isDesktopHost: boolean = hostHandler() !== undefined;

/** Commands reject with a plain text; WebKit may wrap it in an Error on the way. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

function decodeEventMessage(message: unknown): { event: string; payload: unknown } | null {
  let value = message;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== "object") return null;
  const { event, payload } = value as { event?: unknown; payload?: unknown };
  if (typeof event !== "string") return null;
  return { event, payload: payload ?? null };
}

/**
 * Fans one event out to every handler registered for its name. A handler that
 * throws must not keep the others from seeing the event, so its error is
 * re-raised on its own turn of the event loop.
 */
export class EventHub {
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  listen(event: string, handler: (payload: unknown) => void): Unlisten {
    // Wrap so the same callback subscribed twice is two listeners, as with the host.
    const entry = (payload: unknown) => handler(payload);
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    return () => {
      this.handlers.get(event)?.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      if (!set.has(handler)) continue;
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  dispatch(message: unknown): void {
    const decoded = decodeEventMessage(message);
    if (decoded) this.emit(decoded.event, decoded.payload);
  }
}

export function createHostTransport(target: Window = window): Transport {
  const hub = new EventHub();
  const host = target as unknown as HostWindow;
  host[HOST_EVENT_FUNCTION] = (message: unknown) => hub.dispatch(message);
  return {
    invoke(command, args) {
      const handler = host.webkit?.messageHandlers?.[HOST_MESSAGE_HANDLER];
      if (!handler) return Promise.reject("desktop host is not available");
      return handler.postMessage({ command, args }).then(
        (value) => (value === undefined ? null : value),
        (reason: unknown) => Promise.reject(errorText(reason)),
      );
    },
    listen: (event, handler) => hub.listen(event, handler),
    assetUrl: (path) => ASSET_URL_PREFIX + encodeURIComponent(path),
  };
}
