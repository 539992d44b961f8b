#pragma once

#include "desktop/clipboard.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tobrin::testing {

// A clipboard held in memory, with the ways a real one misbehaves at hand. Every call
// is told to `on_call` ("snapshot", "set <text>", "read", "wait 150", "restore"), for
// a journal shared with the key output's fake. Safe to call from several threads.
class FakeClipboard final : public desktop::Clipboard {
public:
    // What the clipboard holds now. Text is kept under UTF8_STRING.
    desktop::ClipboardSnapshot contents;
    // The owner never answers: no snapshot, no text (until we own the clipboard).
    bool answers { true };
    // set_text calls that fail outright, and ones that report success but leave the
    // clipboard as it was (another program took it straight back).
    int failing_sets { 0 };
    int ignored_sets { 0 };
    std::optional<desktop::DesktopError> restore_error;
    // Run while the paste waits for the target to fetch: another program copying then.
    std::function<void(FakeClipboard&)> during_wait;
    std::function<void(const std::string&)> on_call;

    static desktop::ClipboardSnapshot text_contents(std::string text)
    {
        return { { { "UTF8_STRING", "UTF8_STRING", 8, std::move(text) } }, false };
    }

    std::optional<std::string> text() const
    {
        std::lock_guard lock(m_mutex);
        return text_locked();
    }

    std::expected<void, desktop::DesktopError> set_text(std::string_view text) override
    {
        record("set " + std::string(text));
        std::lock_guard lock(m_mutex);
        if (failing_sets > 0) {
            --failing_sets;
            return std::unexpected(desktop::DesktopError(desktop::DesktopErrorKind::ClipboardNotSet));
        }
        if (ignored_sets > 0) {
            --ignored_sets;
            return {};
        }
        contents = text_contents(std::string(text));
        answers = true; // we own it now and answer ourselves
        return {};
    }

    std::optional<std::string> read_text() override
    {
        record("read");
        std::lock_guard lock(m_mutex);
        if (!answers)
            return std::nullopt;
        return text_locked();
    }

    std::optional<desktop::ClipboardSnapshot> snapshot() override
    {
        record("snapshot");
        std::lock_guard lock(m_mutex);
        if (!answers)
            return std::nullopt;
        return contents;
    }

    std::expected<void, desktop::DesktopError> restore(const desktop::ClipboardSnapshot& snapshot) override
    {
        record("restore");
        std::lock_guard lock(m_mutex);
        if (restore_error)
            return std::unexpected(*restore_error);
        if (!snapshot.entries.empty() || !snapshot.incomplete)
            contents = snapshot;
        return {};
    }

    bool wait_for_fetch(std::chrono::milliseconds limit) override
    {
        record("wait " + std::to_string(limit.count()));
        if (during_wait)
            during_wait(*this);
        return true;
    }

private:
    std::optional<std::string> text_locked() const
    {
        for (const auto& entry : contents.entries)
            if (entry.target == "UTF8_STRING")
                return entry.bytes;
        return std::nullopt;
    }

    void record(const std::string& call)
    {
        if (on_call)
            on_call(call);
    }

    mutable std::mutex m_mutex;
};

} // namespace tobrin::testing
