import { Monitor, Moon, RefreshCw, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { ThemeSetting } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { Section } from "../../../components/Section";
import { SegmentedControl } from "../../../components/SegmentedControl";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { Toggle } from "../../../components/Toggle";
import { PAGE_LANGUAGES } from "../../../i18n/languages";
import { MosslineSection } from "./MosslineSection";
import { useUpdateCheck } from "./use-update-check";
import { useAppState, useSaveSetting } from "../../../shell/page-context";

type SwitchKey = "startAtLogin" | "startHidden" | "showTrayIcon" | "checkUpdates";

function SwitchRow({ id, label, description }: { id: SwitchKey; label: string; description?: string }) {
  const saveSetting = useSaveSetting();
  const checked = useAppState((s) => s.settings?.[id] ?? false);
  return (
    <SettingRow
      label={label}
      description={description}
      htmlFor={id}
      control={<Toggle id={id} checked={checked} onChange={(value) => saveSetting({ [id]: value })} />}
    />
  );
}

export function AppTab() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const portable = useAppState((s) => s.info?.portable ?? false);
  const updates = useAppState((s) => s.info?.updates ?? false);
  const { checking, check } = useUpdateCheck();
  if (!settings) return null;

  return (
    <>
      <Section title={t("app.appearance")}>
        <ListCard>
          <SettingRow
            label={t("app.uiLanguage")}
            control={
              <Select
                aria-label={t("app.uiLanguage")}
                value={settings.uiLanguage}
                options={[
                  { value: "system", label: t("app.systemLanguage") },
                  ...PAGE_LANGUAGES.map((l) => ({ value: l.code, label: l.nativeName })),
                ]}
                onChange={(uiLanguage) => saveSetting({ uiLanguage })}
              />
            }
          />
          <SettingRow
            label={t("app.theme")}
            control={
              <SegmentedControl<ThemeSetting>
                label={t("app.theme")}
                value={settings.theme}
                options={[
                  { value: "system", label: t("app.themeSystem"), icon: <Monitor size={13} aria-hidden="true" /> },
                  { value: "light", label: t("app.themeLight"), icon: <Sun size={13} aria-hidden="true" /> },
                  { value: "dark", label: t("app.themeDark"), icon: <Moon size={13} aria-hidden="true" /> },
                ]}
                onChange={(theme) => saveSetting({ theme })}
              />
            }
          />
        </ListCard>
      </Section>

      <Section title={t("app.startup")}>
        <ListCard>
          {!portable && <SwitchRow id="startAtLogin" label={t("app.startAtLogin")} />}
          <SwitchRow id="startHidden" label={t("app.startHidden")} description={t("app.startHiddenHelp")} />
          <SwitchRow id="showTrayIcon" label={t("app.tray")} description={t("app.trayHelp")} />
        </ListCard>
      </Section>

      <Section title={t("app.updates")}>
        {/* A build without an update server and key could only ever fail to check. */}
        {!updates ? (
          <p className="px-1 text-[13px] text-fg-2">{t("app.updatesUnavailable")}</p>
        ) : (
          <ListCard>
            <SwitchRow
              id="checkUpdates"
              label={t("app.autoUpdates")}
              description={portable ? t("app.portableUpdate") : t("app.autoUpdatesHelp")}
            />
            <SettingRow
              label={t("app.checkNow")}
              control={
                <Button
                  size="sm"
                  loading={checking}
                  icon={<RefreshCw size={14} aria-hidden="true" />}
                  onClick={() => void check()}
                >
                  {t("app.check")}
                </Button>
              }
            />
          </ListCard>
        )}
      </Section>

      <MosslineSection />
    </>
  );
}
