import { ArrowLeft, ArrowRight } from "lucide-react";
import { useEffect, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { queryParam } from "../../bridge/api";
import { Button } from "../../components/Button";
import { Logo } from "../../components/Logo";
import { DoneStep } from "./DoneStep";
import { DownloadIndicator } from "./DownloadIndicator";
import { LanguagesStep } from "./LanguagesStep";
import { ModelStep } from "./ModelStep";
import { firstStep, onboardingSteps, type OnboardingStep } from "./onboarding-steps";
import { ShortcutStep } from "./ShortcutStep";
import { StepIndicator } from "./StepIndicator";
import { TryStep } from "./TryStep";
import { useApi, useSaveSetting } from "../../shell/page-context";

const STEP_VIEWS: Record<OnboardingStep, ComponentType> = {
  languages: LanguagesStep,
  model: ModelStep,
  shortcut: ShortcutStep,
  try: TryStep,
  done: DoneStep,
};

/** The first-run set-up, in place of the main layout until it is finished. */
export function Onboarding() {
  const { t } = useTranslation();
  const api = useApi();
  const saveSetting = useSaveSetting();
  const [steps, setSteps] = useState<OnboardingStep[] | null>(null);
  const [step, setStep] = useState<OnboardingStep>("languages");

  useEffect(() => {
    let alive = true;
    const start = (list: OnboardingStep[]) => {
      if (!alive) return;
      setSteps(list);
      setStep(firstStep(list, queryParam("step")));
    };
    api.getMosslineStatus().then(
      (status) => start(onboardingSteps(status)),
      () => start(onboardingSteps(null)),
    );
    return () => {
      alive = false;
    };
  }, [api]);

  // Nothing is drawn until it is known which steps the import settled.
  if (steps === null) return <main className="h-full bg-bg" />;

  const index = steps.indexOf(step);
  const last = index === steps.length - 1;
  const next = () => {
    if (last) saveSetting({ onboardingDone: true });
    else setStep(steps[index + 1]!);
  };
  const View = STEP_VIEWS[step];

  return (
    <div className="h-full overflow-auto">
      <main className="flex h-full min-h-[600px] min-w-[720px] flex-col bg-bg">
        <header className="flex h-16 shrink-0 items-center gap-4 border-b border-line bg-surface px-6">
          <Logo size={28} />
          <StepIndicator steps={steps} current={step} />
          <DownloadIndicator />
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {/* A new element per step: the step starts fresh. */}
          <div key={step} className="animate-fade-in mx-auto max-w-[580px] px-6 py-7">
            <View />
          </div>
        </div>
        <footer className="flex h-[60px] shrink-0 items-center justify-between border-t border-line bg-surface px-6">
          <div>
            {index > 0 && (
              <Button
                variant="ghost"
                icon={<ArrowLeft size={15} aria-hidden="true" className="dir-icon" />}
                onClick={() => setStep(steps[index - 1]!)}
              >
                {t("common.back")}
              </Button>
            )}
          </div>
          <div className="flex items-center gap-3">
            {step === "try" && (
              <Button variant="ghost" onClick={next}>
                {t("onboarding.skip")}
              </Button>
            )}
            <Button variant="primary" size="lg" onClick={next}>
              {last ? t("onboarding.finish") : t("common.continue")}
              {!last && <ArrowRight size={15} aria-hidden="true" className="dir-icon" />}
            </Button>
          </div>
        </footer>
      </main>
    </div>
  );
}
