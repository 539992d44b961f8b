#pragma once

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
//   __deliver(event, payloadJson): called by the native side to hand over an event.
// Calls travel as JSON text through the "tobrin" script message handler; replies
// come back as JSON text {"ok":true,"value":...} or {"ok":false,"error":"..."},
// carried as the message of the rejected postMessage promise (the native side
// answers with text only, never with a JavaScript value: see page_bridge.cpp).
inline constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  if (window.__TOBRIN__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.tobrin)
    return;
  const channel = window.webkit.messageHandlers.tobrin;
  const handlers = new Map();
  const dropped = "command dropped without a reply";
  const invoke = (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then(
      () => {
        // Only WebKit itself resolves, with nothing, for a reply it dropped unanswered.
        throw dropped;
      },
      (carrier) => {
        const text = carrier && typeof carrier.message === "string" ? carrier.message : String(carrier);
        let reply;
        try {
          reply = JSON.parse(text);
        } catch {
          throw text;
        }
        if (reply && reply.ok === true) return reply.value;
        throw reply && typeof reply.error === "string" ? reply.error : text;
      });
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event, target: { kind: "Any" } }).then((id) => {
      handlers.set(id, { event, handler });
      return () => {
        if (handlers.delete(id)) invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
      };
    });
  const convertFileSrc = (path) => "asset://localhost/" + encodeURIComponent(path);
  const mediaSrc = (path) =>
    fetch(convertFileSrc(path)).then((response) => {
      if (!response.ok) throw "asset refused: " + response.status;
      return response.blob();
    }).then((blob) => URL.createObjectURL(blob));
  const deliver = (event, payloadJson) => {
    const payload = JSON.parse(payloadJson);
    for (const [id, entry] of Array.from(handlers)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, "__TOBRIN__", {
    value: Object.freeze({ invoke, listen, convertFileSrc, mediaSrc, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)js";

} // namespace tobrin::desktop
