import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useElapsed } from "./use-elapsed";

function Clock({ start }: { start: number | null }) {
  return <span>{useElapsed(start)}</span>;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
});
afterEach(() => vi.useRealTimers());

it("counts from the start in 250 ms steps and stops without a start", () => {
  const { container, rerender } = render(<Clock start={99_000} />);
  expect(container.textContent).toBe("1000");
  act(() => vi.advanceTimersByTime(250));
  expect(container.textContent).toBe("1250");
  rerender(<Clock start={null} />);
  expect(container.textContent).toBe("0");
  expect(vi.getTimerCount()).toBe(0);
});

it("never goes below zero for a start in the future", () => {
  const { container } = render(<Clock start={105_000} />);
  expect(container.textContent).toBe("0");
});
