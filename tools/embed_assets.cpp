// Writes a folder of page files as a C++ source holding the embedded asset table:
// every file brotli-compressed under its request path, and the SHA-256 source
// texts of the scripts for the pages' content security policy.
//
//   tobrin_embed_assets <folder> <output.cpp> <function name>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct File {
    std::string key;
    std::string content;
};

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& content)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    if (size == 0)
        size = content.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& content)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    unsigned char encoded[64] = {};
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return fmt::format("'sha256-{}'", std::string(reinterpret_cast<const char*>(encoded), length));
}

std::string cpp_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += fmt::format("\\{}", static_cast<char>(c));
        else if (c < 0x20 || c >= 0x7f)
            out += fmt::format("\\{:03o}", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER OUTPUT FUNCTION\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::path output = argv[2];
    std::string function = argv[3];

    std::vector<File> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        auto relative = std::filesystem::relative(it->path(), folder).generic_string();
        files.push_back({ "/" + relative, read_file(it->path()) });
    }
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    std::vector<std::string> hashes;
    std::string out = "// Generated from the page's files by tobrin_embed_assets. Do not edit.\n"
                      "#include \"desktop/embedded_assets.h\"\n\n#include <cstdint>\n#include <string_view>\n\n"
                      "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string stored = compress(files[i].content);
        if (stored.empty()) {
            std::fprintf(stderr, "cannot compress %s\n", files[i].key.c_str());
            return 1;
        }
        if (files[i].key.ends_with(".js") || files[i].key.ends_with(".mjs"))
            hashes.push_back(script_hash(files[i].content));
        out += fmt::format("// {}: {} bytes, {} stored\nconstexpr std::uint8_t kAsset{}[] = {{", files[i].key,
                           files[i].content.size(), stored.size(), i);
        for (std::size_t b = 0; b < stored.size(); ++b)
            out += fmt::format("{}{}", b % 24 == 0 ? "\n" : "",
                               static_cast<unsigned>(static_cast<unsigned char>(stored[b])))
                   + ",";
        out += "\n};\n\n";
    }
    std::sort(hashes.begin(), hashes.end());

    out += "constexpr tobrin::desktop::EmbeddedAsset kRows[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out += fmt::format("    {{ {}, kAsset{} }},\n", cpp_string(files[i].key), i);
    out += "};\n\n";
    if (!hashes.empty()) {
        out += "constexpr std::string_view kScriptHashes[] = {\n";
        for (const auto& hash : hashes)
            out += fmt::format("    {},\n", cpp_string(hash));
        out += "};\n\n";
    }
    out += "} // namespace\n\nnamespace tobrin::generated {\n\n";
    out += fmt::format("tobrin::desktop::EmbeddedAssets {}()\n{{\n    return tobrin::desktop::EmbeddedAssets(kRows, "
                       "{}, {{}});\n}}\n\n",
                       function, hashes.empty() ? "{}" : "kScriptHashes");
    out += "} // namespace tobrin::generated\n";

    std::filesystem::path temp = output;
    temp += ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out;
        if (!file.good()) {
            std::fprintf(stderr, "cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    std::filesystem::rename(temp, output, error);
    if (error) {
        std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), error.message().c_str());
        return 1;
    }
    return 0;
}
