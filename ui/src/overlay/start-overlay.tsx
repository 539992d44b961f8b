import { createRoot } from "react-dom/client";
import { initApi, isDesktopHost, queryParam, setApi } from "../bridge/api";
import type { RecordingState } from "../bridge/types";
import { initPageLanguage } from "../i18n/page-language";
import { subscribeRecording } from "../stores/recording-store";
import { Pill } from "../views/overlay/Pill";

const STATES: RecordingState[] = ["idle", "listening", "locked", "transcribing", "error"];

/**
 * The pill's page. Outside the desktop host it previews a recording: the mock
 * holds the state given by the `state` parameter and simulates no keyboard.
 */
export async function startOverlayPage(element: HTMLElement): Promise<void> {
  document.documentElement.classList.add("overlay");
  if (!isDesktopHost) {
    const { createMockApi } = await import("../bridge/mock/mock-api");
    const asked = queryParam("state");
    const state: RecordingState = STATES.includes(asked as RecordingState) ? (asked as RecordingState) : "listening";
    setApi(createMockApi({ forceState: state, keyboard: false }));
  }
  const api = await initApi();
  const settings = await api.getSettings();
  await initPageLanguage(settings.uiLanguage);
  subscribeRecording(api);
  createRoot(element).render(<Pill api={api} initialSettings={settings} />);
}
