import { useEffect } from "react";
import type { AppStore } from "../../stores/app-store";
import { WhatsNewDialog } from "./WhatsNewDialog";
import { createWhatsNewMemory, whatsNewDecision, type WhatsNewMemory } from "./whats-new-decision";
import { useAppState, usePageStores } from "../../shell/page-context";

const pageLife = createWhatsNewMemory();

function record(app: AppStore, version: string) {
  app
    .getState()
    .update({ lastSeenVersion: version })
    .catch(() => {});
}

/** Beside the main layout or the onboarding: shows the running version's notes once. */
export function WhatsNewCheck({ memory = pageLife }: { memory?: WhatsNewMemory }) {
  const app = usePageStores().app;
  const lastSeenVersion = useAppState((s) => s.settings?.lastSeenVersion ?? null);
  const onboardingDone = useAppState((s) => s.settings?.onboardingDone ?? false);
  const version = useAppState((s) => s.info?.version ?? null);
  const decision = version === null ? "nothing" : whatsNewDecision({ lastSeenVersion, onboardingDone }, version);

  useEffect(() => {
    if (decision !== "record" || version === null || memory.recorded.has(version)) return;
    memory.recorded.add(version);
    record(app, version);
  }, [decision, version, memory, app]);

  if (decision !== "show" || version === null || memory.closed.has(version)) return null;
  return (
    <WhatsNewDialog
      open
      version={version}
      onClose={() => {
        memory.closed.add(version);
        memory.recorded.add(version);
        record(app, version);
      }}
    />
  );
}
