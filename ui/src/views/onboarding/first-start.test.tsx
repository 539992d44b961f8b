import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { createMockApi } from "../../bridge/mock/mock-api";
import { App } from "../../shell/App";
import { createPageStores, PageProvider } from "../../shell/page-context";

// The in-page core's download takes minutes at this speed, so it is still running at the end;
// the waits are long only because a loaded machine may be slow to draw.
const WAIT = { timeout: 20_000 };

// The whole first start against the in-page core: the defaults accepted step by
// step end in the main window with a model downloading and no release notes shown.
it("takes a first start through the onboarding into the main window", async () => {
  const api = createMockApi({ empty: true, onboarding: true, keyTarget: new EventTarget(), speed: 0.05 });
  await api.updateSettings({ spokenLanguages: [], lastSeenVersion: null });
  const downloadModel = vi.spyOn(api, "downloadModel");
  const stores = createPageStores(api);
  await stores.app.getState().load();
  render(
    <PageProvider api={api} stores={stores}>
      <App />
    </PageProvider>,
  );

  await screen.findByText("Welcome to Tobrin", {}, WAIT);
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Continue" })));
  await waitFor(() => expect(downloadModel).toHaveBeenCalledWith("whisper-large-v3-turbo"), WAIT);
  await screen.findByRole("progressbar", { name: "Downloading Whisper Large v3 Turbo" }, WAIT);
  for (const name of ["Continue", "Continue", "Skip"]) {
    await act(async () => fireEvent.click(screen.getByRole("button", { name })));
  }
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start using Tobrin" })));

  await screen.findByRole("navigation", { name: "Main" }, WAIT);
  const stored = await api.getSettings();
  expect(stored).toMatchObject({
    onboardingDone: true,
    lastSeenVersion: "0.1.0",
    modelId: "whisper-large-v3-turbo",
    engineMode: "local",
  });
  expect(screen.queryByRole("dialog")).toBeNull();
  // The download goes on behind the main window.
  expect(stores.models.getState().models.find((m) => m.id === "whisper-large-v3-turbo")?.status.kind).toBe(
    "downloading",
  );
  await api.cancelDownload("whisper-large-v3-turbo");
});
