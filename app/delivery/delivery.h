#pragma once

// A finished text on its way to the user's application, with the one notice that says
// how it went; and paste-last, which delivers the newest history entry once more.

#include "app/delivery/text_inserter.h"
#include "tobrin-store/settings.h"

#include <memory>
#include <string_view>

namespace tobrin::app {

class Core;

// The settings' insertion choices: mode, paste key, restore delay, trailing space and
// the submit key (shift_enter presses Shift+Enter).
InsertOptions insert_options(const store::Settings& settings);

// Inserts `text` with the settings' options and emits one notice: "copied" or
// "inserted" on success. When the insertion fails, the text is copied to the
// clipboard instead, within the same turn of the inserter (no other delivery can come
// between the two), and the warning says which part failed: "copied_no_permission"
// ("keyboard input: ...") or "insert_failed" ("clipboard: ..."). When the copy fails
// too, nothing is on the clipboard: the error notice "insert_failed" carries both
// messages. A text of only white space is not delivered and emits nothing. Blocks for
// the whole insertion; runs on the caller's thread and holds no lock of Core.
void deliver_text(Core& core, const store::Settings& settings, std::string_view text);

// Delivers the newest history entry's text. A store failure and an empty history are
// logged only.
void paste_last_entry(Core& core);

// The body of the paste-last thread the shortcut and the tray start: paste_last_entry,
// then lets go of `core`.
void paste_last_thread_main(std::shared_ptr<Core> core);

} // namespace tobrin::app
