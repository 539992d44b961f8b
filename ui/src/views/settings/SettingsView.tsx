import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { PageHeader } from "../../components/PageHeader";
import { Tabs } from "../../components/Tabs";
import type { SettingsTab } from "../../stores/app-store";
import { AboutView } from "./about/AboutView";
import { AppTab } from "./app/AppTab";
import { CleanupTab } from "./cleanup/CleanupTab";
import { CloudTab } from "./cloud/CloudTab";
import { DebugTab } from "./debug/DebugTab";
import { LanguageTab } from "./language/LanguageTab";
import { OutputTab } from "./output/OutputTab";
import { PrivacyTab } from "./privacy/PrivacyTab";
import { shownTab, visibleTabs } from "./settings-tabs";
import { ShortcutTab } from "./shortcut/ShortcutTab";
import { SoundTab } from "./sound/SoundTab";
import { useAppState } from "../../shell/page-context";

const PANELS: Record<SettingsTab, ComponentType> = {
  shortcut: ShortcutTab,
  sound: SoundTab,
  language: LanguageTab,
  output: OutputTab,
  cleanup: CleanupTab,
  cloud: CloudTab,
  app: AppTab,
  privacy: PrivacyTab,
  about: AboutView,
  debug: DebugTab,
};

export function SettingsView() {
  const { t } = useTranslation();
  const remembered = useAppState((s) => s.settingsTab);
  const debugMode = useAppState((s) => s.settings?.debugMode ?? false);
  const go = useAppState((s) => s.go);
  const tab = shownTab(remembered, debugMode);
  const Panel = PANELS[tab];
  return (
    <>
      <PageHeader title={t("settings.title")} />
      {/* Opaque: WebKitGTK draws no backdrop blur, and rows must not show through the tab labels. */}
      <div data-testid="settings-tab-bar" className="sticky top-0 z-10 -mx-6 bg-bg px-6 pt-1 pb-5">
        <Tabs
          value={tab}
          onChange={(next) => go("settings", next)}
          items={visibleTabs(debugMode).map((value) => ({ value, label: t(`settings.tabs.${value}`) }))}
          label={t("settings.title")}
          idPrefix="settings"
        />
      </div>
      {/* A new panel per tab: each tab's own state ends when the user leaves it. */}
      <div
        key={tab}
        role="tabpanel"
        id="settings-panel"
        aria-labelledby={`settings-${tab}`}
        className="animate-fade-in"
      >
        <Panel />
      </div>
    </>
  );
}
