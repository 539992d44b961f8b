import { createClientApi, type PageApi } from "./page-api";
import { createHostTransport, isDesktopHost } from "./transport";

export { EventNames, type PageApi } from "./page-api";
export { isDesktopHost } from "./transport";
export { queryFlag, queryParam } from "./query";

let current: PageApi | null = null;

export function setApi(api: PageApi): void {
  current = api;
}

export function getApi(): PageApi {
  if (current) return current;
  if (isDesktopHost) {
    current = createClientApi(createHostTransport());
    return current;
  }
  throw new Error("API not initialised: call initApi() first");
}

export async function initApi(): Promise<PageApi> {
  if (current) return current;
  if (isDesktopHost) return getApi();
  const { createMockApi } = await import("./mock/mock-api");
  // Another caller may have installed one while the mock module loaded.
  current ??= createMockApi();
  return current;
}

/** Forgets the installed client; for tests that need a page without one. */
export function resetApiForTests(): void {
  current = null;
}
