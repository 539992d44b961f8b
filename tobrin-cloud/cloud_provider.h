#pragma once

#include <string>
#include <string_view>

namespace tobrin::cloud {

// The service a request goes to. An OpenAI-compatible server brings its own base
// URL, which takes the place of the OpenAI root and so includes the version path.
class CloudProvider {
public:
    enum class Kind { Gemini, OpenAi, Anthropic, OpenAiCompatible };

    static CloudProvider gemini() { return CloudProvider(Kind::Gemini, {}); }
    static CloudProvider open_ai() { return CloudProvider(Kind::OpenAi, {}); }
    static CloudProvider anthropic() { return CloudProvider(Kind::Anthropic, {}); }
    static CloudProvider open_ai_compatible(std::string base_url)
    {
        return CloudProvider(Kind::OpenAiCompatible, std::move(base_url));
    }

    Kind kind() const { return m_kind; }
    // As the user entered it; empty for the other three.
    const std::string& base_url() const { return m_base_url; }

    bool operator==(const CloudProvider&) const = default;

private:
    CloudProvider(Kind kind, std::string base_url)
        : m_kind(kind)
        , m_base_url(std::move(base_url))
    {
    }

    Kind m_kind;
    std::string m_base_url;
};

} // namespace tobrin::cloud
