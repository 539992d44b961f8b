import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderView, setUpView } from "../views/view-test-support";
import { SideBar } from "./SideBar";

const quitButton = () => screen.queryByRole("button", { name: "Quit" });

// The side bar as the main window shows it, its tray store followed as the page's
// subscriptions follow it.
function showSideBar(getTrayStatus: () => Promise<{ hostPresent: boolean }>) {
  const quitApp = vi.fn(async () => {});
  const view = setUpView({ api: { getTrayStatus, quitApp } });
  view.stores.tray.getState().follow();
  renderView(<SideBar />);
  return { quitApp, tray: (hostPresent: boolean) => act(() => view.emit("tray-status-changed", { hostPresent })) };
}

describe("the side bar's Quit", () => {
  it("is there only while no tray shows the program's menu, and quits the program", async () => {
    const { quitApp, tray } = showSideBar(async () => ({ hostPresent: true }));
    await act(async () => {});
    expect(quitButton()).toBeNull();

    // The panel went away: said at once, whether the window is focused or not.
    tray(false);
    const quit = quitButton()!;
    expect(quit.title).toBe("Quit Tobrin");
    fireEvent.click(quit);
    expect(quitApp).toHaveBeenCalledTimes(1);

    tray(true);
    expect(quitButton()).toBeNull();
  });

  it("stays away when the core cannot say", async () => {
    showSideBar(() => Promise.reject("no core"));
    await act(async () => {});
    expect(quitButton()).toBeNull();
  });
});
