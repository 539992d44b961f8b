#pragma once

// A time zone read from the system's compiled zone files (tzdata's TZif files), for
// tests that need the real rules of a zone whatever zone the machine runs in. Only
// the listed transitions are used: tests ask about years the files list.

#include "app/commands/local_day.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tobrin::testing {

class ZoneFile final : public app::commands::LocalZone {
public:
    // None when the file is missing or not a version 2 or later TZif file.
    static std::shared_ptr<const ZoneFile> load(const std::string& name)
    {
        std::ifstream in(std::filesystem::path("/usr/share/zoneinfo") / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto zone = std::make_shared<ZoneFile>();
        if (!zone->parse(bytes))
            return nullptr;
        return zone;
    }

    std::int64_t utc_offset_seconds(std::int64_t unix_seconds) const override
    {
        auto after = std::upper_bound(m_times.begin(), m_times.end(), unix_seconds);
        if (after == m_times.begin())
            return m_first_offset;
        return m_offsets[static_cast<std::size_t>(after - m_times.begin() - 1)];
    }

private:
    static std::int64_t big_endian(const std::string& bytes, std::size_t at, int width)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        if (width == 4)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return static_cast<std::int64_t>(value);
    }

    bool parse(const std::string& bytes)
    {
        constexpr std::size_t kHeader = 44;
        if (bytes.size() < kHeader || bytes.compare(0, 4, "TZif") != 0 || bytes[4] < '2')
            return false;
        auto counts = [&](std::size_t at) {
            std::vector<std::int64_t> values;
            for (int i = 0; i < 6; ++i)
                values.push_back(big_endian(bytes, at + 20 + 4 * static_cast<std::size_t>(i), 4));
            return values; // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        };
        auto v1 = counts(0);
        std::size_t second = kHeader
                             + static_cast<std::size_t>(v1[3] * 5 + v1[4] * 6 + v1[5] + v1[2] * 8 + v1[1] + v1[0]);
        if (bytes.size() < second + kHeader || bytes.compare(second, 4, "TZif") != 0)
            return false;
        auto v2 = counts(second);
        auto time_count = static_cast<std::size_t>(v2[3]);
        auto type_count = static_cast<std::size_t>(v2[4]);
        std::size_t times_at = second + kHeader;
        std::size_t indices_at = times_at + time_count * 8;
        std::size_t types_at = indices_at + time_count;
        if (type_count == 0 || bytes.size() < types_at + type_count * 6)
            return false;
        std::vector<std::int64_t> type_offsets;
        for (std::size_t i = 0; i < type_count; ++i)
            type_offsets.push_back(big_endian(bytes, types_at + i * 6, 4));
        m_first_offset = type_offsets[0];
        for (std::size_t i = 0; i < time_count; ++i) {
            auto index = static_cast<unsigned char>(bytes[indices_at + i]);
            if (index >= type_count)
                return false;
            m_times.push_back(big_endian(bytes, times_at + i * 8, 8));
            m_offsets.push_back(type_offsets[index]);
        }
        return true;
    }

    std::vector<std::int64_t> m_times;
    std::vector<std::int64_t> m_offsets;
    std::int64_t m_first_offset { 0 };
};

// A zone that is always `offset` seconds ahead of UTC.
class FixedZone final : public app::commands::LocalZone {
public:
    explicit FixedZone(std::int64_t offset)
        : m_offset(offset)
    {
    }
    std::int64_t utc_offset_seconds(std::int64_t) const override { return m_offset; }

private:
    std::int64_t m_offset;
};

} // namespace tobrin::testing
