import type { UiCommandTestResult } from "../../../bridge/types";

export type CommandOutcome = { kind: "result"; result: UiCommandTestResult } | { kind: "failed"; error: string };

export interface CommandResultView {
  /** The summary line: which catalog text, with which values. */
  line:
    | { key: "output.testFailed"; values: { error: string } }
    | { key: "output.testTimedOut"; values: Record<string, never> }
    | { key: "output.testResult"; values: { code: string; ms: string } };
  /** What the command wrote, each stream on its own and trimmed; empty streams are left out. */
  streams: { name: "stdout" | "stderr"; text: string }[];
}

/**
 * What a test run shows. Standard output and standard error stay apart: run
 * together, a message on one stream could not be told from the other, nor
 * where one ended.
 */
export function commandResultView(outcome: CommandOutcome): CommandResultView {
  if (outcome.kind === "failed")
    return { line: { key: "output.testFailed", values: { error: outcome.error } }, streams: [] };
  const { result } = outcome;
  const line: CommandResultView["line"] = result.timedOut
    ? { key: "output.testTimedOut", values: {} }
    : {
        key: "output.testResult",
        values: { code: result.exitCode === null ? "?" : String(result.exitCode), ms: String(result.durationMs) },
      };
  const streams = (["stdout", "stderr"] as const)
    .map((name) => ({ name, text: result[name].trim() }))
    .filter((stream) => stream.text !== "");
  return { line, streams };
}
