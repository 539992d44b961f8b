/*
 * Writes the JSON payloads of some page events and hands them to the sink's emit, which addresses
 * every window; the tray status is only returned as text for its caller to send.
 */
#include "app/core/events.h"
#include "tobrin-base/json_text.h"

#include <nlohmann/json.hpp>

namespace tobrin::app {

std::string write_tray_status_json(TrayHost host)
{
    return host == TrayHost::Present ? R"({"hostPresent":true})" : R"({"hostPresent":false})";
}

void emit_history_changed(EventSink& events)
{
    events.emit(kHistoryChangedEvent, "null");
}

void emit_history_progress(EventSink& events, HistoryOperation operation, std::uint64_t done, std::uint64_t total)
{
    // Keeps keys in insertion order; plain nlohmann::json would sort `done` before `operation`.
    nlohmann::ordered_json payload;
    payload["operation"] = operation == HistoryOperation::Clear ? "clear" : "import";
    payload["done"] = done;
    payload["total"] = total;
    events.emit(kHistoryProgressEvent, payload.dump());
}

void emit_live_text(EventSink& events, std::string_view text, LiveTextStage stage)
{
    nlohmann::ordered_json payload;
    payload["text"] = text;
    payload["final"] = stage == LiveTextStage::Final;
    events.emit(kLiveTextEvent, base::compact_json(payload));
}

} // namespace tobrin::app
