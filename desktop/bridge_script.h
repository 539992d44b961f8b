#pragma once

#include "desktop/desktop_preferences.h"

#include <string>
#include <string_view>

namespace tobrin::desktop {

// Injected at document start into every page the framework shows. It defines the
// page's only door to the native side, window.__TOBRIN__:
//   invoke(command, args) -> Promise: the command's JSON value, or rejects with
//       its error text (a plain string);
//   listen(event, handler) -> Promise<unlisten()>: handler({event, id, payload});
//   convertFileSrc(path) -> the asset:// address of a local file (images, fetch);
//   mediaSrc(path) -> Promise: a blob: address of the file for <audio>/<video>
//       (WebKit's media player cannot read custom schemes; the policy must allow
//       connect-src asset: and media-src blob:);
//   __deliver(event, payloadJson): hands an event to the listeners as if the native
//       side had sent it;
//   desktopPreferences() -> {dark, reducedMotion}: the desktop's appearance choices
//       (desktop_preferences.h), known from the document's start;
//   onDesktopPreferences(handler) -> stop(): handler(preferences) at each change,
//       which come as the event kDesktopPreferencesEvent (the page needs to be
//       allowed to listen).
// Calls are posted as JSON text {"cmd": name, "args": value} to ipc://localhost/invoke
// (the page's policy must allow connect-src ipc:); the response's body is JSON text
// {"ok":true,"value":...} or {"ok":false,"error":"..."}. From the first listen() on
// (once the page has loaded), one request to ipc://localhost/events always waits: the
// native side answers it with the events that came, [[event, payload], ...], and the
// next one is made.
// The script is a function of the preferences when the document starts.
inline constexpr std::string_view kBridgeScript = R"js(((desktopAtStart) => {
  "use strict";
  if (window.__TOBRIN__)
    return;
  const address = "ipc://localhost/";
  const handlers = new Map();
  const invoke = (cmd, args) => {
    const body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    return fetch(address + "invoke", { method: "POST", body, cache: "no-store" }).then(
      (response) => response.text(),
      (error) => {
        throw "the program did not answer: " + String(error);
      }).then((text) => {
        let reply;
        try {
          reply = JSON.parse(text);
        } catch {
          throw text;
        }
        if (reply && reply.ok === true) return reply.value;
        throw reply && typeof reply.error === "string" ? reply.error : text;
      });
  };
  const dispatch = (event, payload) => {
    for (const [id, entry] of Array.from(handlers)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  let waiting = false;
  const wait = () => {
    fetch(address + "events", { method: "POST", cache: "no-store" })
      .then((response) => response.json())
      .then((batch) => {
        if (!Array.isArray(batch)) throw batch;
        for (const [event, payload] of batch) dispatch(event, payload);
        wait();
      })
      .catch((error) => {
        console.error("events from the program:", error);
        setTimeout(wait, 1000);
      });
  };
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event, target: { kind: "Any" } }).then((id) => {
      handlers.set(id, { event, handler });
      if (!waiting) {
        waiting = true;
        // Not before the page has loaded: a request still open then would keep the
        // page loading in WebKit's eyes. Events meanwhile wait on the native side.
        if (document.readyState === "complete") wait();
        else window.addEventListener("load", wait, { once: true });
      }
      return () => {
        if (handlers.delete(id)) invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
      };
    });
  let desktop = Object.freeze(desktopAtStart);
  const desktopHandlers = new Set();
  let followingDesktop = false;
  const desktopPreferences = () => desktop;
  const takeDesktopPreferences = ({ payload }) => {
    const next = { dark: payload.dark === true, reducedMotion: payload.reducedMotion === true };
    if (next.dark === desktop.dark && next.reducedMotion === desktop.reducedMotion) return;
    desktop = Object.freeze(next);
    for (const handler of Array.from(desktopHandlers)) {
      try {
        handler(desktop);
      } catch (error) {
        console.error(error);
      }
    }
  };
  const onDesktopPreferences = (handler) => {
    const entry = (preferences) => handler(preferences);
    desktopHandlers.add(entry);
    if (!followingDesktop) {
      followingDesktop = true;
      listen("tobrin://desktop-preferences", takeDesktopPreferences).catch((error) => {
        followingDesktop = false;
        console.error("the desktop's preferences:", error);
      });
    }
    return () => {
      desktopHandlers.delete(entry);
    };
  };
  const convertFileSrc = (path) => "asset://localhost/" + encodeURIComponent(path);
  const mediaSrc = (path) =>
    fetch(convertFileSrc(path)).then((response) => {
      if (!response.ok) throw "asset refused: " + response.status;
      return response.blob();
    }).then((blob) => URL.createObjectURL(blob));
  const deliver = (event, payloadJson) => dispatch(event, JSON.parse(payloadJson));
  Object.defineProperty(window, "__TOBRIN__", {
    value: Object.freeze({ invoke, listen, convertFileSrc, mediaSrc, __deliver: deliver, desktopPreferences,
      onDesktopPreferences }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}))js";

inline std::string bridge_script(const DesktopPreferences& preferences)
{
    return std::string(kBridgeScript) + "(" + page_preferences_json(preferences) + ");";
}

} // namespace tobrin::desktop
