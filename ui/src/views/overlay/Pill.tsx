import { Check, CircleAlert, Lock, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PageApi } from "../../bridge/page-api";
import { noticeText } from "../../i18n/catalog-keys";
import type { Notice, UiSettings } from "../../bridge/types";
import { Logo } from "../../components/Logo";
import { Spinner } from "../../components/Spinner";
import { changePageLanguage } from "../../i18n/page-language";
import { formatDuration, joinClasses } from "../../lib/format";
import { useElapsed } from "../../lib/use-elapsed";
import {
  acceptsNotice,
  ERROR_BLOCK_PADDING,
  ERROR_LINE_HEIGHT,
  ERROR_PILL,
  levelBar,
  LIVE_BLOCK_BOTTOM,
  LIVE_TEXT_MAX_HEIGHT,
  noticeDuration,
  PILL_FRAME_PADDING,
  PILL_ROW_HEIGHT,
  PILL_WIDTH,
  pillView,
  shownLevels,
} from "./pill-rules";
import { useApi, useRecordingState } from "../../shell/page-context";

/** The one notice the pill holds, cleared when its time has run out. */
function usePillNotice(api: PageApi): Notice | null {
  const [notice, setNotice] = useState<Notice | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = api.onNotice((next) => {
      if (!acceptsNotice(next)) return;
      clearTimeout(timer);
      setNotice(next);
      timer = setTimeout(() => setNotice(null), noticeDuration(next));
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, [api]);
  return notice;
}

function LevelBars() {
  const levels = useRecordingState((s) => s.levels);
  return (
    // Bars run left to right in every language: time does not read backwards.
    <div aria-hidden="true" dir="ltr" className="flex h-7 min-w-0 flex-1 items-center justify-center gap-[3px]">
      {shownLevels(levels).map((level, index) => {
        const { height, opacity } = levelBar(level);
        return (
          <span
            key={index}
            data-testid="level-bar"
            className="w-[3px] rounded-full bg-accent transition-[height] duration-75"
            style={{ height, opacity }}
          />
        );
      })}
    </div>
  );
}

function LiveText({ text }: { text: string }) {
  const paragraph = useRef<HTMLParagraphElement>(null);
  // The newest words stay in view; older lines fade out at the top.
  useLayoutEffect(() => {
    const element = paragraph.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [text]);
  // The block keeps the live pill at its full height whatever the text's length: the
  // shell cuts the window to that rectangle where the screen is not composited, and a
  // shorter pill would leave a dark band under it. The words sit on the bottom line.
  return (
    <div className="flex flex-col justify-end px-4 pb-3.5" style={{ height: LIVE_TEXT_MAX_HEIGHT + LIVE_BLOCK_BOTTOM }}>
      <p
        ref={paragraph}
        dir="auto"
        className="max-h-[58px] overflow-hidden px-1 text-[13.5px] leading-[19px] text-white/90"
        style={{
          maskImage: "linear-gradient(to bottom, transparent 0, #000 18px)",
          WebkitMaskImage: "linear-gradient(to bottom, transparent 0, #000 18px)",
        }}
      >
        {text}
      </p>
    </div>
  );
}

export interface PillProps {
  /** The settings read at start-up; replaced by every "settings-changed". */
  initialSettings: UiSettings;
}

export function Pill({ initialSettings }: PillProps) {
  const { t } = useTranslation();
  const api = useApi();
  const [settings, setSettings] = useState(initialSettings);
  const notice = usePillNotice(api);
  const state = useRecordingState((s) => s.state);
  const error = useRecordingState((s) => s.error);
  const startedAt = useRecordingState((s) => s.startedAt);
  const liveText = useRecordingState((s) => s.liveText);
  const elapsed = useElapsed(startedAt);

  useEffect(() => api.onSettingsChanged(setSettings), [api]);
  useEffect(() => {
    void changePageLanguage(settings.uiLanguage);
  }, [settings.uiLanguage]);

  const top = settings.overlayPosition === "top";
  const view = pillView({
    state,
    error,
    liveText,
    notice,
    position: settings.overlayPosition,
    style: settings.overlayStyle === "live" ? "live" : "compact",
  });
  const failure = view.errorCode !== null && !view.recording;

  return (
    <div
      className={joinClasses("pointer-events-none flex h-full justify-center", top ? "items-start" : "items-end")}
      style={{ padding: PILL_FRAME_PADDING }}
    >
      <div
        role="status"
        aria-live="polite"
        data-state={state}
        data-visible={view.visible}
        className={joinClasses(
          "overflow-hidden rounded-[28px] bg-graphite text-white shadow-pill ring-1 ring-white/8",
          "transition-[opacity,transform,width] duration-200 ease-[cubic-bezier(0,0,0.2,1)]",
          view.visible ? "pointer-events-auto opacity-100" : "pointer-events-none scale-95 opacity-0",
          !view.visible && (top ? "-translate-y-2" : "translate-y-2"),
        )}
        style={{ width: failure ? ERROR_PILL.width : view.live ? PILL_WIDTH.live : PILL_WIDTH.compact }}
      >
        <div
          className={joinClasses("flex items-center gap-2.5 ps-3", failure ? "pe-4" : "pe-2")}
          style={{ height: failure ? ERROR_PILL.height : PILL_ROW_HEIGHT }}
        >
          <span className={joinClasses("flex shrink-0", state === "listening" && "animate-pulse")}>
            <Logo size={28} />
          </span>
          {view.recording && (
            <>
              <LevelBars />
              <span dir="ltr" className="text-[13px] font-medium text-white/70 tabular-nums">
                {formatDuration(elapsed)}
              </span>
              {state === "locked" && (
                <Lock
                  size={15}
                  strokeWidth={2.4}
                  role="img"
                  aria-label={t("pill.locked")}
                  className="shrink-0 text-accent"
                />
              )}
            </>
          )}
          {state === "transcribing" && (
            <span className="flex min-w-0 flex-1 items-center gap-2 text-[13.5px] font-medium">
              <Spinner size={15} className="shrink-0 text-accent" />
              {t("pill.transcribing")}
            </span>
          )}
          {failure && view.errorCode !== null && (
            // The whole sentence, wrapped: a cut one hides what to do about the failure.
            <span className="flex min-w-0 flex-1 items-center gap-2">
              <CircleAlert size={16} aria-hidden="true" className="shrink-0 text-[#ff8452]" />
              <span
                data-testid="pill-error"
                dir="auto"
                className="min-w-0 flex-1 text-[13px] font-medium break-words"
                style={{ lineHeight: `${ERROR_LINE_HEIGHT}px`, paddingBlock: ERROR_BLOCK_PADDING }}
              >
                {noticeText(t, view.errorCode)}
              </span>
            </span>
          )}
          {view.successCode !== null && (
            <span className="flex min-w-0 flex-1 items-center gap-2 text-[13.5px] font-medium">
              <Check size={16} strokeWidth={2.6} aria-hidden="true" className="shrink-0 text-accent" />
              {noticeText(t, view.successCode)}
            </span>
          )}
          {view.cancellable && (
            <button
              type="button"
              aria-label={t("pill.cancel")}
              title={t("pill.cancel")}
              onClick={() => void api.cancelRecording().catch(() => {})}
              className="ms-auto flex size-8 shrink-0 items-center justify-center rounded-full text-white/60 transition-colors duration-150 hover:bg-white/10 hover:text-white"
            >
              <X size={16} aria-hidden="true" />
            </button>
          )}
        </div>
        {view.live && <LiveText text={liveText} />}
      </div>
    </div>
  );
}
