import { render } from "@testing-library/react";
import { expect, it } from "vitest";
import { fillSlots } from "./fill-slots";

it("puts elements at their marks and leaves other brackets as text", () => {
  const { container } = render(
    <p>
      {fillSlots("Drop an audio file here, or [pick]. [unknown] stays, so does […].", {
        pick: <button>choose</button>,
      })}
    </p>,
  );
  expect(container.textContent).toBe("Drop an audio file here, or choose. [unknown] stays, so does […].");
  expect(container.querySelector("p > button")?.textContent).toBe("choose");
});

it("fills a mark that opens the text and one used twice", () => {
  const { container } = render(<p>{fillSlots("[key] then [key]", { key: <kbd>Shift</kbd> })}</p>);
  expect([...container.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Shift", "Shift"]);
  expect(container.textContent).toBe("Shift then Shift");
});

it("does not mistake an inherited property name for a slot", () => {
  const { container } = render(<p>{fillSlots("[constructor] [toString]", {})}</p>);
  expect(container.textContent).toBe("[constructor] [toString]");
});
