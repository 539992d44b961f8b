import { hostDesktopPreferences, type DesktopPreferencesSource } from "../bridge/desktop-preferences";

export const DARK_QUERY = "(prefers-color-scheme: dark)";
export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

type MatchMedia = (query: string) => MediaQueryList;

function systemMatcher(): MatchMedia | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? (query) => window.matchMedia(query)
    : null;
}

/**
 * "dark" for the dark setting, or for "system" while the system is dark: its media
 * query says so, or the desktop's choice as the host hands it over; "light" otherwise.
 */
export function resolveTheme(
  theme: string,
  matchMedia: MatchMedia | null = systemMatcher(),
  desktop: DesktopPreferencesSource | null = hostDesktopPreferences(),
): "dark" | "light" {
  if (theme === "dark") return "dark";
  if (theme === "system" && (matchMedia?.(DARK_QUERY).matches || desktop?.current().dark)) return "dark";
  return "light";
}

export function applyTheme(
  theme: string,
  root: HTMLElement = document.documentElement,
  matchMedia: MatchMedia | null = systemMatcher(),
  desktop: DesktopPreferencesSource | null = hostDesktopPreferences(),
): void {
  root.setAttribute("data-theme", resolveTheme(theme, matchMedia, desktop));
}

/** Runs `onChange` whenever the media query or the desktop's choices change; returns the stop. */
function followSystem(
  query: string,
  matchMedia: MatchMedia | null,
  desktop: DesktopPreferencesSource | null,
  onChange: () => void,
): () => void {
  const list = matchMedia?.(query);
  list?.addEventListener("change", onChange);
  const stopDesktop = desktop?.subscribe(onChange);
  return () => {
    list?.removeEventListener("change", onChange);
    stopDesktop?.();
  };
}

/**
 * Applies the theme now and, while it is "system", again whenever the system
 * switches between light and dark. Returns the function that stops following.
 */
export function followTheme(
  theme: string,
  root: HTMLElement = document.documentElement,
  matchMedia: MatchMedia | null = systemMatcher(),
  desktop: DesktopPreferencesSource | null = hostDesktopPreferences(),
): () => void {
  applyTheme(theme, root, matchMedia, desktop);
  if (theme !== "system") return () => {};
  return followSystem(DARK_QUERY, matchMedia, desktop, () => applyTheme(theme, root, matchMedia, desktop));
}

/**
 * Marks the page `data-motion="reduced"` while the system asks for less motion (its
 * media query, or the desktop's choice as the host hands it over), which the styles
 * turn into no animations. Returns the function that stops following.
 */
export function followMotion(
  root: HTMLElement = document.documentElement,
  matchMedia: MatchMedia | null = systemMatcher(),
  desktop: DesktopPreferencesSource | null = hostDesktopPreferences(),
): () => void {
  const apply = () => {
    const reduced = matchMedia?.(REDUCED_MOTION_QUERY).matches || desktop?.current().reducedMotion;
    if (reduced) root.setAttribute("data-motion", "reduced");
    else root.removeAttribute("data-motion");
  };
  apply();
  return followSystem(REDUCED_MOTION_QUERY, matchMedia, desktop, apply);
}
