#pragma once

// What the earlier product leaves on an account, made by the tests in a temporary home
// folder: its data folder with config.json and history.json, an install folder with its
// engine and an uninstaller that records how it was run, its uninstall entry and its
// login entry. Nothing of a real installation is ever read.

#include "app/mossline/detect.h"
#include "app/mossline/mossline_host.h"
#include "platform/data_protection.h"
#include "tobrin-base/testing/temp_folder.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace tobrin::testing {

namespace fs = std::filesystem;

class MosslineTraces {
public:
    MosslineTraces()
    {
        // Every XDG folder inside the temporary home: a test never looks at /etc/xdg.
        m_variables["HOME"] = m_home.path().string();
        m_variables["XDG_CONFIG_DIRS"] = (m_home / "etc-xdg").string();
    }

    fs::path home() const { return m_home.path(); }
    fs::path data_folder() const { return m_home / ".local/share/Mossline"; }
    fs::path install_dir() const { return m_home / ".local/lib/Mossline"; }
    fs::path uninstaller() const { return install_dir() / "mossline-uninstall"; }
    fs::path user_entry() const { return m_home / ".config/Mossline/uninstall.json"; }
    fs::path machine_entry() const { return m_home / "etc-xdg/Mossline/uninstall.json"; }
    fs::path login_entry() const { return m_home / ".config/autostart/Mossline.desktop"; }
    // Where the uninstaller writes the arguments it was given, one a line.
    fs::path uninstaller_record() const { return m_home / "uninstaller-ran"; }

    void set(const std::string& name, std::optional<std::string> value)
    {
        std::lock_guard lock(m_mutex);
        if (value)
            m_variables[name] = *value;
        else
            m_variables.erase(name);
    }

    app::EnvironmentLookup environment()
    {
        return [this](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(m_mutex);
            auto found = m_variables.find(std::string(name));
            if (found == m_variables.end())
                return std::nullopt;
            return found->second;
        };
    }

    void write_config(std::string_view text) { write_text(data_folder() / "config.json", text); }
    void write_history(std::string_view text) { write_text(data_folder() / "history.json", text); }

    // An install folder holding the engine and an uninstaller that records its arguments,
    // removes the install folder as a real one would, and exits with `exit_code`.
    void install(int exit_code = 0, const fs::path& folder = {})
    {
        fs::path dir = folder.empty() ? install_dir() : folder;
        fs::create_directories(dir);
        write_text(dir / "mossline-engine", "engine");
        write_program(dir / "mossline-uninstall",
                      fmt::format("printf '%s\\n' \"$@\" > '{}'\n{}exit {}\n", uninstaller_record().string(),
                                  exit_code == 0 ? fmt::format("rm -rf '{}'\n", dir.string()) : "", exit_code));
        fs::permissions(dir, fs::perms(0755));
    }

    static void write_program(const fs::path& file, const std::string& body)
    {
        write_text(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms(0755));
    }

    void write_login_entry() { write_text(login_entry(), "[Desktop Entry]\nType=Application\nExec=mossline\n"); }

    std::optional<std::string> uninstaller_arguments() const
    {
        if (!fs::exists(uninstaller_record()))
            return std::nullopt;
        return read_text(uninstaller_record());
    }

private:
    TempFolder m_home;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_variables;
};

// config.json with every key the earlier product wrote, object form.
inline nlohmann::ordered_json full_config(const std::string& gemini_key, const std::string& claude_key,
                                          const std::string& openai_key)
{
    nlohmann::ordered_json config;
    config["mode"] = "claude";
    config["gemini_api_key"] = gemini_key;
    config["claude_api_key"] = claude_key;
    config["openai_api_key"] = openai_key;
    config["hold_threshold_ms"] = 450;
    config["system_prompt"] = "Fix my grammar, keep my words.";
    config["hotkey_preset"] = "alt_right";
    config["hotkey_main_key"] = "ctrl_right";
    config["hotkey_secondary_key"] = "space";
    config["enable_macos_combos"] = false;
    config["gemini_model"] = "gemini-2.5-pro";
    config["offline_language"] = "AR";
    config["audio_device"] = "USB Desk Microphone";
    return config;
}

// The same record positionally, in declaration order.
inline nlohmann::ordered_json positional(const nlohmann::ordered_json& object)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : object.items())
        list.push_back(item.value());
    return list;
}

// `count` dictations, one a minute from a fixed day, a few in every mode.
inline nlohmann::json history_entries(std::size_t count)
{
    static constexpr std::string_view kModes[] = { "gemini", "claude", "openai", "local" };
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({ { "text", fmt::format("  dictation number {}  ", i) },
                            { "mode", kModes[i % 4] },
                            { "timestamp", 1'700'000'000 + static_cast<std::int64_t>(i) * 60 } });
    }
    return entries;
}

inline std::string sealed_key(platform::DataProtection& protection, std::string_view key)
{
    auto blob = protection.protect(key);
    if (!blob)
        throw std::runtime_error(std::string(blob.error().kind_text()));
    std::string text(((blob->size() + 2) / 3) * 4, '\0');
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t out = 0;
    for (std::size_t i = 0; i < blob->size(); i += 3) {
        std::uint32_t chunk = static_cast<unsigned char>((*blob)[i]) << 16;
        if (i + 1 < blob->size())
            chunk |= static_cast<unsigned char>((*blob)[i + 1]) << 8;
        if (i + 2 < blob->size())
            chunk |= static_cast<unsigned char>((*blob)[i + 2]);
        text[out++] = kAlphabet[(chunk >> 18) & 63];
        text[out++] = kAlphabet[(chunk >> 12) & 63];
        text[out++] = i + 1 < blob->size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        text[out++] = i + 2 < blob->size() ? kAlphabet[chunk & 63] : '=';
    }
    return "dpapi:" + text;
}

} // namespace tobrin::testing
