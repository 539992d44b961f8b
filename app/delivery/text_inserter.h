#pragma once

// Putting a finished text into whatever application has the keyboard focus: pasted
// through the clipboard (the user's clipboard is put back afterwards), typed as
// synthesized keys, or only copied; then, if asked, a key that submits it.

#include "app/core/app_error.h"
#include "tobrin-store/settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrin::desktop {
class Clipboard;
struct ClipboardSnapshot;
} // namespace tobrin::desktop

namespace tobrin::platform {
class KeyboardOutput;
struct KeyOutputError;
} // namespace tobrin::platform

namespace tobrin::app {

// Pressed 40 ms after the text. Shift+Enter is the new line of chat programs that
// send on Enter.
enum class SubmitKey { Enter, CtrlEnter, ShiftEnter };

struct InsertOptions {
    // How long the focused application is given to fetch a pasted text before the
    // user's clipboard is put back (it is put back as soon as it fetched).
    std::uint64_t restore_delay_ms { 150 };
    std::optional<SubmitKey> submit;
    store::InsertMode mode { store::InsertMode::Paste };
    store::PasteKey paste_key { store::PasteKey::CtrlV };
    // One space after a text that does not end in white space.
    bool trailing_space { false };
    bool operator==(const InsertOptions&) const = default;
};

// Leaves the text on the clipboard and nothing more: for copying and for the second
// attempt after a failed insertion.
InsertOptions copy_only_insert_options();

enum class InsertErrorKind {
    Clipboard, // a clipboard step failed, or the clipboard never showed the text
    Input,     // the synthesized keys could not be sent
    Command,   // the command run after a dictation could not be started or waited for
};

using InsertError = AppError<InsertErrorKind>;

inline constexpr std::string_view kClipboardNotTaken = "the clipboard did not take the text; nothing was pasted";

// `text` with every CR LF as LF and no LF at the end: how two clipboard texts are
// compared, since programs differ in the line ends they hand back.
std::string comparable_text(std::string_view text);

// A run of characters, a Tab or an Enter: how a text is typed.
struct TypingPiece {
    enum class Kind { Text, Tab, Enter } kind;
    std::u32string text {}; // Text only: at most kTypingPieceLength characters
    bool operator==(const TypingPiece&) const = default;
};

inline constexpr std::size_t kTypingPieceLength = 32;

// Tabs become Tab pieces, LF and lone CR Enter pieces, everything else text pieces of
// at most 32 characters; bytes that are not UTF-8 type as U+FFFD.
std::vector<TypingPiece> typing_pieces(std::string_view text);

using KeyboardOutputOpener =
    std::function<std::expected<std::unique_ptr<platform::KeyboardOutput>, platform::KeyOutputError>()>;
// How the insertion waits between its steps; tests record the pauses instead.
using Pause = std::function<void(std::chrono::milliseconds)>;

// The one way into the focused application: every insertion of the process (a
// delivery, paste-last, re-inserting an entry, a copy) goes through one TextInserter
// and takes turns on its lock, waits included, so no two interleave their clipboard
// and key traffic.
class TextInserter {
public:
    // `open_keys` is called on the first insertion that needs keys, and again after a
    // connection failed.
    TextInserter(std::shared_ptr<desktop::Clipboard> clipboard, KeyboardOutputOpener open_keys, Pause pause = {});
    ~TextInserter();
    TextInserter(const TextInserter&) = delete;
    TextInserter& operator=(const TextInserter&) = delete;

    // The right to insert: while a Turn lives no other insertion runs. Turns are
    // given in the order they were asked for, so deliveries keep their order and a
    // caller that asks again never overtakes one already waiting.
    class Turn {
    public:
        Turn(Turn&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
        {
        }
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (m_owner)
                m_owner->end_turn();
        }

    private:
        friend class TextInserter;
        explicit Turn(TextInserter& owner)
            : m_owner(&owner)
        {
        }
        TextInserter* m_owner;
    };
    [[nodiscard]] Turn take_turn();

    // Blocks for the whole insertion. A text that is empty or only white space
    // succeeds at once without touching the clipboard or the keyboard.
    std::expected<void, InsertError> insert_text(std::string_view text, const InsertOptions& options);
    // The same inside a turn the caller already holds (one turn for several texts).
    std::expected<void, InsertError> insert_text(const Turn& turn, std::string_view text, const InsertOptions& options);

    // Callers waiting for a turn now: for diagnostics and tests.
    std::size_t waiting_turns() const;

private:
    void end_turn();
    std::expected<void, InsertError> insert_prepared(const std::string& text, const InsertOptions& options);
    std::expected<void, InsertError> copy(const std::string& text);
    std::expected<void, InsertError> paste(const std::string& text, const InsertOptions& options);
    std::expected<void, InsertError> restore_clipboard(const desktop::ClipboardSnapshot& snapshot);
    std::expected<void, InsertError> type(const std::string& text);
    std::expected<void, InsertError> submit(std::optional<SubmitKey> key);
    std::expected<void, InsertError> send_paste_keys(store::PasteKey key);
    std::expected<void, InsertError> send_enter(SubmitKey key);
    std::expected<void, InsertError> press(const std::vector<std::uint32_t>& modifiers, std::uint32_t key);
    bool clipboard_matches(std::string_view text);
    std::expected<platform::KeyboardOutput*, InsertError> keys();
    InsertError key_error(const platform::KeyOutputError& error);
    void pause(std::chrono::milliseconds duration);

    mutable std::mutex m_turn_mutex;
    std::condition_variable m_turn_ended;
    std::uint64_t m_next_ticket { 0 }; // under m_turn_mutex
    std::uint64_t m_serving { 0 };     // under m_turn_mutex
    std::size_t m_waiting { 0 };       // under m_turn_mutex

    // Used only by the holder of the turn.
    std::shared_ptr<desktop::Clipboard> m_clipboard;
    KeyboardOutputOpener m_open_keys;
    Pause m_pause;
    std::unique_ptr<platform::KeyboardOutput> m_keys;
    bool m_drop_keys { false };
};

} // namespace tobrin::app
