import type { UiSettings } from "../../bridge/types";
import { releaseNotes } from "./release-notes";

export type WhatsNewDecision = "nothing" | "record" | "show";

/**
 * What the main window does about the running version's notes:
 * - nothing once the version is recorded as seen;
 * - record it silently during the onboarding (a new user has just installed
 *   this version) or when the version has no notes;
 * - otherwise show the notes. Versions are not ordered: any other version is new.
 */
export function whatsNewDecision(
  settings: Pick<UiSettings, "lastSeenVersion" | "onboardingDone">,
  version: string,
): WhatsNewDecision {
  if (settings.lastSeenVersion === version) return "nothing";
  if (!settings.onboardingDone || releaseNotes(version) === undefined) return "record";
  return "show";
}

/**
 * What this page life has already done about a version. A recording that the
 * core refuses puts the old settings back, which asks for the same recording
 * again: without this memory a failing save became an endless cycle of update,
 * refusal and roll-back. Each version is recorded at most once per page life,
 * and notes the user closed stay closed even when saving that failed.
 */
export interface WhatsNewMemory {
  recorded: Set<string>;
  closed: Set<string>;
}

export function createWhatsNewMemory(): WhatsNewMemory {
  return { recorded: new Set(), closed: new Set() };
}
