import { ChevronRight, Cloud, Cpu, Download, Mic } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { UiHistoryEntry, UiStats } from "../../bridge/types";
import { Card } from "../../components/Card";
import { DictationHint } from "../../components/DictationHint";
import { EmptyState } from "../../components/EmptyState";
import { Spinner } from "../../components/Spinner";
import { formatCount, formatDuration, joinClasses } from "../../lib/format";
import { useElapsed } from "../../lib/use-elapsed";
import { isRecordingActive } from "../../stores/recording-store";
import { HistoryEntryRow } from "../history/HistoryEntryRow";
import { downloadPercent } from "../onboarding/model-choice";
import { noticeText } from "../../i18n/catalog-keys";
import { useLatestOnly } from "../history/latest-only";
import { TalkButton } from "./TalkButton";
import { useApi, useAppState, useModelState, useRecordingState } from "../../shell/page-context";

export const RECENT_COUNT = 5;

function StatusLine() {
  const { t } = useTranslation();
  const state = useRecordingState((s) => s.state);
  const error = useRecordingState((s) => s.error);
  const startedAt = useRecordingState((s) => s.startedAt);
  const recording = isRecordingActive(state);
  const elapsed = useElapsed(recording ? startedAt : null);
  const text = state === "error" && error ? noticeText(t, error) : t(`status.${state}`);
  return (
    <p
      aria-live="polite"
      className={joinClasses(
        "flex h-6 items-center justify-center gap-2 text-[15px] font-medium",
        state === "error" ? "text-danger" : "text-fg",
      )}
    >
      {state === "transcribing" && <Spinner size={14} />}
      <span>{text}</span>
      {recording && <span className="text-fg-2 tabular-nums">{formatDuration(elapsed)}</span>}
    </p>
  );
}

function EngineChip() {
  const { t } = useTranslation();
  const go = useAppState((s) => s.go);
  const engineMode = useAppState((s) => s.settings?.engineMode);
  const geminiModel = useAppState((s) => s.settings?.geminiModel ?? "");
  const modelId = useAppState((s) => s.settings?.modelId ?? null);
  const useGpu = useAppState((s) => s.settings?.useGpu ?? false);
  const gpuName = useAppState((s) => s.info?.gpuName ?? "");
  const model = useModelState((s) => s.models.find((m) => m.id === modelId));

  let icon = <Cpu size={13} aria-hidden="true" />;
  let text: string;
  let missing = false;
  // Where the model cannot be used yet, the chip says so and what to do, instead
  // of naming it as if a dictation could start.
  let hint: string | undefined;
  if (engineMode === "gemini") {
    icon = <Cloud size={13} aria-hidden="true" />;
    text = `Gemini · ${geminiModel}`;
  } else if (!model) {
    text = t("home.noModel");
    missing = true;
  } else if (model.status.kind === "ready") {
    text = `${model.name} · ${useGpu && gpuName ? t("home.gpu") : t("home.cpu")}`;
  } else if (model.status.kind === "downloading") {
    icon = <Download size={13} aria-hidden="true" />;
    text = `${model.name} · ${t("onboarding.downloading", { pct: downloadPercent(model.status) })}`;
  } else {
    text = `${model.name} · ${t(model.status.kind === "corrupt" ? "models.damaged" : "models.notDownloaded")}`;
    hint = t("home.downloadInModels");
    missing = true;
  }
  return (
    <button
      type="button"
      title={hint}
      onClick={() => go("models")}
      className={joinClasses(
        "inline-flex h-7 items-center gap-1.5 rounded-full border px-3 text-[12.5px] font-medium transition-colors hover:bg-surface-2",
        missing ? "border-danger/40 text-danger" : "border-line-strong text-fg-2",
      )}
    >
      {icon}
      <span>{text}</span>
      <ChevronRight size={13} aria-hidden="true" className="dir-icon" />
    </button>
  );
}

interface HomeData {
  stats: UiStats;
  recent: UiHistoryEntry[];
}

function StatCard({ value, label }: { value: number | undefined; label: string }) {
  const { i18n } = useTranslation();
  return (
    <Card className="px-4 py-3.5">
      <p className="text-[22px] font-semibold tracking-[-0.01em] text-fg tabular-nums">
        {value === undefined ? "–" : formatCount(value, i18n.language)}
      </p>
      <p className="text-[12.5px] text-fg-2">{label}</p>
    </Card>
  );
}

export function HomeView() {
  const { t } = useTranslation();
  const api = useApi();
  const go = useAppState((s) => s.go);
  const [data, setData] = useState<HomeData | null>(null);
  const sequence = useLatestOnly();

  // Stats and the recent list are shown together, from the newest pair of answers.
  const load = useCallback(() => {
    void sequence.run(
      () => Promise.all([api.getStats(), api.listHistory({ limit: RECENT_COUNT })]),
      ([stats, page]) => setData({ stats, recent: page.entries }),
    );
  }, [api, sequence]);

  useEffect(() => {
    load();
    return api.onHistoryChanged(load);
  }, [api, load]);

  return (
    <>
      <div className="flex flex-col items-center gap-4 pt-4 pb-7">
        <TalkButton api={api} />
        <StatusLine />
        <DictationHint />
        <EngineChip />
      </div>
      <section aria-label={t("home.today")} className="mb-6 grid grid-cols-3 gap-3">
        <StatCard value={data?.stats.wordsToday} label={t("home.wordsToday")} />
        <StatCard value={data?.stats.dictationsToday} label={t("home.dictationsToday")} />
        <StatCard value={data?.stats.minutesSavedToday} label={t("home.minutesSaved")} />
      </section>
      <section aria-labelledby="home-recent">
        <div className="mb-2 flex items-center justify-between gap-3">
          <h2 id="home-recent" className="text-[13px] font-semibold text-fg">
            {t("home.recent")}
          </h2>
          {data && data.recent.length > 0 && (
            <button
              type="button"
              onClick={() => go("history")}
              className="inline-flex items-center gap-0.5 text-[12.5px] font-medium text-accent-text hover:underline"
            >
              {t("home.seeAll")}
              <ChevronRight size={14} aria-hidden="true" className="dir-icon" />
            </button>
          )}
        </div>
        <Card className="overflow-hidden">
          {data === null ? (
            <div className="flex justify-center py-8 text-fg-2">
              <Spinner />
            </div>
          ) : data.recent.length === 0 ? (
            <EmptyState
              icon={<Mic size={20} aria-hidden="true" />}
              title={t("home.emptyTitle")}
              body={t("home.emptyBody")}
            />
          ) : (
            <ul className="divide-y divide-line">
              {data.recent.map((entry) => (
                <HistoryEntryRow key={entry.id} entry={entry} compact />
              ))}
            </ul>
          )}
        </Card>
      </section>
    </>
  );
}
