import { Check } from "lucide-react";
import { Fragment } from "react";
import { useTranslation } from "react-i18next";
import { joinClasses } from "../../lib/format";
import type { OnboardingStep } from "./onboarding-steps";

/** The numbered steps; "done" is the closing summary and has no place here. */
export function StepIndicator({ steps, current }: { steps: readonly OnboardingStep[]; current: OnboardingStep }) {
  const { t } = useTranslation();
  const items = steps.filter((step) => step !== "done");
  // On "done" every item lies behind.
  const position = current === "done" ? items.length : items.indexOf(current);
  return (
    <ol aria-label={t("onboarding.steps")} className="flex min-w-0 flex-1 items-center gap-1.5">
      {items.map((step, index) => {
        const passed = index < position;
        const here = index === position;
        return (
          <Fragment key={step}>
            {index > 0 && (
              <li
                aria-hidden="true"
                className={joinClasses("h-px w-5 shrink-0", index <= position ? "bg-accent" : "bg-line-strong")}
              />
            )}
            <li
              aria-current={here ? "step" : undefined}
              data-state={passed ? "passed" : here ? "current" : "coming"}
              className="flex shrink-0 items-center gap-1.5"
            >
              <span
                className={joinClasses(
                  "flex size-5 items-center justify-center rounded-full text-[11px] font-semibold",
                  passed && "bg-accent text-white",
                  here && "bg-fg text-bg",
                  !passed && !here && "border border-line-strong text-fg-2",
                )}
              >
                {passed ? <Check size={12} strokeWidth={3} aria-hidden="true" /> : index + 1}
              </span>
              <span
                className={joinClasses(
                  "text-[12.5px] font-medium whitespace-nowrap",
                  here ? "text-fg" : passed ? "text-fg-2" : "text-fg-3",
                )}
              >
                {t(`onboarding.step.${step}`)}
              </span>
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}
