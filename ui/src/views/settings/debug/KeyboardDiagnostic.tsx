import { ClipboardCopy, Play, Square } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../../bridge/transport";
import type { KeyDiagnosticEvent, UiKeyDiagnosticStatus } from "../../../bridge/types";
import { Badge } from "../../../components/Badge";
import { Button } from "../../../components/Button";
import { Card } from "../../../components/Card";
import { KeyCaps } from "../../../components/KeyCaps";
import { Section } from "../../../components/Section";
import { joinClasses } from "../../../lib/format";
import { triggerKeys } from "../../../lib/shortcut-display";
import { translate } from "../../../i18n/page-language";
import { currentAppInfo } from "../../../stores/app-store";
import { diagnosticReport } from "./diagnostic-report";
import { utcTime } from "./utc-time";
import { useApi, usePageStores, useShowToast } from "../../../shell/page-context";
import { MODE_LABELS } from "../shortcut/mode-labels";

export const MAX_EVENTS = 200;
export const STATUS_REFRESH_MS = 400;

function EventLine({ event }: { event: KeyDiagnosticEvent }) {
  const { t } = useTranslation();
  const time = <span className="text-fg-3">{utcTime(event.ts)} </span>;
  if (event.kind === "shortcut") {
    const shortcut = event.shortcut === "pasteLast" ? t("shortcut.pasteLast") : event.shortcut;
    return (
      <p className="font-semibold text-accent-text">
        {time}
        {t("debug.matched", { shortcut, event: t(`debug.events.${event.event}`) })}
      </p>
    );
  }
  return (
    <p className={joinClasses(event.injected && "text-warn")}>
      {time}
      <span className={joinClasses(!event.injected && "text-fg")}>{event.key}</span>{" "}
      <span className="text-fg-2">
        {event.side ? t(`debug.side.${event.side}`) : ""} {event.down ? t("debug.down") : t("debug.up")}
        {event.injected && ` · ${t("debug.injected")}`}
      </span>
    </p>
  );
}

function StatusGrid({ status }: { status: UiKeyDiagnosticStatus | null }) {
  const { t } = useTranslation();
  if (!status) return <Card className="mb-3 grid grid-cols-2" />;
  const main = status.shortcuts.find((s) => s.shortcut === "1");
  const mode = status.activationMode;
  const cells: [string, React.ReactNode][] = [
    [
      t("debug.hook"),
      status.hookInstalled ? (
        <Badge tone="success">{t("debug.hookOn")}</Badge>
      ) : (
        <Badge tone="danger">{t("debug.hookOff")}</Badge>
      ),
    ],
    [t("debug.keysSeen"), status.keysSeen],
    [t("shortcut.trigger"), <KeyCaps size="sm" keys={triggerKeys(status.trigger, t)} />],
    [t("shortcut.holdDelay"), <span dir="ltr">{status.holdDelayMs} ms</span>],
    [t("shortcut.mode"), t(MODE_LABELS[mode])],
    [
      t("debug.state"),
      main ? (
        <Badge tone="accent">{t(`debug.states.${main.state}`)}</Badge>
      ) : (
        <Badge tone="danger">{t("debug.states.off")}</Badge>
      ),
    ],
    [
      t("debug.held"),
      main && main.held.length > 0 ? (
        <span dir="ltr" className="font-mono text-[12px]">
          {main.held.join(" ")}
        </span>
      ) : (
        t("debug.none")
      ),
    ],
  ];
  return (
    <Card className="mb-3 grid grid-cols-2 overflow-hidden">
      {cells.map(([label, value], index) => (
        <div
          key={label}
          className={joinClasses(
            "flex items-center justify-between gap-3 px-4 py-2 text-[13px]",
            index % 2 === 0 && "border-e border-line",
            index >= 2 && "border-t border-line",
          )}
        >
          <span className="text-fg-2">{label}</span>
          <span className="font-medium text-fg tabular-nums">{value}</span>
        </div>
      ))}
    </Card>
  );
}

export function KeyboardDiagnostic() {
  const { t } = useTranslation();
  const api = useApi();
  const app = usePageStores().app;
  const showToast = useShowToast();
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<UiKeyDiagnosticStatus | null>(null);
  const [events, setEvents] = useState<KeyDiagnosticEvent[]>([]);
  const alive = useRef(true);

  const refresh = useCallback(() => {
    api.getKeyDiagnosticStatus().then(
      (answer) => alive.current && setStatus(answer),
      () => {},
    );
  }, [api]);

  useEffect(() => {
    alive.current = true;
    refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  useEffect(() => {
    if (!running) return;
    const unlisten = api.onKeyDiagnostic((event) => setEvents((list) => [...list, event].slice(-MAX_EVENTS)));
    const timer = setInterval(refresh, STATUS_REFRESH_MS);
    api.startKeyDiagnostic().then(refresh, (error: unknown) => {
      showToast("error", translate("debug.keyboardFailed"), errorText(error));
      if (alive.current) setRunning(false);
    });
    // Stopping, a failed start and leaving the tab all end here.
    return () => {
      unlisten();
      clearInterval(timer);
      void api.stopKeyDiagnostic().catch(() => {});
    };
  }, [running, api, refresh, showToast]);

  const copyReport = async () => {
    const report = diagnosticReport(currentAppInfo(app), status, events, Date.now());
    try {
      await api.copyToClipboard(report);
    } catch {
      return;
    }
    showToast("success", translate("debug.reportCopied"));
  };

  return (
    <Section
      title={t("debug.keyboard")}
      description={t("debug.keyboardHelp")}
      action={
        <div className="flex gap-2">
          <Button size="sm" icon={<ClipboardCopy size={14} aria-hidden="true" />} onClick={() => void copyReport()}>
            {t("debug.copyReport")}
          </Button>
          {running ? (
            <Button
              size="sm"
              icon={<Square size={12} fill="currentColor" aria-hidden="true" />}
              onClick={() => setRunning(false)}
            >
              {t("debug.stop")}
            </Button>
          ) : (
            <Button
              size="sm"
              variant="primary"
              icon={<Play size={13} aria-hidden="true" />}
              onClick={() => setRunning(true)}
            >
              {t("debug.start")}
            </Button>
          )}
        </div>
      }
    >
      {status?.hotkeysDisabled && <p className="mb-2 px-1 text-[12.5px] text-warn">{t("debug.disabledEnv")}</p>}
      <StatusGrid status={status} />
      <div
        dir="ltr"
        data-selectable
        aria-live="polite"
        className="h-52 overflow-y-auto rounded-xl border border-line bg-surface p-3 font-mono text-[11.5px] leading-relaxed"
      >
        {events.length === 0 ? (
          <p className="font-sans text-[12.5px] text-fg-3">{running ? t("debug.empty") : t("debug.startHint")}</p>
        ) : (
          events.map((event, index) => <EventLine key={index} event={event} />)
        )}
      </div>
    </Section>
  );
}
