import { Check, Copy, CornerDownLeft, Pause, Play, RotateCcw, Sparkles, Star, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { PageApi } from "../../bridge/page-api";
import { errorText } from "../../bridge/transport";
import type { UiHistoryEntry, UiPrompt } from "../../bridge/types";
import { IconButton } from "../../components/IconButton";
import { Spinner } from "../../components/Spinner";
import { formatClock, formatDuration, joinClasses } from "../../lib/format";
import { useRecordingPlayer } from "./use-recording-player";
import { useApi, useAppState, useModelState, usePageStores, useShowToast } from "../../shell/page-context";

export const COPIED_LOOK_MS = 1_400;
const NO_PROMPTS: readonly UiPrompt[] = [];

export interface HistoryEntryRowProps {
  entry: UiHistoryEntry;
  /** The Home view's form: two lines of text and only the copy button. */
  compact?: boolean;
}

/** Failures of a row's actions are shown with the core's own words. */
function useFailed() {
  const showToast = useShowToast();
  return (title: string) => (error: unknown) => void showToast("error", title, errorText(error));
}

function Separator() {
  return <span aria-hidden="true">·</span>;
}

function CopyButton({ api, text }: { api: PageApi; text: string }) {
  const { t } = useTranslation();
  const failed = useFailed();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = () => {
    api.copyToClipboard(text).then(
      () => {
        // The look lasts from the first copy that answered; another copy does not lengthen it.
        if (timer.current) return;
        setCopied(true);
        timer.current = setTimeout(() => {
          timer.current = null;
          setCopied(false);
        }, COPIED_LOOK_MS);
      },
      failed(t("history.copyFailed")),
    );
  };
  return (
    <IconButton
      size="sm"
      label={copied ? t("common.copied") : t("common.copy")}
      icon={copied ? <Check size={15} className="text-success" /> : <Copy size={15} />}
      onClick={copy}
    />
  );
}

function CleanUpButton({ api, entryId }: { api: PageApi; entryId: number }) {
  const { t } = useTranslation();
  const app = usePageStores().app;
  const showToast = useShowToast();
  const failed = useFailed();
  const prompts = useAppState((s) => s.settings?.cleanup.prompts ?? NO_PROMPTS);
  const [running, setRunning] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  if (running) {
    return (
      <span className="inline-flex size-7 items-center justify-center text-fg-2">
        <Spinner size={14} />
      </span>
    );
  }
  const run = (promptId: string) => {
    setRunning(true);
    api
      .runPresetOnHistoryEntry(entryId, promptId)
      .then(
        () => {
          // Named as the settings call it now; a prompt deleted meanwhile by its id.
          const prompt = app.getState().settings?.cleanup.prompts.find((p) => p.id === promptId);
          showToast("success", t("history.presetDone", { name: prompt?.name ?? promptId }));
        },
        failed(t("history.presetFailed")),
      )
      .finally(() => {
        if (alive.current) setRunning(false);
      });
  };
  return (
    <span className="relative inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-fg-2 transition hover:bg-surface-2 hover:text-fg">
      <Sparkles size={15} aria-hidden="true" />
      {/* Always showing the first option makes every choice a new one, so a prompt can run twice. */}
      <select
        value=""
        aria-label={t("history.runPreset")}
        title={t("history.runPreset")}
        onChange={(event) => {
          if (event.target.value) run(event.target.value);
        }}
        className="absolute inset-0 cursor-pointer opacity-0"
      >
        <option value="" disabled>
          {t("history.runPreset")}
        </option>
        {prompts.map((prompt) => (
          <option key={prompt.id} value={prompt.id}>
            {prompt.name}
          </option>
        ))}
      </select>
    </span>
  );
}

function RetryButton({ api, entryId }: { api: PageApi; entryId: number }) {
  const { t } = useTranslation();
  const showToast = useShowToast();
  const failed = useFailed();
  const [running, setRunning] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const retry = () => {
    setRunning(true);
    api
      .retryHistoryEntry(entryId)
      .then(() => showToast("success", t("history.retried")), failed(t("history.retryFailed")))
      .finally(() => {
        if (alive.current) setRunning(false);
      });
  };
  return (
    <IconButton
      size="sm"
      label={t("history.retry")}
      icon={running ? <Spinner size={14} /> : <RotateCcw size={15} />}
      disabled={running}
      onClick={retry}
    />
  );
}

/** Keeps the buttons after it in place when an entry has no recording. */
function Gap() {
  return <span aria-hidden="true" className="size-7 shrink-0" />;
}

export function HistoryEntryRow({ entry, compact = false }: HistoryEntryRowProps) {
  const { t, i18n } = useTranslation();
  const api = useApi();
  const failed = useFailed();
  const modelName = useModelState((s) => s.models.find((m) => m.id === entry.model)?.name) ?? entry.model;
  const player = useRecordingPlayer(api, entry.id);
  const modelLabel = entry.engine === "gemini" ? `Gemini · ${entry.model}` : modelName;

  let actions: ReactNode;
  if (compact) {
    actions = <CopyButton api={api} text={entry.text} />;
  } else {
    actions = (
      <>
        {entry.hasAudio ? (
          <IconButton
            size="sm"
            label={player.playing ? t("history.pause") : t("history.play")}
            active={player.playing}
            icon={player.playing ? <Pause size={15} /> : <Play size={15} />}
            onClick={player.toggle}
          />
        ) : (
          <Gap />
        )}
        <CopyButton api={api} text={entry.text} />
        <CleanUpButton api={api} entryId={entry.id} />
        <IconButton
          size="sm"
          label={t("history.reinsert")}
          icon={<CornerDownLeft size={15} className="dir-icon" />}
          onClick={() => void api.reinsertHistoryEntry(entry.id).catch(failed(t("history.reinsertFailed")))}
        />
        <IconButton
          size="sm"
          label={entry.starred ? t("history.unstar") : t("history.star")}
          active={entry.starred}
          icon={<Star size={15} fill={entry.starred ? "currentColor" : "none"} />}
          onClick={() => void api.setHistoryStarred(entry.id, !entry.starred).catch(failed(t("history.starFailed")))}
        />
        {entry.hasAudio ? <RetryButton api={api} entryId={entry.id} /> : <Gap />}
        <IconButton
          size="sm"
          tone="danger"
          label={t("common.delete")}
          icon={<Trash2 size={15} />}
          onClick={() => void api.deleteHistoryEntry(entry.id).catch(failed(t("history.deleteFailed")))}
        />
      </>
    );
  }

  return (
    <li className="group flex gap-3 px-4 py-3 transition-colors hover:bg-surface-2/50">
      <div className="min-w-0 flex-1">
        <p
          data-selectable
          dir="auto"
          className={joinClasses(
            "text-[13.5px] leading-relaxed break-words whitespace-pre-wrap text-fg",
            compact && "line-clamp-2",
          )}
        >
          {entry.text}
        </p>
        {!compact && entry.rawText && (
          <p data-selectable dir="auto" className="mt-1 text-[12.5px] break-words whitespace-pre-wrap text-fg-3">
            <span className="font-medium">{t("history.original")}:</span> {entry.rawText}
          </p>
        )}
        <p className="mt-1 flex flex-wrap items-center gap-2 text-[12px] text-fg-3">
          <span>{formatClock(entry.createdAt, i18n.language)}</span>
          <Separator />
          <span className="tabular-nums">{formatDuration(entry.durationMs)}</span>
          {!compact && (
            <>
              <Separator />
              <span>{modelLabel}</span>
            </>
          )}
          {compact && entry.starred && <Star size={12} fill="currentColor" className="text-accent" />}
        </p>
      </div>
      <div
        className={joinClasses(
          "flex shrink-0 items-start gap-0.5",
          !compact && "opacity-70 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100",
        )}
      >
        {actions}
      </div>
      {player.element}
    </li>
  );
}
