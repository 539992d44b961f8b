import type { UiCleanup, UiPrompt } from "../../../bridge/types";

/** A prompt edited in place keeps the active prompt; a new one goes last and becomes active. */
export function savePrompt(cleanup: UiCleanup, prompt: UiPrompt): UiCleanup {
  if (cleanup.prompts.some((p) => p.id === prompt.id)) {
    return { ...cleanup, prompts: cleanup.prompts.map((p) => (p.id === prompt.id ? prompt : p)) };
  }
  return { ...cleanup, prompts: [...cleanup.prompts, prompt], activePromptId: prompt.id };
}

/** Deleting the active prompt makes the first remaining one active ("" when none remains). */
export function deletePrompt(cleanup: UiCleanup, id: string): UiCleanup {
  const prompts = cleanup.prompts.filter((p) => p.id !== id);
  const activePromptId = cleanup.activePromptId === id ? (prompts[0]?.id ?? "") : cleanup.activePromptId;
  return { ...cleanup, prompts, activePromptId };
}

export function selectPrompt(cleanup: UiCleanup, id: string): UiCleanup {
  return { ...cleanup, activePromptId: id };
}

/** A new prompt's id: "p-" and the time in milliseconds. */
export function newPromptId(now: number = Date.now()): string {
  return `p-${now}`;
}
