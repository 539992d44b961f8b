import { useEffect, useState, type ComponentType } from "react";
import { changePageLanguage, pageLanguage } from "../i18n/page-language";
import { followTheme } from "../theme/theme";
import { MainLayout } from "./MainLayout";
import { MosslineRemovalQuestion } from "./MosslineRemovalQuestion";
import { useDebugShortcut, usePageSubscriptions } from "./page-subscriptions";
import { ToastViewport } from "./ToastViewport";
import { Onboarding } from "../views/onboarding/Onboarding";
import { WhatsNewCheck } from "../views/whats-new/WhatsNewCheck";
import { useAppState } from "./page-context";

/** The onboarding and the what's-new check, filled in as they are built. */
export const SHELL_VIEWS: { onboarding?: ComponentType; whatsNew?: ComponentType } = {
  onboarding: Onboarding,
  whatsNew: WhatsNewCheck,
};

export function App() {
  const theme = useAppState((s) => s.settings?.theme ?? "system");
  const uiLanguage = useAppState((s) => s.settings?.uiLanguage ?? "system");
  const onboardingDone = useAppState((s) => s.settings?.onboardingDone ?? true);
  const [language, setLanguage] = useState(pageLanguage);

  useEffect(() => followTheme(theme), [theme]);
  useEffect(() => {
    let current = true;
    void changePageLanguage(uiLanguage).then((code) => {
      if (current) setLanguage(code);
    });
    return () => {
      current = false;
    };
  }, [uiLanguage]);
  usePageSubscriptions(language);
  useDebugShortcut();

  const Onboarding = SHELL_VIEWS.onboarding;
  const WhatsNew = SHELL_VIEWS.whatsNew;
  return (
    <>
      {onboardingDone ? <MainLayout /> : Onboarding ? <Onboarding /> : <main className="h-full" />}
      {WhatsNew && <WhatsNew />}
      {/* Over whatever the window shows: the hand-over may come before the onboarding is done. */}
      <MosslineRemovalQuestion />
      <ToastViewport />
    </>
  );
}
