export const DARK_QUERY = "(prefers-color-scheme: dark)";

type MatchMedia = (query: string) => MediaQueryList;

function systemMatcher(): MatchMedia | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? (query) => window.matchMedia(query)
    : null;
}

/** "dark" for the dark setting, or for "system" while the system is dark; "light" otherwise. */
export function resolveTheme(theme: string, matchMedia: MatchMedia | null = systemMatcher()): "dark" | "light" {
  if (theme === "dark") return "dark";
  if (theme === "system" && matchMedia?.(DARK_QUERY).matches) return "dark";
  return "light";
}

export function applyTheme(
  theme: string,
  root: HTMLElement = document.documentElement,
  matchMedia: MatchMedia | null = systemMatcher(),
): void {
  root.setAttribute("data-theme", resolveTheme(theme, matchMedia));
}

/**
 * Applies the theme now and, while it is "system", again whenever the system
 * switches between light and dark. Returns the function that stops following.
 */
export function followTheme(
  theme: string,
  root: HTMLElement = document.documentElement,
  matchMedia: MatchMedia | null = systemMatcher(),
): () => void {
  applyTheme(theme, root, matchMedia);
  if (theme !== "system" || !matchMedia) return () => {};
  const query = matchMedia(DARK_QUERY);
  const onChange = () => applyTheme(theme, root, matchMedia);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
