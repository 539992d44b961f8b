import { isDesktopHost } from "./transport";

// The host's address may carry anything; preview parameters only mean something
// in a plain browser, so inside the host every parameter reads as absent.
function queryString(): string {
  if (isDesktopHost || typeof window === "undefined") return "";
  return window.location.search;
}

export function queryParam(name: string): string | null {
  return new URLSearchParams(queryString()).get(name);
}

export function queryFlag(name: string): boolean {
  const value = queryParam(name);
  return value === "1" || value === "true";
}
