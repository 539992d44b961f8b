import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createMockApi } from "../bridge/mock/mock-api";
import type { PageApi } from "../bridge/page-api";
import { EventHub } from "../bridge/transport";
import type { Notice } from "../bridge/types";
import { DoneStep } from "../views/onboarding/DoneStep";
import { renderView, setUpView } from "../views/view-test-support";
import { App } from "./App";
import { createPageStores, PageProvider } from "./page-context";

const NO_TRAY = "No tray found. Quit Tobrin from the side bar; on GNOME, the AppIndicator extension adds the tray.";
const WAIT = { timeout: 20_000 };

// The in-page core on a desktop without a tray, whose notices the test sends.
async function firstStartWithoutTray() {
  const notices = new EventHub();
  let hostPresent = false;
  const api: PageApi = {
    ...createMockApi({ empty: true, onboarding: true }),
    getTrayStatus: async () => ({ hostPresent }),
    onNotice: (callback) => notices.listen("notice", (payload) => callback(payload as Notice)),
  };
  const stores = createPageStores(api);
  await stores.app.getState().load();
  render(
    <PageProvider api={api} stores={stores}>
      <App />
    </PageProvider>,
  );
  return {
    stores,
    notice: (code: string) => act(() => notices.emit("notice", { kind: "warning", code })),
    setHostPresent: (present: boolean) => (hostPresent = present),
  };
}

describe("the no-tray notice", () => {
  it("waits for the main window, where the side bar can quit, and stays until dismissed", async () => {
    const { stores, notice } = await firstStartWithoutTray();
    await screen.findByText("Welcome to Tobrin", {}, WAIT);
    notice("no_tray_host");
    // The onboarding has no side bar to quit from: nothing is said there, and no toast
    // is left to run out meanwhile.
    expect(screen.queryByText(NO_TRAY)).toBeNull();
    expect(stores.toasts.getState().toasts).toEqual([]);

    await act(async () => void (await stores.app.getState().update({ onboardingDone: true })));
    const said = await screen.findByText(NO_TRAY, {}, WAIT);
    expect(screen.getByRole("button", { name: "Quit" })).toBeTruthy();

    fireEvent.click(within(said.closest("[role=status]")!).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(NO_TRAY)).toBeNull();
  });

  it("is not said once a tray has come up since", async () => {
    const { stores, notice, setHostPresent } = await firstStartWithoutTray();
    await screen.findByText("Welcome to Tobrin", {}, WAIT);
    notice("no_tray_host");
    setHostPresent(true);
    await act(async () => void (await stores.app.getState().update({ onboardingDone: true })));
    await screen.findByRole("navigation", { name: "Main" }, WAIT);
    await act(async () => {});
    expect(screen.queryByText(NO_TRAY)).toBeNull();
    expect(screen.queryByRole("button", { name: "Quit" })).toBeNull();
  });
});

describe("the onboarding's last words", () => {
  it.each([
    [true, "Tobrin runs in the background. Hold your shortcut in any app."],
    [
      false,
      "Tobrin works while its window is open or minimized; closing the window quits it. Hold your shortcut in any app.",
    ],
  ])("with a tray %s say %s", async (hostPresent, words) => {
    setUpView({ api: { getTrayStatus: async () => ({ hostPresent }) } });
    renderView(<DoneStep />);
    expect(await screen.findByText(words)).toBeTruthy();
  });
});
