import type { TFunction } from "i18next";
import type { UiModel } from "../bridge/types";
import { translate } from "../i18n/page-language";
import { languageName } from "./spoken-languages";

/** A model's name from the model list, or its id when the list does not have it. */
export function modelName(models: readonly UiModel[], id: string): string {
  return models.find((m) => m.id === id)?.name ?? id;
}

export function modelLanguages(
  model: Pick<UiModel, "languages">,
  pageLanguage: string,
  t: TFunction = translate,
): string {
  if (model.languages.includes("multi")) return t("models.multilingual");
  const names = model.languages.map((code) => languageName(code, pageLanguage));
  if (names.length <= 3) return names.join(", ");
  return `${names.slice(0, 3).join(", ")} ${t("models.more", { count: names.length - 3 })}`;
}

/**
 * The models that fit the wanted languages, best first: a model recommended for
 * any of them outranks the rest, then accuracy counts twice as much as speed.
 */
export function recommendedModels(models: readonly UiModel[], wanted: readonly string[]): UiModel[] {
  const fits = (model: UiModel) => {
    const multi = model.languages.includes("multi");
    if (wanted.length === 0) return multi;
    return wanted.every((code) => multi || model.languages.includes(code));
  };
  const score = (model: UiModel) =>
    (wanted.some((code) => model.recommendedFor.includes(code)) ? 10 : 0) + 2 * model.accuracy + model.speed;
  return models
    .filter((model) => !model.isCustom && fits(model))
    .map((model, index) => ({ model, index, score: score(model) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((entry) => entry.model);
}
