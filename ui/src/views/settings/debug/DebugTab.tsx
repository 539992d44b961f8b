import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { UiLogEntry } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { Section } from "../../../components/Section";
import { SettingRow } from "../../../components/SettingRow";
import { joinClasses } from "../../../lib/format";
import { KeyboardDiagnostic } from "./KeyboardDiagnostic";
import { utcTime } from "./utc-time";
import { useApi, useSaveSetting } from "../../../shell/page-context";

export const LOG_LIMIT = 500;

const LEVEL_COLOURS: Record<string, string> = {
  error: "text-danger",
  warn: "text-warn",
  info: "text-fg",
  debug: "text-fg-2",
  trace: "text-fg-3",
};

/** The level word as the log box shows it: capitals, padded to five characters. */
export function levelWord(level: string): string {
  return level.toUpperCase().padEnd(5, " ");
}

function LogBox({ entries }: { entries: UiLogEntry[] }) {
  return (
    <div
      dir="ltr"
      data-selectable
      className="h-64 overflow-y-auto rounded-xl border border-line bg-surface p-3 font-mono text-[11.5px] leading-relaxed break-words whitespace-pre-wrap"
    >
      {entries.map((entry, index) => (
        <div key={index}>
          <span className="text-fg-3">{utcTime(entry.ts)} </span>
          <span className={joinClasses("font-semibold", LEVEL_COLOURS[entry.level])}>
            {levelWord(entry.level)}
          </span>{" "}
          <span className="text-fg-2">{entry.target}</span> <span className="text-fg">{entry.message}</span>
        </div>
      ))}
    </div>
  );
}

export function DebugTab() {
  const { t } = useTranslation();
  const api = useApi();
  const saveSetting = useSaveSetting();
  const [entries, setEntries] = useState<UiLogEntry[]>([]);
  const alive = useRef(true);

  const loadLogs = useCallback(() => {
    api.getLogs(LOG_LIMIT).then(
      (answer) => alive.current && setEntries(answer),
      // The box keeps what it showed.
      () => {},
    );
  }, [api]);

  useEffect(() => {
    alive.current = true;
    loadLogs();
    return () => {
      alive.current = false;
    };
  }, [loadLogs]);

  return (
    <>
      <Section
        title={t("debug.logs")}
        action={
          <Button size="sm" icon={<RefreshCw size={14} aria-hidden="true" />} onClick={loadLogs}>
            {t("debug.refresh")}
          </Button>
        }
      >
        <LogBox entries={entries} />
      </Section>

      <KeyboardDiagnostic />

      <Section title={t("debug.tools")}>
        <ListCard>
          <SettingRow
            label={t("debug.resetOnboarding")}
            description={t("debug.resetOnboardingHelp")}
            control={
              <Button size="sm" onClick={() => saveSetting({ onboardingDone: false })}>
                {t("debug.reset")}
              </Button>
            }
          />
          <SettingRow
            label={t("debug.hide")}
            description={t("debug.hideHelp")}
            control={
              <Button size="sm" onClick={() => saveSetting({ debugMode: false })}>
                {t("debug.hideButton")}
              </Button>
            }
          />
        </ListCard>
      </Section>
    </>
  );
}
