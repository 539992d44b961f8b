import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../../bridge/transport";
import type { MosslineStatus } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { Dialog } from "../../../components/Dialog";
import { Section } from "../../../components/Section";
import { SettingRow } from "../../../components/SettingRow";
import { formatCount } from "../../../lib/format";
import { translate } from "../../../i18n/page-language";
import { useApi, useShowToast } from "../../../shell/page-context";

export function MosslineSection() {
  const { t, i18n } = useTranslation();
  const api = useApi();
  const showToast = useShowToast();
  const [status, setStatus] = useState<MosslineStatus | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [removing, setRemoving] = useState(false);

  useEffect(() => {
    let alive = true;
    api.getMosslineStatus().then(
      (answer) => alive && setStatus(answer),
      () => alive && setStatus(null),
    );
    return () => {
      alive = false;
    };
  }, [api]);

  if (!status || (!status.imported && !status.installed)) return null;

  const remove = async () => {
    setRemoving(true);
    try {
      await api.uninstallMossline();
      setStatus((s) => (s ? { ...s, installed: false, canUninstall: false } : s));
      showToast("success", translate("app.mosslineRemoved"));
    } catch (error) {
      showToast("error", translate("app.mosslineRemoveFailed"), errorText(error));
    } finally {
      setRemoving(false);
      setConfirming(false);
    }
  };

  return (
    <Section title={t("app.mossline")}>
      <ListCard>
        <SettingRow
          label={t("app.mosslineImported")}
          description={
            status.imported && status.historyImported > 0
              ? t("app.mosslineImportedHelp", {
                  count: status.historyImported,
                  n: formatCount(status.historyImported, i18n.language),
                })
              : undefined
          }
          control={
            status.canUninstall ? (
              <Button
                size="sm"
                variant="danger"
                icon={<Trash2 size={14} aria-hidden="true" />}
                onClick={() => setConfirming(true)}
              >
                {t("app.mosslineRemove")}
              </Button>
            ) : undefined
          }
        />
      </ListCard>
      <Dialog
        open={confirming}
        onClose={() => setConfirming(false)}
        title={t("app.mosslineRemoveTitle")}
        description={t("app.mosslineRemoveBody")}
        footer={
          <>
            <Button onClick={() => setConfirming(false)}>{t("common.cancel")}</Button>
            <Button
              variant="primary"
              className="bg-danger! text-white!"
              loading={removing}
              onClick={() => void remove()}
            >
              {t("app.mosslineRemove")}
            </Button>
          </>
        }
      />
    </Section>
  );
}
