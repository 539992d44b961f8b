import { createClientApi, type PageApi } from "./page-api";
import { createHostTransport, isDesktopHost } from "./transport";

export { EventNames, type PageApi } from "./page-api";
export { isDesktopHost } from "./transport";
export { queryFlag, queryParam } from "./query";

let connection: Promise<PageApi> | null = null;

/**
 * The page's client of the core: the desktop host's, or the in-page mock in a
 * plain browser. Made once for the page's life; the start-up hands it to the
 * page context, and components take it from there.
 */
export function connectApi(): Promise<PageApi> {
  connection ??= isDesktopHost
    ? Promise.resolve(createClientApi(createHostTransport()))
    : import("./mock/mock-api").then(({ createMockApi }) => createMockApi());
  return connection;
}
