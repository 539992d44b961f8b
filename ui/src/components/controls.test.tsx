import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderView, setUpView } from "../views/view-test-support";
import { settings } from "../test/fake-api";
import { Button } from "./Button";
import { DictationHint } from "./DictationHint";
import { ProgressBar } from "./ProgressBar";
import { Rating } from "./Rating";
import { SegmentedControl } from "./SegmentedControl";
import { Select } from "./Select";
import { Slider } from "./Slider";
import { TextField } from "./TextField";
import { Toggle } from "./Toggle";

describe("Toggle", () => {
  it.each([true, false])("reports the opposite of %s", (checked) => {
    const onChange = vi.fn();
    render(<Toggle checked={checked} onChange={onChange} label="Play sounds" />);
    fireEvent.click(screen.getByRole("switch", { name: "Play sounds" }));
    expect(onChange).toHaveBeenCalledWith(!checked);
  });
});

describe("Button", () => {
  it("takes no clicks while loading", () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" });
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button).toHaveProperty("disabled", true);
  });
});

describe("ProgressBar", () => {
  it.each([
    [0.456, "46"],
    [1.7, "100"],
    [-1, "0"],
    [null, null],
  ])("a value of %s reads %s", (value, now) => {
    render(<ProgressBar value={value} label="Downloading" />);
    expect(screen.getByRole("progressbar", { name: "Downloading" }).getAttribute("aria-valuenow")).toBe(now);
  });
});

it("Rating names its value out of five", () => {
  render(<Rating label="Accuracy" value={4} />);
  expect(screen.getByRole("img", { name: "Accuracy: 4/5" })).toBeTruthy();
});

describe("TextField", () => {
  it("ties its label and note to the input and marks an error", () => {
    const { rerender } = render(<TextField label="Server address" hint="An OpenAI-compatible server" />);
    const input = screen.getByLabelText("Server address");
    expect(input.getAttribute("aria-invalid")).toBeNull();
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe(
      "An OpenAI-compatible server",
    );
    rerender(<TextField label="Server address" hint="An OpenAI-compatible server" error="Not an address" />);
    expect(screen.getByLabelText("Server address").getAttribute("aria-invalid")).toBe("true");
    expect(screen.queryByText("An OpenAI-compatible server")).toBeNull();
  });
});

describe("choices", () => {
  it("report the chosen value", () => {
    const onSelect = vi.fn();
    const onSegment = vi.fn();
    const onSlide = vi.fn();
    render(
      <>
        <Select
          aria-label="Cancel key"
          value="Escape"
          onChange={onSelect}
          options={[
            { value: "Escape", label: "Esc" },
            { value: "F12", label: "F12" },
          ]}
        />
        <SegmentedControl
          label="Theme"
          value="light"
          onChange={onSegment}
          options={[
            { value: "light", label: "Light" },
            { value: "dark", label: "Dark" },
          ]}
        />
        <Slider
          label="Hold delay"
          value={600}
          min={200}
          max={3000}
          step={50}
          onChange={onSlide}
          format={(v) => `${v / 1000} s`}
        />
      </>,
    );
    fireEvent.change(screen.getByRole("combobox", { name: "Cancel key" }), { target: { value: "F12" } });
    fireEvent.click(screen.getByRole("radio", { name: "Dark" }));
    const slider = screen.getByRole("slider", { name: "Hold delay" });
    fireEvent.change(slider, { target: { value: "750" } });
    expect([onSelect.mock.calls, onSegment.mock.calls, onSlide.mock.calls]).toEqual([[["F12"]], [["dark"]], [[750]]]);
    expect(slider.getAttribute("aria-valuetext")).toBe("0.6 s");
    expect(screen.getByRole("radio", { name: "Light" }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("DictationHint", () => {
  it.each([
    [settings({ shortcut: { kind: "modifier", key: "RightCtrl" } }), "Hold Right Ctrl to talk·Shift locks·Esc cancels"],
    [
      settings({
        shortcut: { kind: "combo", mods: ["LeftCtrl"], key: "Space" },
        cancelKey: "F12",
        activationMode: "toggle",
      }),
      "Press Left CtrlSpace to talk·Shift locks·F12 cancels",
    ],
  ])("reads the shortcut, lock and cancel keys", (current, text) => {
    setUpView().stores.app.setState({ settings: current });
    const { container } = renderView(<DictationHint />);
    expect(container.textContent).toBe(text);
  });
});
