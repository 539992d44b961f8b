import { useEffect, useState } from "react";

/**
 * Numbers the requests of one kind so that only the newest one's answer is used.
 * The core answers in any order: a slow answer to an older search must not
 * replace the list of a newer one that came back first.
 */
export class LatestOnly {
  private latest = 0;

  /** Runs `request`; `apply` gets its answer only if no newer run began meanwhile. A failure keeps what is shown. */
  run<T>(request: () => Promise<T>, apply: (value: T) => void): Promise<void> {
    const ticket = ++this.latest;
    return request().then(
      (value) => {
        if (ticket === this.latest) apply(value);
      },
      () => {},
    );
  }

  /** Drops every answer still on its way. */
  stop(): void {
    this.latest += 1;
  }
}

/** A sequence for one view; answers that arrive after the view went away are dropped. */
export function useLatestOnly(): LatestOnly {
  const [sequence] = useState(() => new LatestOnly());
  useEffect(() => () => sequence.stop(), [sequence]);
  return sequence;
}
