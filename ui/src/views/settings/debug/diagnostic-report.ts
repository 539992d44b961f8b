import type { KeyDiagnosticEvent, UiAppInfo, UiKeyDiagnosticStatus, UiTrigger } from "../../../bridge/types";
import { utcTime } from "./utc-time";

function triggerText(trigger: UiTrigger): string {
  return trigger.kind === "modifier" ? trigger.key : [...trigger.mods, trigger.key].join("+");
}

/** One event as the report writes it. */
export function reportEventLine(event: KeyDiagnosticEvent): string {
  if (event.kind === "shortcut") return `${utcTime(event.ts)} shortcut ${event.shortcut} ${event.event}`;
  const parts = [utcTime(event.ts), "key", event.key, event.side ?? "-", event.down ? "down" : "up"];
  if (event.injected) parts.push("injected");
  return parts.join(" ");
}

/**
 * The keyboard diagnostic as plain English text for a bug report. It is never
 * translated: whoever reads it reads it in one language, whatever the page's.
 */
export function diagnosticReport(
  info: Pick<UiAppInfo, "version" | "platform" | "portable">,
  status: UiKeyDiagnosticStatus | null,
  events: readonly KeyDiagnosticEvent[],
  now: number,
): string {
  const lines = [
    "Tobrin keyboard diagnostic",
    `Version ${info.version} (${info.platform}${info.portable ? ", portable" : ""})`,
    `Time ${new Date(now).toISOString()}`,
  ];
  if (status) {
    lines.push(
      `Hook: ${status.hookInstalled ? "installed" : "not installed"}, keys seen ${status.keysSeen}`,
      `Shortcuts disabled by TOBRIN_NO_HOTKEYS: ${status.hotkeysDisabled ? "yes" : "no"}`,
      `Keyboard permission: ${status.permission ? "yes" : "no"}`,
      `Trigger: ${triggerText(status.trigger)} (${status.trigger.kind})`,
      `Hold delay: ${status.holdDelayMs} ms`,
      `Activation: ${status.activationMode}`,
      `Recording: ${status.recording}`,
      "Listeners:",
    );
    if (status.shortcuts.length === 0) lines.push("  none running");
    for (const listener of status.shortcuts) {
      const held = listener.held.length > 0 ? listener.held.join(" ") : "none";
      lines.push(`  ${listener.shortcut}: ${listener.state}, held: ${held}`);
    }
  }
  lines.push(`Events (${events.length}, oldest first):`);
  for (const event of events) lines.push(`  ${reportEventLine(event)}`);
  return lines.join("\n");
}
