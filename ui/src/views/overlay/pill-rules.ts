import type { Notice, OverlayPosition, OverlayStyle, RecordingState } from "../../bridge/types";
import { isRecordingActive } from "../../stores/recording-store";

// The pill's size in CSS pixels. The shell's window is 420 x 140 and the pill sits
// 8 px from its top or bottom edge, centred: 260 x 56 when compact, and in the
// live style up to 400 x 128 (the 56 px row, at most 58 px of text and 14 px
// below it). The shell's click zone has to cover that rectangle, or the cancel
// button of the live pill lets clicks fall through to the window behind it.
// A failure takes 400 x 128 in either style, so that its whole sentence wraps
// inside it in every language; the shell's zone, which is also the window's
// shape where nothing composites, is that rectangle in the error state.
export const PILL_FRAME_PADDING = 8;
export const PILL_ROW_HEIGHT = 56;
export const PILL_WIDTH = { compact: 260, live: 400 } as const;
export const LIVE_TEXT_MAX_HEIGHT = 58;
export const LIVE_BLOCK_BOTTOM = 14;
export const ERROR_PILL = { width: 400, height: 128 } as const;
/** The error's text: its line height, and the room it has beside the logo and the icon. */
export const ERROR_LINE_HEIGHT = 18;
export const ERROR_TEXT_WIDTH = ERROR_PILL.width - 12 - 28 - 10 - 16 - 8 - 16;
export const ERROR_BLOCK_PADDING = 10;

export const BAR_COUNT = 20;
export const ERROR_NOTICE_MS = 3_200;
export const SUCCESS_NOTICE_MS = 1_200;

/** The largest rectangle the pill can take in a style: the shell's click zone must cover it. */
export function pillBounds(style: OverlayStyle): { width: number; height: number } {
  const live = { width: PILL_WIDTH.live, height: PILL_ROW_HEIGHT + LIVE_TEXT_MAX_HEIGHT + LIVE_BLOCK_BOTTOM };
  const largest = style === "live" ? live : { width: PILL_WIDTH.compact, height: PILL_ROW_HEIGHT };
  return {
    width: Math.max(largest.width, ERROR_PILL.width),
    height: Math.max(largest.height, ERROR_PILL.height),
  };
}

/** One level bar: 4 px at silence, 26 px at full scale. Levels arrive from 0 to 1. */
export function levelBar(level: number): { height: number; opacity: number } {
  const l = Math.min(1, level);
  return { height: 4 + l * 22, opacity: 0.55 + l * 0.45 };
}

/** The newest levels the pill draws, oldest first. */
export function shownLevels(levels: readonly number[]): number[] {
  return levels.slice(-BAR_COUNT);
}

/** The pill speaks of failures and of delivered text; the main window shows the rest. */
export function acceptsNotice(notice: Notice): boolean {
  return notice.kind === "error" || notice.code === "inserted" || notice.code === "copied";
}

export function noticeDuration(notice: Notice): number {
  return notice.kind === "error" ? ERROR_NOTICE_MS : SUCCESS_NOTICE_MS;
}

export interface PillInputs {
  state: RecordingState;
  error: string | null;
  liveText: string;
  notice: Notice | null;
  position: OverlayPosition;
  style: OverlayStyle;
}

export interface PillView {
  recording: boolean;
  /** The code of the failure to show, from the state or from a held notice. */
  errorCode: string | null;
  /** The code of the outcome to show ("inserted", "copied"). */
  successCode: string | null;
  visible: boolean;
  live: boolean;
  cancellable: boolean;
}

export function pillView({ state, error, liveText, notice, position, style }: PillInputs): PillView {
  const recording = isRecordingActive(state);
  // A notice waits while a recording runs; it shows afterwards if its time is left.
  const shown = recording ? null : notice;
  const errorCode = state === "error" ? error : shown?.kind === "error" ? shown.code : null;
  const successCode = errorCode === null && shown && shown.kind !== "error" && state === "idle" ? shown.code : null;
  return {
    recording,
    errorCode: state === "transcribing" ? null : errorCode,
    successCode,
    visible: position !== "hidden" && (state !== "idle" || shown !== null),
    live: style === "live" && recording && liveText !== "",
    cancellable: recording || state === "transcribing",
  };
}
