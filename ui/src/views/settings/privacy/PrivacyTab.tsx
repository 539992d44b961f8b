import { FolderOpen, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { Dialog } from "../../../components/Dialog";
import { Section } from "../../../components/Section";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { Toggle } from "../../../components/Toggle";
import { formatCount } from "../../../lib/format";
import { translate } from "../../../i18n/page-language";
import { HistoryProgress } from "../../history/HistoryProgress";
import { withStoredOption } from "../select-options";
import { useApi, useAppState, useSaveSetting, useShowToast } from "../../../shell/page-context";

/** How many dictations the history may keep; 0 keeps them all. */
export const HISTORY_LIMIT_CHOICES = [100, 500, 1000, 5000, 0] as const;

export function PrivacyTab() {
  const { t, i18n } = useTranslation();
  const api = useApi();
  const showToast = useShowToast();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const [confirmingClear, setConfirmingClear] = useState(false);
  if (!settings) return null;

  const limitLabel = (limit: number) =>
    limit === 0 ? t("privacy.keepAll") : t("privacy.entries", { count: limit, n: formatCount(limit, i18n.language) });
  const limitValue = String(settings.historyLimit);
  const limitOptions = withStoredOption(
    HISTORY_LIMIT_CHOICES.map((limit) => ({ value: String(limit), label: limitLabel(limit) })),
    limitValue,
    limitLabel(settings.historyLimit),
  );

  const clear = async () => {
    try {
      await api.clearHistory();
    } catch {
      // The confirmation stays open; the history is as it was.
      return;
    }
    setConfirmingClear(false);
    showToast("success", translate("privacy.cleared"));
  };

  return (
    <>
      <Section title={t("privacy.history")} description={t("privacy.localOnly")}>
        <ListCard>
          <SettingRow
            label={t("privacy.limit")}
            description={t("privacy.limitHelp")}
            control={
              <Select
                aria-label={t("privacy.limit")}
                value={limitValue}
                options={limitOptions}
                onChange={(value) => saveSetting({ historyLimit: Number(value) })}
              />
            }
          />
          <SettingRow
            label={t("privacy.keepAudio")}
            description={t("privacy.keepAudioHelp")}
            htmlFor="keepAudio"
            control={
              <Toggle
                id="keepAudio"
                checked={settings.keepAudio}
                onChange={(keepAudio) => saveSetting({ keepAudio })}
              />
            }
          />
        </ListCard>
      </Section>

      <Section title={t("privacy.data")}>
        <ListCard>
          <SettingRow
            label={t("privacy.folder")}
            description={t("privacy.folderHelp")}
            control={
              <Button
                size="sm"
                icon={<FolderOpen size={14} aria-hidden="true" />}
                onClick={() => void api.openDataFolder().catch(() => {})}
              >
                {t("privacy.open")}
              </Button>
            }
          />
          <SettingRow
            label={t("privacy.clear")}
            description={t("privacy.clearHelp")}
            control={
              <Button
                size="sm"
                variant="danger"
                icon={<Trash2 size={14} aria-hidden="true" />}
                onClick={() => setConfirmingClear(true)}
              >
                {t("privacy.clearButton")}
              </Button>
            }
          />
        </ListCard>
      </Section>

      <Dialog
        open={confirmingClear}
        onClose={() => setConfirmingClear(false)}
        title={t("privacy.clearTitle")}
        description={t("privacy.clearBody")}
        footer={
          <>
            <Button onClick={() => setConfirmingClear(false)}>{t("common.cancel")}</Button>
            <Button variant="primary" className="bg-danger! text-white!" onClick={() => void clear()}>
              {t("privacy.clearButton")}
            </Button>
          </>
        }
      >
        <HistoryProgress />
      </Dialog>
    </>
  );
}
