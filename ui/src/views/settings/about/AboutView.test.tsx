import { act, fireEvent, screen, within } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { setUpView, renderView, viewStores } from "../../view-test-support";
import { AboutView } from "./AboutView";
import { LIBRARY_CREDITS, MAKER_URL, MODEL_CREDITS } from "./credits";

describe("the about view", () => {
  it("names the version, with Portable in a portable install, and an offer line with text", () => {
    setUpView({ info: { version: "0.1.0", portable: true } });
    renderView(<AboutView />);
    expect(screen.getByText("Version 0.1.0 · Portable")).toBeTruthy();
    expect(screen.getByText("Free to use, with no account needed.")).toBeTruthy();
  });

  it.each([true, false])("offers the update check only in a build that can update: %s", (updates) => {
    setUpView({ info: { updates } });
    renderView(<AboutView />);
    expect(screen.queryByRole("button", { name: "Check for updates" }) !== null).toBe(updates);
  });

  it("credits 25 libraries and the nine model families, each line with its text", () => {
    setUpView();
    renderView(<AboutView />);
    expect(LIBRARY_CREDITS).toHaveLength(25);
    expect(new Set(LIBRARY_CREDITS.map((c) => c.name)).size).toBe(25);
    for (const credit of LIBRARY_CREDITS) {
      expect(credit.name.trim()).not.toBe("");
      expect(credit.licence.trim()).not.toBe("");
      expect(screen.getAllByText(credit.name).length).toBeGreaterThan(0);
    }
    expect(MODEL_CREDITS).toHaveLength(9);
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([...MODEL_CREDITS]);
  });

  it("credits every library the build finds", () => {
    // Each outside library of the build, by the name its lookup uses, with the
    // credit that covers it; null for what only the tests use.
    const creditFor: Record<string, string | null> = {
      fmt: "{fmt}",
      nlohmann_json: "nlohmann/json",
      SQLite3: "SQLite",
      OpenSSL: "OpenSSL",
      LibArchive: "libarchive",
      GTest: null,
      benchmark: null,
      PkgConfig: null,
      Threads: null,
      libcurl: "curl",
      "icu-uc": "ICU",
      "cpp-httplib": null,
      opencc: "OpenCC",
      soxr: "SoX Resampler",
      libavformat: "FFmpeg",
      libavcodec: "FFmpeg",
      libavutil: "FFmpeg",
      libswresample: "FFmpeg",
      "libsecret-1": "libsecret",
      libpulse: "PulseAudio client library",
      "libpulse-simple": "PulseAudio client library",
      "gio-2.0": "GTK and GLib",
      "gio-unix-2.0": "GTK and GLib",
      x11: "Xlib, XInput and XTest",
      xi: "Xlib, XInput and XTest",
      xtst: "Xlib, XInput and XTest",
      xext: "Xlib, XInput and XTest",
      "gtk+-3.0": "GTK and GLib",
      "webkit2gtk-4.1": "WebKitGTK and libsoup",
      "libsoup-3.0": "WebKitGTK and libsoup",
      "ayatana-appindicator3-0.1": "Ayatana AppIndicator",
      libsodium: "libsodium",
      libbrotlidec: "Brotli",
      libbrotlienc: "Brotli",
      cld2: "CLD2",
    };
    const build = readFileSync(resolve(__dirname, "../../../../../cmake/dependencies.cmake"), "utf8");
    const found = [
      ...[...build.matchAll(/find_package\((\w+)/g)].map((m) => m[1]!),
      // pkg-config lookups come as pairs of a target name and a module.
      ...(/set\(tobrin_pkg_config_modules([^)]*)\)/.exec(build)?.[1] ?? "")
        .trim()
        .split(/\s+/)
        .filter((_, i) => i % 2 === 1),
      ...[...build.matchAll(/find_library\(\w+ (\w+)/g)].map((m) => m[1]!),
    ];
    expect(found).toContain("libsodium");
    const credited = new Set(LIBRARY_CREDITS.map((c) => c.name));
    const missing = found.filter(
      (name) => creditFor[name] === undefined || (creditFor[name] !== null && !credited.has(creditFor[name]!)),
    );
    expect(missing).toEqual([]);
  });

  it("credits each bundled component as the installed notices file does", () => {
    // The notices file is written from this list at build time (tools/make_notices.py),
    // which also checks the page's bundled packages against its groups.
    const bundled = JSON.parse(
      readFileSync(resolve(__dirname, "../../../../../assets/licenses/components.json"), "utf8"),
    ) as { components: { name: string; licence: string }[]; page: { name: string; licence: string }[] };
    const listed = [...bundled.components, ...bundled.page].map(({ name, licence }) => ({ name, licence }));
    expect(listed.length).toBeGreaterThan(0);
    const credited = LIBRARY_CREDITS.map(({ name, licence }) => ({ name, licence }));
    expect(credited).toEqual(expect.arrayContaining(listed));
  });

  it("shows the release notes without recording them as seen, and opens the maker's site", async () => {
    const openUrl = vi.fn(async () => {});
    const { updateSettings } = setUpView({ settings: { lastSeenVersion: null }, api: { openUrl } });
    renderView(<AboutView />);
    fireEvent.click(screen.getByRole("button", { name: "What's new" }));
    const dialog = within(screen.getByRole("dialog", { name: "What's new in Tobrin 0.1.0" }));
    expect(dialog.getAllByRole("listitem")).toHaveLength(6);
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Got it" })));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(updateSettings).not.toHaveBeenCalled();
    expect(viewStores().app.getState().settings!.lastSeenVersion).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Visit Wolt Labs" }));
    expect(openUrl).toHaveBeenCalledWith(MAKER_URL);
  });
});
