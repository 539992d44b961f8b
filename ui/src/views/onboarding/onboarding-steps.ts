import type { MosslineStatus } from "../../bridge/types";

export const ONBOARDING_STEPS = ["languages", "model", "shortcut", "try", "done"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

/** The steps an import from Mossline settles, by the setting name its report lists. */
const SETTLED_BY: Partial<Record<OnboardingStep, string>> = {
  languages: "spoken_languages",
  shortcut: "shortcut.trigger",
  model: "engine_mode",
};

/** The steps to walk through: all of them, less those whose setting came over from Mossline. */
export function onboardingSteps(mossline: MosslineStatus | null): OnboardingStep[] {
  const imported = mossline?.imported ? mossline.importedSettings : [];
  return ONBOARDING_STEPS.filter((step) => {
    const setting = SETTLED_BY[step];
    return setting === undefined || !imported.includes(setting);
  });
}

/** The first step, or the one a preview asks for when it is in the list. */
export function firstStep(steps: readonly OnboardingStep[], asked: string | null): OnboardingStep {
  const chosen = steps.find((step) => step === asked);
  return chosen ?? steps[0]!;
}
