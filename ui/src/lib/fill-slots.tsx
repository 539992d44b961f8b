import { Fragment, type ReactNode } from "react";

const SLOT = /(\[\w+\])/;

/**
 * Puts elements into a catalog text at its slot marks ("[key]", "[pick]"), so each
 * language places the controls where its grammar wants them. A mark without a
 * slot, and any other bracketed text such as "[…]", stays as written.
 */
export function fillSlots(text: string, slots: Record<string, ReactNode>): ReactNode[] {
  return text
    .split(SLOT)
    .filter((piece) => piece !== "")
    .map((piece, index) => {
      const name = /^\[(\w+)\]$/.exec(piece)?.[1];
      if (name !== undefined && Object.prototype.hasOwnProperty.call(slots, name)) {
        return <Fragment key={index}>{slots[name]}</Fragment>;
      }
      return <Fragment key={index}>{piece}</Fragment>;
    });
}
