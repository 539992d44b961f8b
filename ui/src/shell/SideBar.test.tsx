import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderView, setUpView } from "../views/view-test-support";
import { SideBar } from "./SideBar";

const quitButton = () => screen.queryByRole("button", { name: "Quit" });

function showSideBar(hostPresent: () => boolean) {
  const quitApp = vi.fn(async () => {});
  const getTrayStatus = vi.fn(async () => ({ hostPresent: hostPresent() }));
  setUpView({ api: { getTrayStatus, quitApp } });
  renderView(<SideBar />);
  return { quitApp, getTrayStatus };
}

describe("the side bar's Quit", () => {
  it("is there only while no tray shows the program's menu, and quits the program", async () => {
    let host = true;
    const { quitApp, getTrayStatus } = showSideBar(() => host);
    await act(async () => {});
    expect(getTrayStatus).toHaveBeenCalled();
    expect(quitButton()).toBeNull();

    // The panel went away: the window asks again when it comes back.
    host = false;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    const quit = quitButton()!;
    expect(quit.title).toBe("Quit Tobrin");
    fireEvent.click(quit);
    expect(quitApp).toHaveBeenCalledTimes(1);

    host = true;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(quitButton()).toBeNull();
  });

  it("stays away when the core cannot say", async () => {
    setUpView({ api: { getTrayStatus: () => Promise.reject("no core") } });
    renderView(<SideBar />);
    await act(async () => {});
    expect(quitButton()).toBeNull();
  });
});
