import { Download } from "lucide-react";
import { useTranslation } from "react-i18next";
import { ProgressBar } from "../../components/ProgressBar";
import { useModelState } from "../../shell/page-context";

/** In the header while any model downloads: the first of them in the model list. */
export function DownloadIndicator() {
  const { t } = useTranslation();
  const model = useModelState((s) => s.models.find((m) => m.status.kind === "downloading"));
  if (!model || model.status.kind !== "downloading") return null;
  const { downloaded, total } = model.status;
  const fraction = total === 0 ? 0 : downloaded / total;
  return (
    <div title={model.name} className="flex w-36 shrink-0 flex-col gap-1">
      <span className="flex items-center gap-1 truncate text-[11.5px] font-medium text-fg-2">
        <Download size={12} aria-hidden="true" className="shrink-0" />
        <span className="truncate">{t("onboarding.downloading", { pct: Math.round(fraction * 100) })}</span>
      </span>
      <ProgressBar value={fraction} label={t("models.downloading", { name: model.name })} />
    </div>
  );
}
