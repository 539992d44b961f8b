import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createMockApi } from "../bridge/mock/mock-api";
import type { PageApi } from "../bridge/page-api";
import { EventHub } from "../bridge/transport";
import type { Notice, UiTrayStatus } from "../bridge/types";
import { DoneStep } from "../views/onboarding/DoneStep";
import { renderView, setUpView } from "../views/view-test-support";
import { App } from "./App";
import { createPageStores, PageProvider } from "./page-context";

const NO_TRAY = "No tray found. Quit Tobrin from the side bar; on GNOME, the AppIndicator extension adds the tray.";
const WAIT = { timeout: 20_000 };

// The in-page core on a desktop without a tray, whose notices and tray changes the
// test sends. The page starts after the core has looked: it only reads the state.
async function firstStartWithoutTray() {
  const events = new EventHub();
  const api: PageApi = {
    ...createMockApi({ empty: true, onboarding: true }),
    getTrayStatus: async () => ({ hostPresent: false }),
    onNotice: (callback) => events.listen("notice", (payload) => callback(payload as Notice)),
    onTrayStatus: (callback) => events.listen("tray-status-changed", (payload) => callback(payload as UiTrayStatus)),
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
    notice: (code: string) => act(() => events.emit("notice", { kind: "warning", code })),
    trayNow: (hostPresent: boolean) => act(() => events.emit("tray-status-changed", { hostPresent })),
  };
}

async function finishOnboarding(stores: ReturnType<typeof createPageStores>) {
  await screen.findByText("Welcome to Tobrin", {}, WAIT);
  await act(async () => void (await stores.app.getState().update({ onboardingDone: true })));
  await screen.findByRole("navigation", { name: "Main" }, WAIT);
}

const quit = () => screen.queryByRole("button", { name: "Quit" });

describe("the no-tray notice", () => {
  it("waits for the main window, where the side bar can quit, and stays until dismissed", async () => {
    const { stores, notice } = await firstStartWithoutTray();
    await screen.findByText("Welcome to Tobrin", {}, WAIT);
    notice("no_tray_host");
    // The onboarding has no side bar to quit from: nothing is said there, and no toast
    // is left to run out meanwhile.
    expect(screen.queryByText(NO_TRAY)).toBeNull();
    expect(stores.toasts.getState().toasts).toEqual([]);

    await finishOnboarding(stores);
    const said = await screen.findByText(NO_TRAY, {}, WAIT);
    expect(quit()).toBeTruthy();

    fireEvent.click(within(said.closest("[role=status]")!).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(NO_TRAY)).toBeNull();
    expect(quit()).toBeTruthy();
  });

  // The notice of the desktop checks is sent once, a moment after start-up: a page
  // that listens later (started hidden, or slow to load) never hears it.
  it("is said from the tray's state, without the core's notice", async () => {
    const { stores } = await firstStartWithoutTray();
    await finishOnboarding(stores);
    expect(await screen.findByText(NO_TRAY, {}, WAIT)).toBeTruthy();
    expect(quit()).toBeTruthy();
  });

  it("follows a tray that comes and goes, while the window is neither focused nor shown again", async () => {
    const { stores, trayNow } = await firstStartWithoutTray();
    await finishOnboarding(stores);
    await screen.findByText(NO_TRAY, {}, WAIT);

    trayNow(true);
    expect(screen.queryByText(NO_TRAY)).toBeNull();
    expect(quit()).toBeNull();

    trayNow(false);
    expect(screen.getByText(NO_TRAY)).toBeTruthy();
    expect(quit()).toBeTruthy();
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
    const { stores } = setUpView();
    stores.tray.setState({ hostPresent });
    renderView(<DoneStep />);
    expect(await screen.findByText(words)).toBeTruthy();
  });
});
