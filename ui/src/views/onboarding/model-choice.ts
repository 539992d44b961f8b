import type { UiModel } from "../../bridge/types";
import { recommendedModels } from "../../lib/models";

export interface ModelChoice {
  top: UiModel | null;
  alternatives: UiModel[];
  /** The model to choose on showing the step, or null to keep the one selected. */
  choose: UiModel | null;
}

/**
 * The models offered for the spoken languages: the best fit and up to three
 * others. A selected model that fits is kept, even when it is not the best;
 * otherwise the best fit is chosen, so pressing Continue always leaves a model
 * selected and downloading.
 */
export function modelChoice(models: readonly UiModel[], spoken: readonly string[], modelId: string | null): ModelChoice {
  const fitting = recommendedModels(models, spoken);
  const top = fitting[0] ?? null;
  const keep = fitting.some((model) => model.id === modelId);
  return { top, alternatives: fitting.slice(1, 4), choose: top && !keep ? top : null };
}

/** A model's download share in whole percent; a model whose size is not known yet reads 0. */
export function downloadPercent(status: UiModel["status"]): number {
  if (status.kind !== "downloading") return 0;
  return Math.round((status.downloaded / (status.total || 1)) * 100);
}
