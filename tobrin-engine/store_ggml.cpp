/*
 * Reads a whisper.cpp ggml model file once from front to back and checks its structure, skipping
 * over the weights instead of loading them. A small reader supplies little-endian numbers and
 * bounded skips, and the validator calls it section by section in file order, because a section's
 * length is known only from the numbers in front of it. The header values stay in use to the end:
 * they limit the mel filters and the vocabulary and give the final tensor count. The first broken
 * rule ends the walk with an error.
 */
#include "tobrin-engine/store_ggml.h"

#include <ggml.h>

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <set>
#include <string>

namespace tobrin::engine {

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so fclose never sees null here.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Borrows the FILE and never closes it, so the owning pointer in validate_whisper_file has to
// outlive the reader.
class Reader {
public:
    explicit Reader(std::FILE* file)
        : m_file(file)
    {
    }
    bool read(void* data, std::size_t size) { return std::fread(data, 1, size, m_file) == size; }
    bool read_i32(std::int32_t& value)
    {
        unsigned char bytes[4];
        if (!read(bytes, 4))
            return false;
        // Assembled byte by byte, so the result doesn't depend on the host's byte order: 6C 6D 67
        // 67 becomes 0x67676D6C. The top byte is made unsigned before its shift, since 0x80 and
        // above would not fit a signed int.
        value = static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)
                                          | (static_cast<std::uint32_t>(bytes[3]) << 24));
        return true;
    }
    // Moves on `count` bytes when the file holds that many more.
    bool skip(std::uint64_t count, std::uint64_t file_size)
    {
        auto here = static_cast<std::uint64_t>(ftello(m_file));
        // Compares with the bytes left rather than adding first, as here + count could wrap for a
        // huge count. The check is needed because seeking past the end of a file succeeds.
        if (count > file_size - here)
            return false;
        return fseeko(m_file, static_cast<off_t>(here + count), SEEK_SET) == 0;
    }
    // Compares positions because feof turns true only after a read has already failed.
    bool at_end(std::uint64_t file_size) { return static_cast<std::uint64_t>(ftello(m_file)) == file_size; }

private:
    std::FILE* m_file;
};

// The weight types whisper.cpp maps from a file's ftype (after "% 1000"); for any
// other value it aborts. All-F32 files are left out too: their F32 convolution
// weights abort the CPU encoder.
bool is_supported_ftype(std::int32_t ftype)
{
    switch (ftype) {
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_Q1_0: return true;
    default: return false;
    }
}

bool within(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value >= low && value <= high;
}

} // namespace

std::expected<void, EngineError> validate_whisper_file(const std::filesystem::path& path)
{
    auto invalid = [&](std::string reason) {
        return std::unexpected(EngineError::invalid_model(path, std::move(reason)));
    };

    // The "e" opens the file close-on-exec, so child processes don't inherit the descriptor.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file)
        return std::unexpected(EngineError::io(std::error_code(errno, std::generic_category())));
    // With an error_code argument file_size reports a failure here instead of throwing.
    std::error_code size_error;
    std::uint64_t file_size = std::filesystem::file_size(path, size_error);
    if (size_error)
        return std::unexpected(EngineError::io(size_error));
    Reader reader(file.get());

    std::int32_t magic = 0;
    if (!reader.read_i32(magic))
        return invalid("file too small");
    if (static_cast<std::uint32_t>(magic) != kGgmlMagic)
        return invalid("not a whisper.cpp ggml model");

    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype
    std::array<std::int32_t, 11> h {};
    for (auto& value : h)
        if (!reader.read_i32(value))
            return invalid("file too small");
    // The names bind by position, so their order has to stay that of the numbers in the file.
    auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
          n_text_layer, n_mels, ftype] = h;
    // The order of the tests matters: each head count is known to be at least 1 before it divides.
    // A state of 512 with 8 heads passes, while 7 heads leave a remainder of 1 and fail.
    bool sane = within(n_vocab, 1, 1 << 20) && within(n_audio_ctx, 1, 1 << 16) && within(n_audio_state, 1, 1 << 16)
                && within(n_audio_head, 1, n_audio_state) && n_audio_state % n_audio_head == 0
                && within(n_audio_layer, 1, 256) && within(n_text_ctx, 1, 1 << 16) && n_text_state == n_audio_state
                && within(n_text_head, 1, n_text_state) && n_text_state % n_text_head == 0
                && within(n_text_layer, 1, 256) && within(n_mels, 1, 1024);
    if (!sane)
        return invalid("bad hyper-parameters");
    // The negative test comes first because % keeps the sign. A value of 2007 is looked up as 7.
    if (ftype < 0 || !is_supported_ftype(ftype % 1000))
        return invalid(fmt::format("unsupported weight type {}", ftype));

    std::int32_t n_mel = 0, n_fft = 0;
    if (!reader.read_i32(n_mel) || !reader.read_i32(n_fft))
        return invalid("file is truncated");
    // Requiring n_mel to equal the checked n_mels also limits the skip below: 80 filters take 80 *
    // 201 * 4 = 64320 bytes.
    if (n_fft != 201 || n_mel != n_mels)
        return invalid("bad mel filters");
    if (!reader.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4, file_size))
        return invalid("file is truncated");

    std::int32_t n_tokens = 0;
    if (!reader.read_i32(n_tokens))
        return invalid("file is truncated");
    // The file may hold fewer tokens than n_vocab, even none, but not more.
    if (!within(n_tokens, 0, n_vocab))
        return invalid("bad vocabulary");
    for (std::int32_t i = 0; i < n_tokens; ++i) {
        std::int32_t length = 0;
        if (!reader.read_i32(length))
            return invalid("file is truncated");
        if (!within(length, 0, 1 << 16))
            return invalid("bad vocabulary");
        if (!reader.skip(static_cast<std::uint64_t>(length), file_size))
            return invalid("file is truncated");
    }

    std::set<std::string> names;
    // No tensor count is stored, so the loop runs until the position meets the file size exactly.
    // Stray bytes at the end are taken for another header and have to pass the same checks.
    while (!reader.at_end(file_size)) {
        std::int32_t n_dims = 0, name_length = 0, type = 0;
        if (!reader.read_i32(n_dims) || !reader.read_i32(name_length) || !reader.read_i32(type))
            return invalid("file is truncated");
        // The range test has to come before the ggml lookups, which take the type as an index. A
        // block size of 0 would make the remainder further down divide by zero.
        if (!within(n_dims, 1, 4) || !within(name_length, 1, 1024) || !within(type, 0, GGML_TYPE_COUNT - 1)
            || ggml_blck_size(static_cast<ggml_type>(type)) <= 0 || ggml_type_size(static_cast<ggml_type>(type)) == 0)
            return invalid("bad tensor header");
        std::array<std::int64_t, 4> ne { 1, 1, 1, 1 };
        std::int64_t elements = 1;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t extent = 0;
            if (!reader.read_i32(extent))
                return invalid("file is truncated");
            if (extent < 1)
                return invalid("bad tensor header");
            ne[static_cast<std::size_t>(d)] = extent;
            // Testing after every factor keeps the product within 64 bits: both factors are at
            // most INT32_MAX when they are multiplied.
            elements *= extent;
            // whisper.cpp counts a tensor's elements in 32 bits.
            if (elements > INT32_MAX)
                return invalid("bad tensor header");
        }
        std::string name(static_cast<std::size_t>(name_length), '\0');
        if (!reader.read(name.data(), name.size()))
            return invalid("file is truncated");
        if (!names.insert(name).second)
            return invalid("duplicate tensor");
        auto ggml_kind = static_cast<ggml_type>(type);
        // A row has to consist of whole blocks. With blocks of 32 elements a row of 384 is 12
        // blocks, while 400 is refused.
        if (ne[0] % ggml_blck_size(ggml_kind) != 0)
            return invalid("bad tensor header");
        // For Q8_0, with 34 bytes per block of 32, a 384 by 1536 tensor has rows of 12 * 34 = 408
        // bytes and takes 626688 bytes in all.
        std::uint64_t bytes = ggml_row_size(ggml_kind, ne[0]) * static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
        if (!reader.skip(bytes, file_size))
            return invalid("file is truncated");
    }

    // With 6 audio and 6 text layers this is 11 + 90 + 144 = 245 tensors.
    auto expected = 11 + 15 * static_cast<std::size_t>(n_audio_layer) + 24 * static_cast<std::size_t>(n_text_layer);
    if (names.size() != expected)
        return invalid(fmt::format("{} tensors where the model needs {}", names.size(), expected));
    return {};
}

} // namespace tobrin::engine
