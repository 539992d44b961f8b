import { Keyboard } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { UiTrigger } from "../bridge/types";
import { joinClasses } from "../lib/format";
import { triggerKeys } from "../lib/shortcut-display";
import { Button } from "./Button";
import { KeyCaps } from "./KeyCaps";
import { useApi, useAppState } from "../shell/page-context";

export interface ShortcutCaptureProps {
  large?: boolean;
  /** With `onChange`, the control edits this value; without, the main shortcut. */
  value?: UiTrigger | null;
  onChange?: (trigger: UiTrigger | null) => void;
}

export function ShortcutCapture({ large = false, value, onChange }: ShortcutCaptureProps) {
  const { t } = useTranslation();
  const api = useApi();
  const mainShortcut = useAppState((s) => s.settings?.shortcut ?? null);
  const update = useAppState((s) => s.update);
  const [capturing, setCapturing] = useState(false);
  const capturingRef = useRef(false);
  const mounted = useRef(true);

  const editing = onChange !== undefined;
  const shown = editing ? (value ?? null) : mainShortcut;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // Leaving while the core watches the keyboard would keep every shortcut paused.
      if (capturingRef.current) void api.cancelCaptureShortcut().catch(() => {});
    };
  }, [api]);

  const setCapture = (on: boolean) => {
    capturingRef.current = on;
    if (mounted.current) setCapturing(on);
  };

  const change = async () => {
    setCapture(true);
    try {
      const trigger = await api.captureShortcut();
      if (trigger) {
        if (editing) onChange(trigger);
        else await update({ shortcut: trigger });
      }
    } catch {
      // Nothing captured, or the change was refused (the store has said why):
      // the current shortcut stays.
    } finally {
      setCapture(false);
    }
  };

  const buttonSize = large ? "md" : "sm";
  return (
    <div className="flex flex-wrap items-center gap-2">
      <div
        aria-live="polite"
        className={joinClasses(
          "flex items-center justify-center rounded-xl px-3",
          large ? "h-16 min-w-56" : "h-11 min-w-40",
          capturing
            ? "border border-dashed border-accent bg-accent-soft text-accent-text"
            : "border border-transparent",
        )}
      >
        {capturing ? (
          <span className="inline-flex items-center gap-2 text-[13px] font-medium">
            <Keyboard size={16} aria-hidden="true" />
            {t("shortcut.pressKeys")}
          </span>
        ) : shown ? (
          <KeyCaps keys={triggerKeys(shown, t)} size={large ? "lg" : "md"} />
        ) : (
          <span className="text-[13px] text-fg-3">{t("shortcut.noShortcut")}</span>
        )}
      </div>
      {capturing ? (
        <Button size={buttonSize} onClick={() => void api.cancelCaptureShortcut().catch(() => {})}>
          {t("common.cancel")}
        </Button>
      ) : (
        <>
          <Button size={buttonSize} onClick={() => void change()}>
            {t("shortcut.change")}
          </Button>
          {editing && shown && (
            <Button size="sm" variant="ghost" onClick={() => onChange(null)}>
              {t("common.remove")}
            </Button>
          )}
        </>
      )}
    </div>
  );
}
