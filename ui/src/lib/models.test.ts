import { expect, it } from "vitest";
import type { UiModel } from "../bridge/types";
import { modelLanguages, modelName, recommendedModels } from "./models";

function model(id: string, fields: Partial<UiModel>): UiModel {
  return {
    id,
    name: id,
    family: "whisper",
    backend: "whisper",
    languages: ["multi"],
    sizeMb: 100,
    accuracy: 3,
    speed: 3,
    recommendedFor: [],
    license: "MIT",
    attribution: null,
    streaming: false,
    translates: false,
    isCustom: false,
    status: { kind: "notDownloaded" },
    ...fields,
  };
}

it("shows three language names and how many more", () => {
  expect(modelLanguages(model("m", { languages: ["en", "ar", "fr", "de", "es"] }), "en")).toBe(
    "English, Arabic, French +2 more",
  );
  expect(modelLanguages(model("m", { languages: ["en", "ar", "fr"] }), "en")).toBe("English, Arabic, French");
  expect(modelLanguages(model("m", { languages: ["multi"] }), "en")).toBe("99 languages");
});

it("ranks models that fit the wanted languages", () => {
  const models = [
    model("multi-fast", { accuracy: 2, speed: 5 }),
    model("english", { languages: ["en"], accuracy: 5, speed: 5 }),
    model("arabic-pick", { recommendedFor: ["ar"], accuracy: 2, speed: 2 }),
    model("multi-good", { accuracy: 4, speed: 1 }),
    model("custom-x", { isCustom: true, accuracy: 5, speed: 5 }),
  ];
  // English-only cannot serve Arabic; the recommendation bonus outranks quality.
  expect(recommendedModels(models, ["en", "ar"]).map((m) => m.id)).toEqual(["arabic-pick", "multi-fast", "multi-good"]);
  // No wanted languages: only multilingual models; equal scores keep list order.
  expect(recommendedModels(models, []).map((m) => m.id)).toEqual(["multi-fast", "multi-good", "arabic-pick"]);
  expect(recommendedModels(models, ["en"]).map((m) => m.id)).toEqual([
    "english",
    "multi-fast",
    "multi-good",
    "arabic-pick",
  ]);
});

it("names a model from the model list, or by its id", () => {
  const models = [model("whisper-base", { name: "Whisper Base" })];
  expect(modelName(models, "whisper-base")).toBe("Whisper Base");
  expect(modelName(models, "gone")).toBe("gone");
});
