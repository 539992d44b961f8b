import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fake-api";
import { setUpView, toastTexts, renderView } from "../views/view-test-support";
import { MosslineRemovalQuestion } from "./MosslineRemovalQuestion";

const UNINSTALLER = "/home/you/.local/lib/Mossline/mossline-uninstall";

function ask(confirmMosslineRemoval: (confirmed: boolean) => Promise<void> = async () => {}) {
  const confirm = vi.fn(confirmMosslineRemoval);
  const fake = setUpView({ api: { confirmMosslineRemoval: confirm } });
  renderView(<MosslineRemovalQuestion />);
  const request = () => act(() => fake.emit("mossline-removal-requested", { uninstaller: UNINSTALLER }));
  return { confirm, request };
}

const question = () => screen.queryByRole("dialog", { name: "Everything came over from Mossline" });

describe("the question whether Mossline may be removed", () => {
  it("is asked only when the core asks, and names the program that would run", async () => {
    const { confirm, request } = ask();
    expect(question()).toBeNull();
    await request();
    const dialog = question()!;
    expect(dialog.textContent).toContain("Remove Mossline from this computer?");
    expect(within(dialog).getByText(UNINSTALLER)).toBeTruthy();
    expect(confirm).not.toHaveBeenCalled();
  });

  it.each([
    ["Remove Mossline", true],
    ["Keep Mossline", false],
  ])("%s answers %s once and closes, leaving the announcement to the core", async (button, confirmed) => {
    const answer = deferred<void>();
    const { confirm, request } = ask(() => answer.promise);
    await request();
    fireEvent.click(within(question()!).getByRole("button", { name: button }));
    expect(confirm.mock.calls).toEqual([[confirmed]]);
    // No second answer while the first one runs (the uninstaller may take a while).
    for (const other of within(question()!)
      .getAllByRole("button")
      .filter((b) => b.textContent?.includes("Mossline")))
      expect((other as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(question()!).getByRole("button", { name: "Keep Mossline" }));
    expect(confirm).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve());
    expect(question()).toBeNull();
    expect(toastTexts()).toEqual([]);
  });

  it("tells a removal that failed with the core's text", async () => {
    const { request } = ask(() => Promise.reject("the Mossline uninstaller failed (exit code: 1)"));
    await request();
    await act(async () => fireEvent.click(within(question()!).getByRole("button", { name: "Remove Mossline" })));
    expect(question()).toBeNull();
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not remove Mossline", detail: "the Mossline uninstaller failed (exit code: 1)" },
    ]);
  });

  it("answers nothing when closed, so the core's next request asks again", async () => {
    const { confirm, request } = ask();
    await request();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(question()).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
    await request();
    expect(question()).not.toBeNull();
  });
});
