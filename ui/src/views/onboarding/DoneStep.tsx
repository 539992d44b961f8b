import { PartyPopper } from "lucide-react";
import type { ReactNode } from "react";
import type { TFunction } from "i18next";
import type { UiModel } from "../../bridge/types";
import { useTranslation } from "react-i18next";
import { ListCard } from "../../components/Card";
import { KeyCaps } from "../../components/KeyCaps";
import { SettingRow } from "../../components/SettingRow";
import { Toggle } from "../../components/Toggle";
import { formatList, joinClasses } from "../../lib/format";
import { currentShortcutKeys } from "../../lib/shortcut-display";
import { languageName } from "../../lib/spoken-languages";
import { downloadPercent } from "./model-choice";
import { useAppState, useModelState, useSaveSetting } from "../../shell/page-context";
import { useTrayHostPresent } from "../../shell/tray-status";

function SummaryRow({ label, value, missing = false }: { label: string; value: ReactNode; missing?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-4 px-4 py-2.5 text-[13.5px]">
      <span className="text-fg-2">{label}</span>
      <span className={joinClasses("font-medium", missing ? "text-danger" : "text-fg")}>{value}</span>
    </div>
  );
}

interface ModelSummary {
  value: string;
  /** What to do before the first dictation; none when the model is ready. */
  hint: string | null;
  missing: boolean;
}

/**
 * The summary's model line. A model chosen but not on disk yet (offline, or the
 * download still running) is said to be so, with what to do: the first dictation
 * would fail otherwise, right after a page that looked finished.
 */
export function modelSummary(model: UiModel | null, t: TFunction): ModelSummary {
  if (!model) return { value: t("home.noModel"), hint: null, missing: false };
  switch (model.status.kind) {
    case "ready":
      return { value: model.name, hint: null, missing: false };
    case "downloading":
      return {
        value: `${model.name} · ${t("onboarding.downloading", { pct: downloadPercent(model.status) })}`,
        hint: t("onboarding.tryWaiting"),
        missing: false,
      };
    default:
      return {
        value: `${model.name} · ${t(model.status.kind === "corrupt" ? "models.damaged" : "models.notDownloaded")}`,
        hint: t("home.downloadInModels"),
        missing: true,
      };
  }
}

export function DoneStep() {
  const { t, i18n } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const portable = useAppState((s) => s.info?.portable ?? false);
  // Without a tray the program does not run on behind its window: say what it does.
  const trayPresent = useTrayHostPresent();
  const model = useModelState((s) => s.models.find((m) => m.id === settings?.modelId) ?? null);
  if (!settings) return null;
  // Gemini needs no local model on disk.
  const modelLine =
    settings.engineMode === "gemini"
      ? { value: model?.name ?? t("home.noModel"), hint: null, missing: false }
      : modelSummary(model, t);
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
        <h1 className="text-[22px] font-semibold tracking-[-0.02em] text-fg">
          {/* "All set" above a model that is not there would say the opposite of the line below it. */}
          {t(modelLine.missing ? "onboarding.doneTitleMissing" : "onboarding.doneTitle")}
        </h1>
        <p className="mt-1.5 text-[14px] text-fg-2">
          {t(trayPresent === false ? "onboarding.doneBodyNoTray" : "onboarding.doneBody")}
        </p>
      </div>
      <ListCard className={modelLine.hint ? "mb-2" : "mb-4"}>
        <SummaryRow label={t("onboarding.summaryLanguages")} value={languages} />
        <SummaryRow label={t("onboarding.summaryModel")} value={modelLine.value} missing={modelLine.missing} />
        <SummaryRow
          label={t("onboarding.summaryShortcut")}
          value={<KeyCaps size="sm" keys={currentShortcutKeys(settings, t)} />}
        />
        <SummaryRow label={t("onboarding.summaryOutput")} value={t(`output.${settings.insertMode}`)} />
      </ListCard>
      {modelLine.hint && (
        <p
          role="status"
          className={joinClasses("mb-4 px-1 text-[12.5px]", modelLine.missing ? "text-danger" : "text-fg-2")}
        >
          {modelLine.hint}
        </p>
      )}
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
