import { useEffect, useRef, useState } from "react";

export interface Draft {
  /** What the field shows: the text being typed, or the stored value. */
  text: string;
  change(text: string): void;
  /** Sends the typed text when it differs from the stored value; for blur and Enter. */
  commit(): void;
}

/**
 * A text field's local draft of a stored value. Sending every keystroke lets the
 * core's answer (which trims) replace the text while the user is still typing,
 * so a space at the end vanished before the next word. The draft is sent on
 * blur or Enter; a refused value comes back into the field so nothing typed is lost.
 */
export function useDraft(stored: string, save: (text: string) => Promise<unknown>): Draft {
  const [draft, setDraft] = useState<string | null>(null);
  const latest = useRef<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const set = (text: string | null) => {
    latest.current = text;
    setDraft(text);
  };

  return {
    text: draft ?? stored,
    change: (text) => set(text),
    commit: () => {
      const typed = latest.current;
      if (typed === null) return;
      set(null);
      if (typed === stored) return;
      save(typed).catch(() => {
        // The store has already said why; give the text back unless the user typed on.
        if (mounted.current && latest.current === null) set(typed);
      });
    },
  };
}
