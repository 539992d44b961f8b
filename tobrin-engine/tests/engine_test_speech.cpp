#include "tobrin-engine/tests/engine_test_speech.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tobrin::engine::testing {

namespace {

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// 16 kHz mono PCM16 only, which is what the sample is; anything else is a broken fixture.
std::vector<float> read_pcm16_mono_16k(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot open ") + path);
    const std::vector<unsigned char> file { std::istreambuf_iterator<char>(in), {} };
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");
    bool format_ok = false;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::string_view id(reinterpret_cast<const char*>(file.data() + pos), 4);
        const std::size_t size = le32(file.data() + pos + 4);
        const unsigned char* body = file.data() + pos + 8;
        if (size > file.size() - pos - 8)
            throw std::runtime_error("chunk runs past the end of the file");
        if (id == "fmt ") {
            format_ok = size >= 16 && le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 16000
                        && le16(body + 14) == 16;
        } else if (id == "data") {
            if (!format_ok)
                throw std::runtime_error("expected 16 kHz mono PCM16 before the data");
            std::vector<float> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(body + 2 * i))) / 32768.0f;
            return samples;
        }
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk");
}

} // namespace

const std::vector<float>& speech_sample()
{
    static const std::vector<float> samples = read_pcm16_mono_16k(TOBRIN_SPEECH_SAMPLE);
    return samples;
}

} // namespace tobrin::engine::testing
