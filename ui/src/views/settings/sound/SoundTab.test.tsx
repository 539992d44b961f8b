import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { UiInputDevice, UiSettings } from "../../../bridge/types";
import { settings as sample } from "../../../test/fake-api";
import { setUpView, toastTexts, renderView, viewStores } from "../../view-test-support";
import { InputLevelMeter, litBars } from "./InputLevelMeter";
import { SoundTab, soundErrorDetail } from "./SoundTab";

const DEVICES: UiInputDevice[] = [
  { id: "pulse:builtin", name: "Built-in Microphone", isDefault: true },
  { id: "pulse:usb", name: "USB Microphone", isDefault: false },
];

afterEach(() => vi.useRealTimers());

describe("the level meter", () => {
  it.each([
    [0, 0],
    [0.5, 12],
    [0.9, 22],
    [1, 24],
    [1.7, 24],
    [-0.2, 0],
    [Number.NaN, 0],
  ])("a level of %d lights %d bars", (level, bars) => {
    expect(litBars(level)).toBe(bars);
  });

  it.each([
    [0.5, 12, 0],
    [0.9, 21, 1],
    [1, 21, 3],
  ])("at %d it lights %d accent bars and %d danger bars, and only while active", (level, accent, danger) => {
    setUpView().stores.recording.setState({ levels: [0.1, level] });
    const { rerender } = renderView(<InputLevelMeter active label="Input level" />);
    const bars = () => [...screen.getByRole("meter").children].map((bar) => bar.getAttribute("data-lit"));
    expect(bars().filter((b) => b === "on")).toHaveLength(accent);
    expect(bars().filter((b) => b === "loud")).toHaveLength(danger);
    expect(screen.getByRole("meter", { name: "Input level" }).getAttribute("aria-valuenow")).toBe(
      String(Math.round(level * 100)),
    );
    rerender(<InputLevelMeter active={false} label="Input level" />);
    expect(bars().every((b) => b === null)).toBe(true);
  });
});

describe("the microphone test", () => {
  function setUp(fields: Partial<UiSettings> = {}) {
    const startMicTest = vi.fn(async () => {});
    const stopMicTest = vi.fn(async () => {});
    setUpView({ settings: fields, api: { listInputDevices: async () => DEVICES, startMicTest, stopMicTest } });
    return { startMicTest, stopMicTest };
  }

  it("ends by itself after 8 seconds", async () => {
    vi.useFakeTimers();
    const { startMicTest, stopMicTest } = setUp({ microphoneId: "pulse:usb" });
    renderView(<SoundTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    expect(startMicTest).toHaveBeenCalledWith("pulse:usb");
    expect(screen.getByText("Speak now. The bars should move.")).toBeTruthy();
    act(() => viewStores().recording.getState().pushLevel(0.5));
    expect(screen.getByRole("meter").getAttribute("aria-valuenow")).toBe("50");
    await act(async () => vi.advanceTimersByTime(7_999));
    expect(stopMicTest).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(stopMicTest).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Test" })).toBeTruthy();
    expect(screen.getByText("Check that Tobrin can hear you.")).toBeTruthy();
    expect(screen.getByRole("meter").getAttribute("aria-valuenow")).toBe("0");
  });

  it("starts again on another microphone with a fresh 8 seconds", async () => {
    vi.useFakeTimers();
    const { startMicTest, stopMicTest } = setUp();
    renderView(<SoundTab />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    await act(async () => vi.advanceTimersByTime(5_000));
    await act(async () =>
      fireEvent.change(screen.getByRole("combobox", { name: "Input device" }), { target: { value: "pulse:usb" } }),
    );
    expect(startMicTest.mock.calls).toEqual([[null], ["pulse:usb"]]);
    expect(stopMicTest).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(7_999));
    expect(stopMicTest).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(stopMicTest).toHaveBeenCalledTimes(2);
  });

  it("stops when the tab goes away", async () => {
    const { stopMicTest } = setUp();
    const { unmount } = renderView(<SoundTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    unmount();
    expect(stopMicTest).toHaveBeenCalledTimes(1);
  });
});

describe("the sound tab", () => {
  it("shows the defaults", async () => {
    setUpView({ settings: { soundVolume: 0.5 }, api: { listInputDevices: async () => DEVICES } });
    renderView(<SoundTab />);
    const mic = screen.getByRole("combobox", { name: "Input device" }) as HTMLSelectElement;
    expect(mic.selectedOptions[0]!.textContent).toBe("System default");
    expect(screen.getByRole("switch", { name: "Keep microphone ready" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuetext")).toBe("50%");
    expect(screen.getAllByText("Default sound")).toHaveLength(3);
    expect(screen.queryByRole("button", { name: "Reset to default" })).toBeNull();
    await act(async () => {});
    expect([...mic.options].map((o) => o.textContent)).toEqual([
      "System default",
      "Built-in Microphone",
      "USB Microphone",
    ]);
  });

  it("names a stored microphone that is not plugged in as not available", async () => {
    setUpView({ settings: { microphoneId: "pulse:gone" }, api: { listInputDevices: async () => DEVICES } });
    renderView(<SoundTab />);
    await act(async () => {});
    const mic = screen.getByRole("combobox", { name: "Input device" }) as HTMLSelectElement;
    expect(mic.value).toBe("pulse:gone");
    expect(mic.selectedOptions[0]!.textContent).toBe("pulse:gone (not available)");
  });

  it("sends the volume in steps of 0.05 and hides volume and sounds while sounds are off", async () => {
    const { updateSettings } = setUpView({ api: { listInputDevices: async () => [] } });
    renderView(<SoundTab />);
    await act(async () =>
      fireEvent.change(screen.getByRole("slider", { name: "Volume" }), { target: { value: "35" } }),
    );
    expect(updateSettings).toHaveBeenLastCalledWith({ soundVolume: 0.35 });
    await act(async () => fireEvent.click(screen.getByRole("switch", { name: "Play sounds" })));
    expect(screen.queryByRole("slider", { name: "Volume" })).toBeNull();
    expect(screen.queryByText("Your sounds")).toBeNull();
  });

  it.each([
    ["too_long", "The sound is longer than 3 seconds."],
    ["Error: too_large", "The file is larger than 2 MB."],
    ["unknown sound `beep`", "unknown sound `beep`"],
  ])("explains the refusal %j", (error, detail) => {
    expect(soundErrorDetail(error)).toBe(detail);
  });

  it("uses a chosen file, resets it, and says why a file was refused", async () => {
    const setCustomSound = vi
      .fn()
      .mockResolvedValueOnce(sample({ customSounds: { start: "click.wav", stop: null, cancel: null } }))
      .mockRejectedValueOnce("too_long");
    const resetCustomSound = vi.fn(async () => sample());
    const pickFile = vi
      .fn()
      .mockResolvedValueOnce("/home/you/click.wav")
      .mockResolvedValueOnce("/home/you/long.wav")
      .mockResolvedValueOnce(null);
    setUpView({ api: { listInputDevices: async () => [], setCustomSound, resetCustomSound, pickFile } });
    renderView(<SoundTab />);
    const startRow = () => within(screen.getByText("Start sound").closest("div.px-4")! as HTMLElement);
    await act(async () => fireEvent.click(startRow().getByRole("button", { name: "Choose file" })));
    expect(setCustomSound).toHaveBeenCalledWith("start", "/home/you/click.wav");
    expect(startRow().getByText("click.wav")).toBeTruthy();
    await act(async () => fireEvent.click(startRow().getByRole("button", { name: "Choose file" })));
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not use this sound", detail: "The sound is longer than 3 seconds." },
    ]);
    expect(viewStores().app.getState().settings!.customSounds.start).toBe("click.wav");
    await act(async () => fireEvent.click(startRow().getByRole("button", { name: "Choose file" })));
    expect(setCustomSound).toHaveBeenCalledTimes(2);
    await act(async () => fireEvent.click(startRow().getByRole("button", { name: "Reset to default" })));
    expect(resetCustomSound).toHaveBeenCalledWith("start");
    expect(startRow().getByText("Default sound")).toBeTruthy();
  });
});
