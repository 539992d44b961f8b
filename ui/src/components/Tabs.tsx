import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { joinClasses } from "../lib/format";

export interface TabItem<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

export interface TabsProps<T extends string> {
  value: T;
  onChange: (value: T) => void;
  items: readonly TabItem<T>[];
  label?: string;
  idPrefix?: string;
}

const FADE_PX = 32;

function tabById(row: Element | null, id: string): HTMLElement | undefined {
  return [...(row?.querySelectorAll<HTMLElement>('[role="tab"]') ?? [])].find((tab) => tab.id === id);
}

function isRightToLeft(element: Element): boolean {
  return element.closest("[dir]")?.getAttribute("dir") === "rtl";
}

/** Which ends of a scrolled row hide more tabs (more than 1 px beyond the edge). */
export function hiddenEdges(scrollOffset: number, scrollWidth: number, clientWidth: number) {
  // Right-to-left rows scroll from 0 towards negative offsets; the distance from
  // the reading start is the same either way.
  const fromStart = Math.abs(scrollOffset);
  const room = scrollWidth - clientWidth;
  return { start: fromStart > 1, end: room - fromStart > 1 };
}

function fadeMask(edges: { start: boolean; end: boolean }, rtl: boolean): string | undefined {
  if (!edges.start && !edges.end) return undefined;
  const startStop = edges.start ? `transparent 0, #000 ${FADE_PX}px` : "#000 0";
  const endStop = edges.end ? `#000 calc(100% - ${FADE_PX}px), transparent 100%` : "#000 100%";
  return `linear-gradient(to ${rtl ? "left" : "right"}, ${startStop}, ${endStop})`;
}

export function Tabs<T extends string>({ value, onChange, items, label, idPrefix = "tab" }: TabsProps<T>) {
  const rowRef = useRef<HTMLDivElement>(null);
  const [mask, setMask] = useState<string | undefined>(undefined);

  const measure = useCallback(() => {
    const row = rowRef.current;
    if (!row) return;
    setMask(fadeMask(hiddenEdges(row.scrollLeft, row.scrollWidth, row.clientWidth), isRightToLeft(row)));
  }, []);

  useLayoutEffect(() => {
    measure();
    const row = rowRef.current;
    if (!row || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    return () => observer.disconnect();
  }, [measure]);

  useEffect(() => {
    const tab = tabById(rowRef.current, `${idPrefix}-${value}`);
    tab?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [value, idPrefix]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = items.findIndex((item) => item.value === value);
    if (index < 0 || items.length === 0) return;
    const rtl = isRightToLeft(event.currentTarget);
    let next: number;
    switch (event.key) {
      case "ArrowRight":
        next = index + (rtl ? -1 : 1);
        break;
      case "ArrowLeft":
        next = index + (rtl ? 1 : -1);
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = items.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    const item = items[(next + items.length) % items.length]!;
    onChange(item.value);
    tabById(event.currentTarget, `${idPrefix}-${item.value}`)?.focus();
  };

  return (
    <div
      ref={rowRef}
      role="tablist"
      aria-label={label}
      onKeyDown={onKeyDown}
      onScroll={measure}
      style={mask ? { maskImage: mask, WebkitMaskImage: mask } : undefined}
      className="no-scrollbar flex gap-1 overflow-x-auto border-b border-line"
    >
      {items.map((item) => {
        const chosen = item.value === value;
        return (
          <button
            key={item.value}
            type="button"
            role="tab"
            id={`${idPrefix}-${item.value}`}
            aria-selected={chosen}
            aria-controls={`${idPrefix}-panel`}
            tabIndex={chosen ? 0 : -1}
            onClick={() => onChange(item.value)}
            className={joinClasses(
              "-mb-px inline-flex h-9 shrink-0 items-center gap-1.5 border-b-2 px-3 text-[13px] font-medium whitespace-nowrap transition-colors",
              chosen ? "border-accent text-fg" : "border-transparent text-fg-2 hover:border-line-strong hover:text-fg",
            )}
          >
            {item.icon}
            {item.label}
          </button>
        );
      })}
    </div>
  );
}
