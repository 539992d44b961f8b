/** How many of the newest levels the breathing ring follows. */
export const RING_LEVELS = 4;
/** The ring's growth at full input level, as a share of the button. */
export const RING_GROWTH = 0.22;

/**
 * The scale of the circle behind the talk button: it grows with the loudest of
 * the newest levels, so the button breathes with the voice. A level is 0 to 1;
 * anything beyond is held at the edge, so a stray value cannot cover the page.
 */
export function ringScale(levels: readonly number[]): number {
  const loudest = Math.max(0, ...levels.slice(-RING_LEVELS));
  return 1 + RING_GROWTH * Math.min(1, loudest);
}
