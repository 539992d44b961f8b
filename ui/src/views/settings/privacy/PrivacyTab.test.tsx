import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { changePageLanguage } from "../../../i18n/page-language";
import de from "../../../locales/de.json";
import { setUpView, toastTexts, renderView } from "../../view-test-support";
import { PrivacyTab } from "./PrivacyTab";

const limit = (name = "Keep") => screen.getByRole("combobox", { name }) as HTMLSelectElement;

describe("the privacy tab", () => {
  it("offers the history limits with the page language's digit grouping", async () => {
    const { updateSettings } = setUpView({ settings: { historyLimit: 1000 } });
    renderView(<PrivacyTab />);
    expect([...limit().options].map((o) => o.textContent)).toEqual([
      "Last 100 dictations",
      "Last 500 dictations",
      "Last 1,000 dictations",
      "Last 5,000 dictations",
      "Everything",
    ]);
    expect(limit().selectedOptions[0]!.textContent).toBe("Last 1,000 dictations");
    await act(async () => fireEvent.change(limit(), { target: { value: "0" } }));
    expect(updateSettings).toHaveBeenLastCalledWith({ historyLimit: 0 });
    expect(limit().selectedOptions[0]!.textContent).toBe("Everything");
  });

  it("groups digits as German does", async () => {
    await changePageLanguage("de");
    try {
      setUpView({ settings: { historyLimit: 5000 } });
      renderView(<PrivacyTab />);
      expect(limit(de.privacy.limit).selectedOptions[0]!.textContent).toContain("5.000");
    } finally {
      await changePageLanguage("en");
    }
  });

  it("shows a stored limit that is not one of the choices as itself", () => {
    setUpView({ settings: { historyLimit: 250 } });
    renderView(<PrivacyTab />);
    expect(limit().selectedOptions[0]!.textContent).toBe("Last 250 dictations");
  });

  it("clears the history only after confirming, and keeps the question open when it fails", async () => {
    const clearHistory = vi.fn().mockRejectedValueOnce("database is locked").mockResolvedValueOnce(undefined);
    setUpView({ api: { clearHistory } });
    renderView(<PrivacyTab />);
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    const dialog = within(screen.getByRole("dialog", { name: "Clear all history?" }));
    expect(clearHistory).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Clear history" })));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(toastTexts()).toEqual([]);
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Clear history" })));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toastTexts()).toEqual([{ kind: "success", title: "History cleared" }]);
  });
});
