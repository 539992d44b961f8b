import { useTranslation } from "react-i18next";
import type { CatalogKey } from "../../../i18n/catalog-keys";
import type { ChineseScript, UiModel, UiSettings } from "../../../bridge/types";
import { Card, ListCard } from "../../../components/Card";
import { Section } from "../../../components/Section";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { Toggle } from "../../../components/Toggle";
import { LanguagePicker } from "../LanguagePicker";
import { useAppState, useModelState, useSaveSetting } from "../../../shell/page-context";

const SCRIPTS: { value: ChineseScript; key: CatalogKey }[] = [
  { value: "none", key: "language.scriptNone" },
  { value: "simplified", key: "language.scriptSimplified" },
  { value: "traditional", key: "language.scriptTraditional" },
  { value: "traditionalTw", key: "language.scriptTw" },
  { value: "traditionalHk", key: "language.scriptHk" },
];

/** Translation is offered for Gemini, and for a local model that can translate. */
export function translationApplies(
  settings: Pick<UiSettings, "engineMode" | "modelId">,
  models: readonly Pick<UiModel, "id" | "translates">[],
): boolean {
  if (settings.engineMode === "gemini") return true;
  return models.some((model) => model.id === settings.modelId && model.translates);
}

export function chineseScriptApplies(spokenLanguages: readonly string[]): boolean {
  return spokenLanguages.includes("zh") || spokenLanguages.includes("yue");
}

export function LanguageTab() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const models = useModelState((s) => s.models);
  if (!settings) return null;
  const translate = translationApplies(settings, models);
  const script = chineseScriptApplies(settings.spokenLanguages);

  return (
    <>
      <Section title={t("language.spoken")} description={t("language.spokenHelp")}>
        <Card className="p-4">
          <LanguagePicker
            value={settings.spokenLanguages}
            onChange={(spokenLanguages) => saveSetting({ spokenLanguages })}
          />
        </Card>
      </Section>
      {(translate || script) && (
        <Section>
          <ListCard>
            {translate && (
              <SettingRow
                label={t("language.translate")}
                description={t("language.translateHelp")}
                htmlFor="translate"
                control={
                  <Toggle
                    id="translate"
                    checked={settings.translateToEnglish}
                    onChange={(translateToEnglish) => saveSetting({ translateToEnglish })}
                  />
                }
              />
            )}
            {script && (
              <SettingRow
                label={t("language.chineseScript")}
                description={t("language.chineseScriptHelp")}
                control={
                  <Select
                    aria-label={t("language.chineseScript")}
                    value={settings.chineseScript}
                    options={SCRIPTS.map((s) => ({ value: s.value, label: t(s.key) }))}
                    onChange={(chineseScript) => saveSetting({ chineseScript: chineseScript as ChineseScript })}
                  />
                }
              />
            )}
          </ListCard>
        </Section>
      )}
    </>
  );
}
