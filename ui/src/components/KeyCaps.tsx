import { joinClasses } from "../lib/format";

export type KeyCapSize = "sm" | "md" | "lg";

const SIZES: Record<KeyCapSize, string> = {
  sm: "h-[22px] min-w-[22px] px-1.5 text-[11.5px]",
  md: "h-[26px] min-w-[26px] px-2 text-[12.5px]",
  lg: "h-10 min-w-10 px-3 text-[15px] shadow-sm",
};

/** Keys side by side, always left to right: a shortcut reads the same in every language. */
export function KeyCaps({ keys, size = "md" }: { keys: readonly string[]; size?: KeyCapSize }) {
  return (
    <span dir="ltr" className="inline-flex items-center gap-1 align-middle">
      {keys.map((key, index) => (
        <kbd
          key={`${index}-${key}`}
          className={joinClasses(
            "inline-flex items-center justify-center rounded-md border border-line-strong border-b-[3px] bg-surface font-sans leading-none font-medium text-fg",
            SIZES[size],
          )}
        >
          {key}
        </kbd>
      ))}
    </span>
  );
}
