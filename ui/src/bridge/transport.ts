// The one place that knows how the page talks to the desktop host. Everything
// above it sees two operations: call a named command with a JSON object, and
// listen to a named event. Keeping the seam this narrow lets the whole page run
// in a plain browser against the mock, and lets the host's wire format change
// without touching a view.
//
// The desktop host injects `window.__TOBRIN__` before any page script runs:
// - `invoke(command, args)` returns a promise of the command's JSON value, or
//   rejects with the command's error text;
// - `listen(event, handler)` returns a promise of an unlisten function; the handler
//   receives `{event, id, payload}`;
// - `convertFileSrc(path)` gives the `asset:` address of a local file;
// - `mediaSrc(path)` returns a promise of a `blob:` address of a local file.
//   WebKitGTK's media player cannot read custom schemes, so `<audio>` needs this
//   one; the page owns the address and revokes it when it no longer plays it.

export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  assetUrl(path: string): string;
  /** A `blob:` address a media element can play; the caller revokes it. */
  mediaSrc(path: string): Promise<string>;
}

export const HOST_GLOBAL = "__TOBRIN__";
export const ASSET_URL_PREFIX = "asset://localhost/";

interface HostEvent {
  event: string;
  payload: unknown;
}

export interface HostDoor {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: HostEvent) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
  mediaSrc?(path: string): Promise<string>;
}

function hostDoor(target: Window | undefined): HostDoor | undefined {
  if (!target) return undefined;
  return (target as unknown as Record<string, HostDoor | undefined>)[HOST_GLOBAL];
}

/** True when the page runs inside the desktop host; decided once, when the script loads. */
export const isDesktopHost: boolean = hostDoor(typeof window === "undefined" ? undefined : window) !== undefined;

/** Commands reject with a plain text; WebKit may wrap it in an Error on the way. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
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
}

export function createHostTransport(target: Window = window): Transport {
  const hub = new EventHub();
  // One native subscription per event name, shared by every page listener of it.
  const native = new Map<string, Promise<() => void>>();
  return {
    invoke(command, args) {
      const door = hostDoor(target);
      if (!door) return Promise.reject("desktop host is not available");
      return door.invoke(command, args).then(
        (value) => (value === undefined ? null : value),
        (reason: unknown) => Promise.reject(errorText(reason)),
      );
    },
    listen(event, handler) {
      const door = hostDoor(target);
      if (door && !native.has(event)) {
        const subscribed = door.listen(event, (message) => hub.emit(event, message.payload ?? null));
        // A refused subscription leaves the page without that event; it must not
        // surface as an unhandled rejection.
        subscribed.catch(() => native.delete(event));
        native.set(event, subscribed);
      }
      return hub.listen(event, handler);
    },
    assetUrl: (path) => hostDoor(target)?.convertFileSrc(path) ?? ASSET_URL_PREFIX + encodeURIComponent(path),
    mediaSrc(path) {
      const door = hostDoor(target);
      if (!door?.mediaSrc) return Promise.reject("desktop host cannot play local files");
      return door.mediaSrc(path).catch((reason: unknown) => Promise.reject(errorText(reason)));
    },
  };
}

/**
 * Gives back an address made by `mediaSrc`. Blob addresses hold the whole file in
 * memory until revoked; any other address owns nothing.
 */
export function releaseMediaUrl(url: string): void {
  if (url.startsWith("blob:")) URL.revokeObjectURL(url);
}
