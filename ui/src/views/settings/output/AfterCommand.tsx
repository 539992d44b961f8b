import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../../bridge/transport";
import { Button } from "../../../components/Button";
import { SettingRow } from "../../../components/SettingRow";
import { TextField } from "../../../components/TextField";
import { Toggle } from "../../../components/Toggle";
import { joinClasses } from "../../../lib/format";
import { currentSettings } from "../../../stores/app-store";
import { commandResultView, type CommandOutcome } from "./command-result";
import { useApi, useAppState, usePageStores, useSaveSetting } from "../../../shell/page-context";

function CommandResult({ outcome }: { outcome: CommandOutcome }) {
  const { t } = useTranslation();
  const view = commandResultView(outcome);
  return (
    <div role="status" className="mt-2 text-[12px] text-fg-2">
      <p className={joinClasses(outcome.kind === "failed" && "text-danger")}>{t(view.line.key, view.line.values)}</p>
      {view.streams.map((stream) => (
        <div key={stream.name} className="mt-1.5">
          <p className="mb-1 font-medium">{t(`output.${stream.name}`)}</p>
          <pre
            dir="ltr"
            data-selectable
            aria-label={t(`output.${stream.name}`)}
            className={joinClasses(
              "max-h-32 overflow-y-auto rounded-lg bg-surface-2 p-2 font-mono text-[11.5px] break-words whitespace-pre-wrap",
              stream.name === "stderr" ? "text-danger" : "text-fg",
            )}
          >
            {stream.text}
          </pre>
        </div>
      ))}
    </div>
  );
}

export function AfterCommand() {
  const { t } = useTranslation();
  const api = useApi();
  const saveSetting = useSaveSetting();
  const app = usePageStores().app;
  const enabled = useAppState((s) => s.settings?.afterCommandEnabled ?? false);
  // The draft starts from the saved command and then follows only the typing.
  const [draft, setDraft] = useState(() => currentSettings(app).afterCommand);
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<CommandOutcome | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const commit = () => {
    const command = draft.trim();
    if (command !== currentSettings(app).afterCommand) saveSetting({ afterCommand: command });
  };

  const runTest = async () => {
    commit();
    setTesting(true);
    setOutcome(null);
    let next: CommandOutcome;
    try {
      next = { kind: "result", result: await api.testAfterCommand(draft.trim()) };
    } catch (error) {
      next = { kind: "failed", error: errorText(error) };
    }
    if (!alive.current) return;
    setOutcome(next);
    setTesting(false);
  };

  return (
    <>
      <SettingRow
        label={t("output.runCommand")}
        description={t("output.runCommandHelp")}
        htmlFor="after-command"
        control={
          <Toggle
            id="after-command"
            checked={enabled}
            onChange={(afterCommandEnabled) => saveSetting({ afterCommandEnabled })}
          />
        }
      />
      {enabled && (
        <SettingRow label={t("output.command")} stacked>
          <div className="flex items-center gap-2">
            <TextField
              className="flex-1 [&_input]:font-mono [&_input]:text-[12.5px]"
              dir="ltr"
              spellCheck={false}
              aria-label={t("output.command")}
              value={draft}
              onChange={(event) => setDraft(event.target.value)}
              onBlur={commit}
            />
            <Button size="sm" disabled={testing || draft.trim() === ""} onClick={() => void runTest()}>
              {testing ? t("output.testRunning") : t("output.testCommand")}
            </Button>
          </div>
          {outcome !== null && <CommandResult outcome={outcome} />}
        </SettingRow>
      )}
    </>
  );
}
