import { PartyPopper } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ListCard } from "../../components/Card";
import { KeyCaps } from "../../components/KeyCaps";
import { SettingRow } from "../../components/SettingRow";
import { Toggle } from "../../components/Toggle";
import { formatList } from "../../lib/format";
import { currentShortcutKeys } from "../../lib/shortcut-display";
import { languageName } from "../../lib/spoken-languages";
import { useAppState, useModelState, useSaveSetting } from "../../shell/page-context";
import { useTrayHostPresent } from "../../shell/tray-status";

function SummaryRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 px-4 py-2.5 text-[13.5px]">
      <span className="text-fg-2">{label}</span>
      <span className="font-medium text-fg">{value}</span>
    </div>
  );
}

export function DoneStep() {
  const { t, i18n } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const portable = useAppState((s) => s.info?.portable ?? false);
  // Without a tray the program does not run on behind its window: say what it does.
  const trayPresent = useTrayHostPresent();
  const modelName = useModelState((s) => s.models.find((m) => m.id === settings?.modelId)?.name ?? null);
  if (!settings) return null;
  const languages =
    settings.spokenLanguages.length === 0
      ? t("languages.autoDetect")
      : formatList(
          settings.spokenLanguages.map((code) => languageName(code, i18n.language)),
          i18n.language,
        );

  return (
    <>
      <div className="mb-6 flex flex-col items-center text-center">
        <span className="mb-3 flex size-14 items-center justify-center rounded-full bg-accent-soft text-accent-text">
          <PartyPopper size={26} aria-hidden="true" />
        </span>
        <h1 className="text-[22px] font-semibold tracking-[-0.02em] text-fg">{t("onboarding.doneTitle")}</h1>
        <p className="mt-1.5 text-[14px] text-fg-2">
          {t(trayPresent === false ? "onboarding.doneBodyNoTray" : "onboarding.doneBody")}
        </p>
      </div>
      <ListCard className="mb-4">
        <SummaryRow label={t("onboarding.summaryLanguages")} value={languages} />
        <SummaryRow label={t("onboarding.summaryModel")} value={modelName ?? t("home.noModel")} />
        <SummaryRow
          label={t("onboarding.summaryShortcut")}
          value={<KeyCaps size="sm" keys={currentShortcutKeys(settings, t)} />}
        />
        <SummaryRow label={t("onboarding.summaryOutput")} value={t(`output.${settings.insertMode}`)} />
      </ListCard>
      {!portable && (
        <ListCard>
          <SettingRow
            label={t("app.startAtLogin")}
            description={t("onboarding.startAtLoginHelp")}
            htmlFor="ob-login"
            control={
              <Toggle
                id="ob-login"
                checked={settings.startAtLogin}
                onChange={(startAtLogin) => saveSetting({ startAtLogin })}
              />
            }
          />
        </ListCard>
      )}
    </>
  );
}
