import { Check, Hand, Lock, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { isDesktopHost } from "../../bridge/api";
import { DictationHint } from "../../components/DictationHint";
import { Spinner } from "../../components/Spinner";
import { joinClasses } from "../../lib/format";
import { isRecordingActive } from "../../stores/recording-store";
import { StepHeading } from "./StepHeading";
import { useApi, useAppState, useModelState, usePageStores, useRecordingState } from "../../shell/page-context";

export interface TryChecks {
  hold: boolean;
  lock: boolean;
  /** The dictation under way was locked; its end does not count as a hold. */
  lockedNow: boolean;
}

export const NO_CHECKS: TryChecks = { hold: false, lock: false, lockedNow: false };

/** A dictation that reached "locked" marks the lock item. */
export function checksOnLocked(checks: TryChecks): TryChecks {
  return { ...checks, lock: true, lockedNow: true };
}

/** A finished dictation that was not locked marks the hold item, whatever the activation mode. */
export function checksOnDone(checks: TryChecks): TryChecks {
  return { ...checks, hold: checks.hold || !checks.lockedNow, lockedNow: false };
}

function CheckItem({ done, Icon, text }: { done: boolean; Icon: LucideIcon; text: string }) {
  return (
    <li data-done={done} className="flex items-center gap-2.5 text-[13.5px]">
      <span
        className={joinClasses(
          "flex size-6 items-center justify-center rounded-md",
          done ? "bg-success text-white" : "bg-surface-2 text-fg-3",
        )}
      >
        {done ? <Check size={13} strokeWidth={3} aria-hidden="true" /> : <Icon size={13} aria-hidden="true" />}
      </span>
      <span className={done ? "text-fg" : "text-fg-2"}>{text}</span>
    </li>
  );
}

export function TryStep() {
  const { t } = useTranslation();
  const api = useApi();
  const recordingStore = usePageStores().recording;
  const [text, setText] = useState("");
  const [checks, setChecks] = useState<TryChecks>(NO_CHECKS);
  const box = useRef<HTMLTextAreaElement>(null);
  const state = useRecordingState((s) => s.state);
  const modelId = useAppState((s) => s.settings?.modelId ?? null);
  const waiting = useModelState((s) => s.models.some((m) => m.id === modelId && m.status.kind === "downloading"));

  useEffect(() => {
    box.current?.focus();
  }, []);

  useEffect(() => {
    const offState = recordingStore.subscribe((now, before) => {
      if (now.state === "locked" && now !== before) setChecks(checksOnLocked);
    });
    const offDone = api.onTranscriptionDone((entry) => {
      setChecks(checksOnDone);
      // In the desktop program the text arrives by typing into the focused box;
      // a preview in a browser has no such delivery, so it writes it here.
      if (!isDesktopHost) setText((current) => (current === "" ? entry.text : `${current} ${entry.text}`));
    });
    return () => {
      offState();
      offDone();
    };
  }, [api, recordingStore]);

  const recording = isRecordingActive(state);
  return (
    <>
      <StepHeading title={t("onboarding.tryTitle")} body={t("onboarding.tryBody")} />
      <div className="mb-4 flex justify-start">
        <DictationHint />
      </div>
      <div className="relative">
        <textarea
          ref={box}
          rows={5}
          dir="auto"
          value={text}
          onChange={(event) => setText(event.target.value)}
          placeholder={t("onboarding.tryPlaceholder")}
          aria-label={t("onboarding.tryPlaceholder")}
          className="w-full resize-none rounded-xl border border-line-strong bg-surface p-3 text-[14px] leading-relaxed text-fg outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
        />
        <span
          aria-live="polite"
          className={joinClasses(
            "absolute end-3 bottom-3 inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-[12px] font-medium",
            recording ? "bg-accent-soft text-accent-text" : "bg-surface-2 text-fg-2",
          )}
        >
          {recording && <span className="animate-pulse size-1.5 rounded-full bg-accent" />}
          {state === "transcribing" && <Spinner size={12} />}
          {t(`status.${state}`)}
        </span>
      </div>
      {waiting && <p className="mt-2 text-[12.5px] text-warn">{t("onboarding.tryWaiting")}</p>}
      <ul className="mt-5 flex flex-col gap-2.5">
        <CheckItem done={checks.hold} Icon={Hand} text={t("onboarding.checkHold")} />
        <CheckItem done={checks.lock} Icon={Lock} text={t("onboarding.checkLock")} />
      </ul>
    </>
  );
}
