import type { UiModel } from "../../bridge/types";
import { recommendedModels } from "../../lib/models";

export interface ModelChoice {
  top: UiModel | null;
  /** Up to three other fitting models, after the selected model where the list would not show it. */
  alternatives: UiModel[];
  /** The model to choose on showing the step, or null to keep the one selected. */
  choose: UiModel | null;
}

/**
 * The models offered for the spoken languages: the best fit and up to three
 * others. A selected model stays selected when it fits or when it is ready to
 * use, the user's own imported model included, which the catalogue ranking
 * never offers: showing the step again must not replace it or start a download
 * nobody asked for. Otherwise the best fit is chosen, so pressing Continue
 * always leaves a model selected and downloading.
 */
export function modelChoice(
  models: readonly UiModel[],
  spoken: readonly string[],
  modelId: string | null,
): ModelChoice {
  const fitting = recommendedModels(models, spoken);
  const top = fitting[0] ?? null;
  const others = fitting.slice(1, 4);
  const selected = models.find((model) => model.id === modelId);
  const kept = selected && (fitting.includes(selected) || selected.status.kind === "ready") ? selected : null;
  return {
    top,
    alternatives: kept && kept !== top && !others.includes(kept) ? [kept, ...others] : others,
    choose: top && !kept ? top : null,
  };
}

/** A model's download share in whole percent; a model whose size is not known yet reads 0. */
export function downloadPercent(status: UiModel["status"]): number {
  if (status.kind !== "downloading") return 0;
  return Math.round((status.downloaded / (status.total || 1)) * 100);
}
