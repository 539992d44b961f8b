import { Lock, Mic } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { PageApi } from "../../bridge/page-api";
import { Spinner } from "../../components/Spinner";
import { joinClasses } from "../../lib/format";
import { isRecordingActive } from "../../stores/recording-store";
import { ringScale } from "./home-rules";
import { useRecordingState } from "../../shell/page-context";

export const TALK_BUTTON_PX = 148;

export function TalkButton({ api }: { api: PageApi }) {
  const { t } = useTranslation();
  const state = useRecordingState((s) => s.state);
  const levels = useRecordingState((s) => s.levels);
  const recording = isRecordingActive(state);
  const transcribing = state === "transcribing";
  const label = transcribing ? t("talk.transcribing") : recording ? t("talk.stop") : t("talk.start");

  // Not awaited: the face changes only when the core reports the new state.
  const onClick = () => {
    if (recording) void api.stopRecording().catch(() => {});
    else if (state === "idle" || state === "error") void api.startRecording().catch(() => {});
  };

  let face: ReactNode;
  if (transcribing) face = <Spinner size={TALK_BUTTON_PX * 0.26} />;
  else if (recording) {
    const side = TALK_BUTTON_PX * 0.22;
    face = <span className="block rounded-md bg-white" style={{ width: side, height: side }} />;
  } else face = <Mic size={TALK_BUTTON_PX * 0.3} strokeWidth={2} />;

  return (
    <div className="relative" style={{ width: TALK_BUTTON_PX, height: TALK_BUTTON_PX }}>
      {recording && (
        <>
          <span aria-hidden="true" className="animate-ring absolute inset-0 rounded-full bg-accent/30" />
          <span
            aria-hidden="true"
            data-testid="level-ring"
            className="absolute inset-0 rounded-full bg-accent/20 transition-transform duration-100"
            style={{ transform: `scale(${ringScale(levels)})` }}
          />
        </>
      )}
      <button
        type="button"
        aria-label={label}
        title={label}
        disabled={transcribing}
        onClick={onClick}
        className={joinClasses(
          "relative flex size-full items-center justify-center rounded-full",
          "transition-[background-color,width,height,box-shadow] duration-200 active:scale-[0.97]",
          transcribing && "border border-line-strong bg-surface text-fg-2",
          state === "error" && "bg-surface text-danger ring-2 ring-danger/50",
          !transcribing && state !== "error" && "bg-accent text-white shadow-glow hover:brightness-105",
        )}
      >
        {face}
      </button>
      {state === "locked" && (
        <span className="absolute end-0 bottom-0 flex size-9 items-center justify-center rounded-full border-2 border-bg bg-graphite">
          <Lock size={16} strokeWidth={2.4} className="text-accent" />
        </span>
      )}
    </div>
  );
}
