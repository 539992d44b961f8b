import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../bridge/transport";
import type { MosslineRemovalRequest } from "../bridge/types";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { translate } from "../i18n/page-language";
import { useApi, useShowToast } from "./page-context";

type Answer = "keep" | "remove";

/**
 * Asks whether Mossline may be removed once it has handed over to Tobrin. Nothing is
 * removed without a yes here. Closing the dialog answers nothing: the core asks again
 * the next time the page loads. A removal that worked is announced by the core's own
 * notice; one that failed is told here.
 */
export function MosslineRemovalQuestion() {
  const { t } = useTranslation();
  const api = useApi();
  const showToast = useShowToast();
  const [request, setRequest] = useState<MosslineRemovalRequest | null>(null);
  const [answering, setAnswering] = useState<Answer | null>(null);

  useEffect(() => api.onMosslineRemovalRequested((next) => setRequest(next)), [api]);

  const answer = async (choice: Answer) => {
    setAnswering(choice);
    try {
      await api.confirmMosslineRemoval(choice === "remove");
    } catch (error) {
      // Keeping it cannot go wrong in a way the user could act on.
      if (choice === "remove") showToast("error", translate("app.mosslineRemoveFailed"), errorText(error));
    } finally {
      setAnswering(null);
      setRequest(null);
    }
  };

  return (
    <Dialog
      open={request !== null}
      onClose={() => {
        if (answering === null) setRequest(null);
      }}
      title={t("app.mosslineHandOverTitle")}
      description={t("app.mosslineHandOverBody")}
      footer={
        <>
          <Button disabled={answering !== null} loading={answering === "keep"} onClick={() => void answer("keep")}>
            {t("app.mosslineKeep")}
          </Button>
          <Button
            variant="primary"
            className="bg-danger! text-white!"
            disabled={answering !== null}
            loading={answering === "remove"}
            onClick={() => void answer("remove")}
          >
            {t("app.mosslineRemove")}
          </Button>
        </>
      }
    >
      <p className="text-[12px] text-fg-2">{t("app.mosslineUninstaller")}</p>
      <p data-selectable className="mt-1 font-mono text-[12px] break-all text-fg">
        {request?.uninstaller}
      </p>
    </Dialog>
  );
}
