import { createRoot } from "react-dom/client";
import { connectApi, isDesktopHost, queryParam, type PageApi } from "../bridge/api";
import type { RecordingState } from "../bridge/types";
import { initPageLanguage } from "../i18n/page-language";
import { createPageStores, PageProvider } from "../shell/page-context";
import { Pill } from "../views/overlay/Pill";

const STATES: RecordingState[] = ["idle", "listening", "locked", "transcribing", "error"];

/** Outside the desktop host the pill previews a recording: the mock holds the state given by the `state` parameter and simulates no keyboard. */
async function connectOverlay(): Promise<PageApi> {
  if (isDesktopHost) return connectApi();
  const { createMockApi } = await import("../bridge/mock/mock-api");
  const asked = queryParam("state");
  const state: RecordingState = STATES.includes(asked as RecordingState) ? (asked as RecordingState) : "listening";
  return createMockApi({ forceState: state, keyboard: false });
}

/** The pill's page. */
export async function startOverlayPage(element: HTMLElement): Promise<void> {
  document.documentElement.classList.add("overlay");
  const api = await connectOverlay();
  const settings = await api.getSettings();
  await initPageLanguage(settings.uiLanguage);
  const stores = createPageStores(api);
  stores.recording.getState().follow();
  createRoot(element).render(
    <PageProvider api={api} stores={stores}>
      <Pill initialSettings={settings} />
    </PageProvider>,
  );
}
