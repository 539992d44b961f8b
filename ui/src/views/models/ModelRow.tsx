import { Check, Download, Trash2, TriangleAlert, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { PageApi } from "../../bridge/page-api";
import { errorText } from "../../bridge/transport";
import type { UiModel } from "../../bridge/types";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { IconButton } from "../../components/IconButton";
import { ProgressBar } from "../../components/ProgressBar";
import { Rating } from "../../components/Rating";
import { BYTES_PER_MB, formatSize, joinClasses } from "../../lib/format";
import { modelLanguages } from "../../lib/models";
import { useSaveSetting, useShowToast } from "../../shell/page-context";

export interface ModelRowProps {
  model: UiModel;
  api: PageApi;
  inUse: boolean;
  recommended?: boolean;
}

/**
 * One model. The row shows the status the model store holds and never sets one
 * itself: a download, a cancel or a deletion shows when the core's event says so.
 * The commands are not awaited, but a refused one is shown with the core's text.
 */
export function ModelRow({ model, api, inUse, recommended = false }: ModelRowProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const status = model.status;
  const showToast = useShowToast();
  const saveSetting = useSaveSetting();
  const failed = (title: string) => (error: unknown) => void showToast("error", title, errorText(error));
  const download = () => void api.downloadModel(model.id).catch(failed(t("models.downloadStartFailed")));

  return (
    <Card
      className={joinClasses("p-4 transition-colors", inUse ? "border-accent/60 ring-1 ring-accent/30" : undefined)}
    >
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="text-[14px] font-semibold break-words text-fg">{model.name}</h3>
            {recommended && <Badge tone="accent">{t("models.recommended")}</Badge>}
            {inUse &&
              (status.kind === "ready" ? (
                <Badge tone="success">
                  <Check size={12} aria-hidden="true" /> {t("models.inUse")}
                </Badge>
              ) : (
                // Chosen but not usable yet: saying "In use" here would hide why dictation fails.
                <Badge tone="warn">{t("models.selected")}</Badge>
              ))}
            {status.kind === "notDownloaded" && inUse && <Badge tone="danger">{t("models.notDownloaded")}</Badge>}
            {status.kind === "corrupt" && <Badge tone="danger">{t("models.damaged")}</Badge>}
            {model.streaming && <Badge>{t("models.live")}</Badge>}
            {model.isCustom && <Badge>{t("models.custom")}</Badge>}
          </div>
          <p className="mt-1 text-[12.5px] text-fg-2">
            {formatSize(model.sizeMb * BYTES_PER_MB, language)} · {modelLanguages(model, language, t)}
          </p>
          <div className="mt-2.5 flex flex-wrap gap-4">
            <Rating label={t("models.accuracy")} value={model.accuracy} />
            <Rating label={t("models.speed")} value={model.speed} />
          </div>
          {!model.isCustom && (
            <p className="mt-2 text-[11.5px] leading-relaxed text-fg-3">
              {t("models.licence", { licence: model.license })}
              {model.attribution && (
                <span dir="ltr" className="block">
                  {model.attribution}
                </span>
              )}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          {status.kind === "notDownloaded" && (
            <Button size="sm" icon={<Download size={14} aria-hidden="true" />} onClick={download}>
              {t("models.download")}
            </Button>
          )}
          {status.kind === "corrupt" && (
            <Button size="sm" icon={<TriangleAlert size={14} aria-hidden="true" />} onClick={download}>
              {t("models.repair")}
            </Button>
          )}
          {status.kind === "ready" && !inUse && (
            <Button size="sm" variant="primary" onClick={() => saveSetting({ modelId: model.id, engineMode: "local" })}>
              {t("models.use")}
            </Button>
          )}
          {status.kind === "ready" && (
            <IconButton
              size="sm"
              tone="danger"
              label={t("models.delete")}
              icon={<Trash2 size={15} />}
              onClick={() => void api.deleteModel(model.id).catch(failed(t("models.deleteFailed")))}
            />
          )}
          {status.kind === "downloading" && (
            <IconButton
              size="sm"
              label={t("models.cancelDownload")}
              icon={<X size={15} />}
              onClick={() => void api.cancelDownload(model.id).catch(failed(t("models.cancelFailed")))}
            />
          )}
        </div>
      </div>
      {status.kind === "downloading" && (
        <div className="mt-3">
          <ProgressBar
            value={status.total > 0 ? status.downloaded / status.total : null}
            label={t("models.downloading", { name: model.name })}
          />
          <p className="mt-1.5 text-[12px] text-fg-2 tabular-nums">
            {t("models.progress", {
              done: formatSize(status.downloaded, language),
              total: formatSize(status.total, language),
            })}
          </p>
        </div>
      )}
    </Card>
  );
}
