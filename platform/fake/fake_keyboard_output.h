#pragma once

#include "platform/keyboard_output.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::platform {

// Records every call for tests; any call can be made to fail.
class FakeKeyboardOutput final : public KeyboardOutput {
public:
    struct Call {
        enum class Kind { Press, Type, EndTyping } kind;
        std::vector<std::uint32_t> modifiers {}; // Press
        std::uint32_t key { 0 };                 // Press
        std::u32string text {};                  // Type
        bool operator==(const Call&) const = default;
    };

    std::vector<Call> calls;
    // Also told of every call, for a journal shared with other fakes.
    std::function<void(const Call&)> on_call;
    // The call, counted from 1 over press_keys and type_text, that fails with `failure`
    // (its `total` is filled in); it is still recorded.
    std::optional<std::size_t> fail_at;
    KeyOutputError failure { KeyOutputErrorKind::RequestFailed, "BadValue", 0, 0 };

    std::expected<void, KeyOutputError> press_keys(std::span<const std::uint32_t> modifiers,
                                                   std::uint32_t virtual_key) override
    {
        record({ Call::Kind::Press, { modifiers.begin(), modifiers.end() }, virtual_key, {} });
        return outcome(2 * (modifiers.size() + 1));
    }

    std::expected<void, KeyOutputError> type_text(std::u32string_view characters) override
    {
        record({ Call::Kind::Type, {}, 0, std::u32string(characters) });
        return outcome(2 * characters.size());
    }

    void end_typing() override { record({ Call::Kind::EndTyping, {}, 0, {} }); }

private:
    void record(Call call)
    {
        if (on_call)
            on_call(call);
        calls.push_back(std::move(call));
    }

    std::expected<void, KeyOutputError> outcome(std::size_t total)
    {
        ++m_sending_calls;
        if (!fail_at || m_sending_calls != *fail_at)
            return {};
        return std::unexpected(KeyOutputError(failure.kind(), failure.detail(), failure.sent(), total));
    }

    std::size_t m_sending_calls { 0 };
};

// An output that hands every call to `fake`, so a test keeps the fake while the code
// under test owns the output.
inline std::unique_ptr<KeyboardOutput> forward_to(std::shared_ptr<FakeKeyboardOutput> fake)
{
    struct Forwarding final : KeyboardOutput {
        std::shared_ptr<FakeKeyboardOutput> fake;
        std::expected<void, KeyOutputError> press_keys(std::span<const std::uint32_t> modifiers,
                                                       std::uint32_t virtual_key) override
        {
            return fake->press_keys(modifiers, virtual_key);
        }
        std::expected<void, KeyOutputError> type_text(std::u32string_view characters) override
        {
            return fake->type_text(characters);
        }
        void end_typing() override { fake->end_typing(); }
    };
    auto output = std::make_unique<Forwarding>();
    output->fake = std::move(fake);
    return output;
}

} // namespace tobrin::platform
