import { describe, expect, it } from "vitest";
import type { UiModel } from "../../bridge/types";
import { builtinCatalog } from "./catalog.fixture";
import { modelLists } from "./model-lists";

const names = (models: UiModel[]) => models.map((m) => m.name);

describe("the recommendation on the built-in catalog", () => {
  it.each<[string[], boolean, string[]]>([
    // Equal scores keep the catalog's order.
    [[], false, ["Whisper Large v3 Turbo", "Whisper Large v3"]],
    [["en"], false, ["Parakeet TDT 0.6B v2", "Nemotron 3.5 ASR Streaming"]],
    // Only one model is recommended for German: the section has one row.
    [["de"], false, ["Parakeet TDT 0.6B v3"]],
    [["ar"], false, ["Nemotron 3.5 ASR Streaming", "Cohere Transcribe"]],
    [["ar"], true, ["Nemotron 3.5 ASR Streaming", "Whisper Large v3 Turbo"]],
    // No model is recommended for both, so the best fitting ones are taken.
    [["en", "ar"], false, ["Nemotron 3.5 ASR Streaming", "Cohere Transcribe"]],
  ])("for %j (dedicated graphics: %s) is %j", (spoken, dedicatedGpu, recommended) => {
    expect(names(modelLists(builtinCatalog(dedicatedGpu), spoken).recommended)).toEqual(recommended);
  });

  it("lists every model once, custom ones in their own section and never recommended", () => {
    const custom: UiModel = {
      ...builtinCatalog(false)[0]!,
      id: "custom-big",
      name: "My model",
      isCustom: true,
      accuracy: 5,
      speed: 5,
    };
    const catalog = [...builtinCatalog(false), custom];
    const lists = modelLists(catalog, []);
    expect(names(lists.custom)).toEqual(["My model"]);
    const shown = [...lists.recommended, ...lists.custom, ...lists.others].map((m) => m.id);
    expect(shown.toSorted()).toEqual(catalog.map((m) => m.id).toSorted());
    expect(names(lists.others)).not.toContain("Whisper Large v3 Turbo");
  });

  it("recommends nothing when no model fits", () => {
    const englishOnly = builtinCatalog(false).filter((m) => m.languages.join() === "en");
    expect(englishOnly).toHaveLength(2);
    expect(modelLists(englishOnly, ["de"]).recommended).toEqual([]);
  });
});
