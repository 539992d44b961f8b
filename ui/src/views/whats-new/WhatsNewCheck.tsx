import { useEffect } from "react";
import { useAppStore } from "../../stores/app-store";
import { WhatsNewDialog } from "./WhatsNewDialog";
import { createWhatsNewMemory, whatsNewDecision, type WhatsNewMemory } from "./whats-new-decision";

const pageLife = createWhatsNewMemory();

function record(version: string) {
  useAppStore
    .getState()
    .update({ lastSeenVersion: version })
    .catch(() => {});
}

/** Beside the main layout or the onboarding: shows the running version's notes once. */
export function WhatsNewCheck({ memory = pageLife }: { memory?: WhatsNewMemory }) {
  const lastSeenVersion = useAppStore((s) => s.settings?.lastSeenVersion ?? null);
  const onboardingDone = useAppStore((s) => s.settings?.onboardingDone ?? false);
  const version = useAppStore((s) => s.info?.version ?? null);
  const decision = version === null ? "nothing" : whatsNewDecision({ lastSeenVersion, onboardingDone }, version);

  useEffect(() => {
    if (decision !== "record" || version === null || memory.recorded.has(version)) return;
    memory.recorded.add(version);
    record(version);
  }, [decision, version, memory]);

  if (decision !== "show" || version === null || memory.closed.has(version)) return null;
  return (
    <WhatsNewDialog
      open
      version={version}
      onClose={() => {
        memory.closed.add(version);
        memory.recorded.add(version);
        record(version);
      }}
    />
  );
}
