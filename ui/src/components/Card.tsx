import type { HTMLAttributes } from "react";
import { joinClasses } from "../lib/format";

export function Card({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={joinClasses("rounded-xl border border-line bg-surface", className)} {...rest} />;
}

/** A card whose rows are separated by lines. */
export function ListCard({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      className={joinClasses("divide-y divide-line rounded-xl border border-line bg-surface", className)}
      {...rest}
    />
  );
}
