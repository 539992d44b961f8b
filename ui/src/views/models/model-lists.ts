import type { UiModel } from "../../bridge/types";
import { recommendedModels } from "../../lib/models";

export const RECOMMENDED_COUNT = 2;

export interface ModelLists {
  recommended: UiModel[];
  custom: UiModel[];
  /** Every other catalog model, in the list's order. */
  others: UiModel[];
}

/**
 * The sections of the models view. The recommendation prefers the models that
 * the core recommends for a spoken language; without any (always so when no
 * language is chosen) it takes the best fitting models. A model is listed once.
 */
export function modelLists(models: readonly UiModel[], spoken: readonly string[]): ModelLists {
  const fitting = recommendedModels(models, spoken);
  const forLanguages = fitting.filter((m) => spoken.some((code) => m.recommendedFor.includes(code)));
  const recommended = (forLanguages.length > 0 ? forLanguages : fitting).slice(0, RECOMMENDED_COUNT);
  const shown = new Set(recommended.map((m) => m.id));
  return {
    recommended,
    custom: models.filter((m) => m.isCustom),
    others: models.filter((m) => !m.isCustom && !shown.has(m.id)),
  };
}
