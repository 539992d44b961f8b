import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { model, setUpView, renderView } from "../../view-test-support";
import { LanguageTab, translationApplies } from "./LanguageTab";

describe("translation applies", () => {
  const models = [model("turbo", { translates: true }), model("parakeet", { translates: false })];
  it.each([
    ["gemini", null, true],
    ["local", "turbo", true],
    ["local", "parakeet", false],
    ["local", "not-in-the-list", false],
    ["local", null, false],
  ] as const)("engine %s with model %s: %s", (engineMode, modelId, expected) => {
    expect(translationApplies({ engineMode, modelId }, models)).toBe(expected);
  });
});

describe("the language tab", () => {
  it("shows only the picker with the defaults", () => {
    setUpView({ settings: { spokenLanguages: [], engineMode: "local", modelId: null } });
    renderView(<LanguageTab />);
    expect(screen.getByText("Detect automatically")).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("offers the Chinese script while Chinese is chosen and keeps it stored when it goes", async () => {
    const { updateSettings } = setUpView({ settings: { spokenLanguages: [], chineseScript: "traditionalTw" } });
    renderView(<LanguageTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Cantonese/ })));
    expect(updateSettings).toHaveBeenLastCalledWith({ spokenLanguages: ["yue"] });
    expect((screen.getByRole("combobox", { name: "Chinese script" }) as HTMLSelectElement).value).toBe("traditionalTw");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove Cantonese" })));
    expect(screen.queryByRole("combobox", { name: "Chinese script" })).toBeNull();
    expect(updateSettings).not.toHaveBeenCalledWith(expect.objectContaining({ chineseScript: expect.anything() }));
  });

  it("offers translation for a model that translates", async () => {
    const { updateSettings } = setUpView({
      settings: { engineMode: "local", modelId: "turbo", translateToEnglish: false },
      models: [model("turbo", { translates: true })],
    });
    renderView(<LanguageTab />);
    await act(async () => fireEvent.click(screen.getByRole("switch", { name: "Translate to English" })));
    expect(updateSettings).toHaveBeenLastCalledWith({ translateToEnglish: true });
  });
});
