import { useTranslation } from "react-i18next";
import { ListCard } from "../../../components/Card";
import { Section } from "../../../components/Section";
import { SettingRow } from "../../../components/SettingRow";
import { Toggle } from "../../../components/Toggle";
import { ApiKeyField } from "./ApiKeyField";
import { CloudModelPicker } from "./CloudModelPicker";
import { GEMINI_KEY_URL } from "./providers";
import { useApi, useAppState, useSaveSetting } from "../../../shell/page-context";

export function CloudTab() {
  const { t } = useTranslation();
  const api = useApi();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const update = useAppState((s) => s.update);
  if (!settings) return null;
  return (
    <>
      <Section description={t("cloud.help")}>
        <ListCard>
          <SettingRow
            label={t("cloud.use")}
            description={t("cloud.useHelp")}
            htmlFor="cloud"
            control={
              <Toggle
                id="cloud"
                checked={settings.engineMode === "gemini"}
                onChange={(on) => saveSetting({ engineMode: on ? "gemini" : "local" })}
              />
            }
          />
          <div className="px-4 py-3">
            <ApiKeyField provider="gemini" label={t("cloud.key")} />
            <button
              type="button"
              onClick={() => void api.openUrl(GEMINI_KEY_URL).catch(() => {})}
              className="mt-1 text-[12.5px] font-medium text-accent-text hover:underline"
            >
              {t("cloud.getKey")}
            </button>
          </div>
          <SettingRow
            label={t("cloud.model")}
            control={
              <CloudModelPicker
                provider="gemini"
                value={settings.geminiModel}
                label={t("cloud.model")}
                onChange={(geminiModel) => update({ geminiModel })}
              />
            }
          />
        </ListCard>
      </Section>
      <p className="px-1 text-[12.5px] text-fg-2">{t("cloud.privacy")}</p>
    </>
  );
}
