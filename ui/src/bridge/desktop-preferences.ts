// The desktop's appearance choices as the host hands them over. WebKit passes them
// to the page's media queries only in some set-ups (not where the host keeps the
// graphics driver out of its process), so the host reads them from the desktop
// itself: the page follows both.

import { HOST_GLOBAL } from "./transport";

export interface DesktopPreferences {
  dark: boolean;
  reducedMotion: boolean;
}

export interface DesktopPreferencesSource {
  current(): DesktopPreferences;
  /** Calls `handler` at each change; returns the function that stops it. */
  subscribe(handler: (preferences: DesktopPreferences) => void): () => void;
}

interface PreferencesDoor {
  desktopPreferences?(): DesktopPreferences;
  onDesktopPreferences?(handler: (preferences: DesktopPreferences) => void): () => void;
}

/** The host's source, or null outside the host (a plain browser: the media queries alone). */
export function hostDesktopPreferences(): DesktopPreferencesSource | null {
  if (typeof window === "undefined") return null;
  const door = (window as unknown as Record<string, PreferencesDoor | undefined>)[HOST_GLOBAL];
  const read = door?.desktopPreferences;
  const subscribe = door?.onDesktopPreferences;
  if (!read || !subscribe) return null;
  return { current: () => read(), subscribe: (handler) => subscribe(handler) };
}
