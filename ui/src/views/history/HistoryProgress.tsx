import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PageApi } from "../../bridge/page-api";
import type { HistoryProgressPayload } from "../../bridge/types";
import { Card } from "../../components/Card";
import { ProgressBar } from "../../components/ProgressBar";
import { formatCount } from "../../lib/format";
import { useApi } from "../../shell/page-context";

/**
 * The running clear or import of the history, from the core's batch reports. The
 * last batch ends it; so does "history-changed", which follows either change also
 * when a failure stopped it half way and its last report never came.
 */
export function useHistoryProgress(api: PageApi): HistoryProgressPayload | null {
  const [progress, setProgress] = useState<HistoryProgressPayload | null>(null);
  useEffect(() => {
    const offProgress = api.onHistoryProgress((report) => setProgress(report.done >= report.total ? null : report));
    const offChanged = api.onHistoryChanged(() => setProgress(null));
    return () => {
      offProgress();
      offChanged();
    };
  }, [api]);
  return progress;
}

export function HistoryProgress() {
  const { t, i18n } = useTranslation();
  const progress = useHistoryProgress(useApi());
  if (progress === null) return null;
  const text = t(progress.operation === "clear" ? "history.clearing" : "history.importing", {
    done: formatCount(progress.done, i18n.language),
    total: formatCount(progress.total, i18n.language),
  });
  return (
    <Card className="mb-4 px-4 py-3">
      <p className="mb-2 text-[13px] text-fg tabular-nums">{text}</p>
      <ProgressBar value={progress.total > 0 ? progress.done / progress.total : null} label={text} />
    </Card>
  );
}
