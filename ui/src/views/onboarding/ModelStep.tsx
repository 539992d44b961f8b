import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { UiModel } from "../../bridge/types";
import { Badge } from "../../components/Badge";
import { ListCard } from "../../components/Card";
import { Rating } from "../../components/Rating";
import { Spinner } from "../../components/Spinner";
import { BYTES_PER_MB, formatList, formatSize, joinClasses } from "../../lib/format";
import { modelLanguages } from "../../lib/models";
import { languageName } from "../../lib/spoken-languages";
import { downloadPercent, modelChoice } from "./model-choice";
import { StepHeading } from "./StepHeading";
import { useApi, useAppState, useModelState, usePageStores } from "../../shell/page-context";

/** Selects a model; once the core has taken it, starts its download unless it is there or under way. */
function useChooseModel(): (id: string) => Promise<void> {
  const api = useApi();
  const { app, models } = usePageStores();
  return useCallback(
    async (id: string) => {
      try {
        await app.getState().update({ modelId: id, engineMode: "local" });
      } catch {
        return;
      }
      const model = models.getState().models.find((m) => m.id === id);
      if (model?.status.kind === "notDownloaded") void api.downloadModel(id).catch(() => {});
    },
    [api, app, models],
  );
}

function StatusBadge({ model }: { model: UiModel }) {
  const { t } = useTranslation();
  if (model.status.kind === "ready") return <Badge tone="success">{t("onboarding.ready")}</Badge>;
  if (model.status.kind === "downloading")
    return <Badge tone="accent">{t("onboarding.downloading", { pct: downloadPercent(model.status) })}</Badge>;
  return null;
}

function SizeLine({ model }: { model: UiModel }) {
  const { i18n } = useTranslation();
  return (
    <>
      {formatSize(model.sizeMb * BYTES_PER_MB, i18n.language)} · {modelLanguages(model, i18n.language)}
    </>
  );
}

export function ModelStep() {
  const { t, i18n } = useTranslation();
  const models = useModelState((s) => s.models);
  const spoken = useAppState((s) => s.settings?.spokenLanguages ?? []);
  const modelId = useAppState((s) => s.settings?.modelId ?? null);
  const { top, alternatives, choose } = modelChoice(models, spoken, modelId);
  const chosenOnce = useRef(false);
  const chooseModel = useChooseModel();

  useEffect(() => {
    // Once per showing of the step, as soon as the model list allows a choice.
    if (chosenOnce.current || top === null) return;
    chosenOnce.current = true;
    if (choose) void chooseModel(choose.id);
  }, [top, choose, chooseModel]);

  if (top === null) {
    return (
      <div className="flex justify-center py-16">
        <Spinner size={24} />
      </div>
    );
  }

  const body =
    spoken.length === 0
      ? t("models.forAuto")
      : t("onboarding.modelBody", {
          langs: formatList(
            spoken.map((code) => languageName(code, i18n.language)),
            i18n.language,
          ),
        });
  const topSelected = top.id === modelId;

  return (
    <>
      <StepHeading title={t("onboarding.modelTitle")} body={body} />
      <button
        type="button"
        aria-pressed={topSelected}
        onClick={() => void chooseModel(top.id)}
        className={joinClasses(
          "w-full rounded-xl border bg-surface p-4 text-start transition-colors",
          topSelected ? "border-accent ring-1 ring-accent/40" : "border-line hover:border-line-strong",
        )}
      >
        <span className="flex items-center gap-2">
          <Badge tone="accent">{t("models.recommended")}</Badge>
          <StatusBadge model={top} />
        </span>
        <span className="mt-2 block text-[16px] font-semibold text-fg">{top.name}</span>
        <span className="block text-[12.5px] text-fg-2">
          <SizeLine model={top} />
        </span>
        <span className="mt-2.5 flex gap-4">
          <Rating label={t("models.accuracy")} value={top.accuracy} />
          <Rating label={t("models.speed")} value={top.speed} />
        </span>
      </button>

      {alternatives.length > 0 && (
        <>
          <h2 className="mt-6 mb-2 text-[13px] font-semibold text-fg">{t("onboarding.alternatives")}</h2>
          <ListCard>
            {alternatives.map((model) => {
              const selected = model.id === modelId;
              return (
                <button
                  key={model.id}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => void chooseModel(model.id)}
                  className="flex w-full items-center gap-3 px-4 py-3 text-start transition-colors hover:bg-surface-2/60"
                >
                  <span
                    aria-hidden="true"
                    className={joinClasses(
                      "flex size-[18px] shrink-0 items-center justify-center rounded-full border-2",
                      selected ? "border-control" : "border-line-strong",
                    )}
                  >
                    {selected && <span className="size-2 rounded-full bg-control" />}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block text-[13.5px] font-medium text-fg">{model.name}</span>
                    <span className="block text-[12px] text-fg-2">
                      <SizeLine model={model} />
                    </span>
                  </span>
                  <StatusBadge model={model} />
                  <Rating label={t("models.speed")} value={model.speed} />
                </button>
              );
            })}
          </ListCard>
        </>
      )}
      <p className="mt-4 text-[12.5px] text-fg-2">{t("onboarding.modelNote")}</p>
    </>
  );
}
