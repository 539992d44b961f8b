// Download + verify, SHA-256 and archive unpacking of the model store, each timed
// beside the same work done in-process with the same libraries a careful program
// would call, on the same data, in turns within one run (so machine load weighs on
// both alike):
//   download: libcurl into a file, hashed with OpenSSL while it arrives, fsync'd;
//   SHA-256:  OpenSSL's EVP digest over the file in 1 MiB reads;
//   unpack:   libarchive reading the tar.bz2 and writing each member.
// The ratios (ours / baseline; 1.0 is parity) are what to read. FIGURE lines feed
// bench/run-all. Build with the release preset; usage: model_store_bench [rounds]

#include "tobrin-engine/store.h"
#include "tobrin-engine/store_archive.h"

#include "bench/figures.h"
#include "bench/measure.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tobrin::engine::ModelFile;
using tobrin::engine::ModelInfo;
using tobrin::engine::ModelStore;

// Sizes are in decimal megabytes, 500,000,000 and 300,000,000 bytes. The pair names in main spell
// them out as "500 MB" and "300 MB", so a change here has to be made there too.
constexpr std::size_t kDownloadBytes = 500u * 1000 * 1000;
// Counts the members' bytes before compression. The members are noise, so the tar.bz2 comes out at
// about the same size.
constexpr std::size_t kArchiveBytes = 300u * 1000 * 1000;

// Bytes that neither compress nor repeat, made fast enough not to matter.
std::string noise(std::size_t size, std::uint64_t seed)
{
    std::string bytes(size, '\0');
    // The xorshift steps below would keep a zero state at zero for good. The seeds used here, 1
    // and 7 to 16, all start from a nonzero state, and each gives the same bytes on every run.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    // Fills whole 8-byte words only: a size that is not a multiple of 8 would keep up to 7 zero
    // bytes at the end. Both sizes asked for here, 500,000,000 and 30,000,000, divide evenly.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, 8);
    }
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The result of fclose counts as well, because buffered bytes may reach the disk only then,
    // and a full disk can first show up there.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

// A model folder's archive: one top folder with files of ~30 MB each.
void write_archive(const fs::path& path)
{
    archive* writer = archive_write_new();
    archive_write_add_filter_bzip2(writer);
    // The lowest bzip2 level, which means the smallest blocks; noise would not shrink at a higher
    // one either.
    archive_write_set_filter_option(writer, "bzip2", "compression-level", "1");
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_filename(writer, path.c_str());
    constexpr std::size_t kFile = 30u * 1000 * 1000;
    // Runs for i = 0 to 9, since 10 * 30,000,000 reaches kArchiveBytes: ten members, part0.onnx to
    // part9.onnx. Only one member's data is in memory at a time.
    for (std::size_t i = 0; i * kFile < kArchiveBytes; ++i) {
        std::string data = noise(kFile, i + 7);
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, ("model-dir/part" + std::to_string(i) + ".onnx").c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // A tar header stores the size ahead of the data, so it must be set before
        // archive_write_header and match the bytes written after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, data.data(), data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

// Everything the timed pairs share: a temporary folder with the payload and the archive, a
// loopback HTTP server that hands out the payload, and a model store pointed at that server. The
// server's handlers hold `this`, so a World has to stay where it was built, and the destructor
// ends the server's thread before the members go away.
struct World {
    fs::path root;
    fs::path payload;
    fs::path archive;
    std::string payload_bytes;
    httplib::Server server;
    std::thread server_thread;
    int port { 0 };
    std::unique_ptr<ModelStore> store;

    World()
    {
        // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "tobrin-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        payload = root / "payload.bin";
        archive = root / "model.tar.bz2";
        payload_bytes = noise(kDownloadBytes, 1);
        write_file(payload, payload_bytes);
        std::fprintf(stderr, "building a %zu MB tar.bz2...\n", kArchiveBytes / 1000000);
        write_archive(archive);

        // The baseline requests this same path, so both downloads are fed by this one handler.
        server.Get("/bench/payload.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(payload_bytes.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // Served from memory, so the server's side of a
                                              // download reads no file. httplib calls again with a
                                              // higher offset until all is sent; at 1 MiB or less
                                              // a call, a whole 500,000,000-byte download takes
                                              // 477 calls.
                                              return sink.write(payload_bytes.data() + offset,
                                                                std::min<std::size_t>(length, 1 << 20));
                                          });
        });
        // Binding comes before the thread starts because the port is picked here, and url_base()
        // needs it when the store is built below.
        port = server.bind_to_any_port("127.0.0.1");
        server_thread = std::thread([this] { server.listen_after_bind(); });
        // Waits until the server's loop is up, so no request or stop() can come before it.
        while (!server.is_running())
            std::this_thread::yield();

        // The store gets the payload's real digest and size as the model's description, so a
        // correct download can be told from a damaged one.
        auto digest = tobrin::engine::sha256_file(payload, nullptr).value();
        ModelInfo model;
        model.id = "bench";
        model.name = "bench";
        model.languages = { "multi" };
        model.files = { ModelFile { "", digest, payload_bytes.size(), "payload.bin", false } };
        model.license = "MIT";
        // The store's folder is root / "models", the one the download pair deletes before each
        // side runs.
        store = std::make_unique<ModelStore>(root / "models", std::vector<ModelInfo> { model },
                                             tobrin::engine::ModelStoreOptions { .model_base = url_base() });
    }

    ~World()
    {
        // stop() makes listen_after_bind return; joining first would wait forever, and destroying
        // a thread still joinable would end the process.
        server.stop();
        server_thread.join();
        std::error_code ignored;
        // The error_code overload reports failures through its argument, so a file that cannot be
        // deleted does not throw out of the destructor.
        fs::remove_all(root, ignored);
    }

    std::string url_base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The baselines: what a program that downloads, checks and unpacks with the usual
// libraries does, without our checks, progress, cancellation or atomic install.
class Digest {
public:
    Digest()
        : m_context(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
    }
    ~Digest() { EVP_MD_CTX_free(m_context); }
    // The context is a raw pointer freed in the destructor, so a copy would free it twice.
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_context, data, size); }
    // Finalises the context, so it can be called once per Digest and no update may follow. The 32
    // bytes of SHA-256 become 64 lowercase digits, with a leading zero kept: 0x0a gives "0a".
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_context, digest, &size);
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            out += pair;
        }
        return out;
    }

private:
    EVP_MD_CTX* m_context;
};

struct CurlTarget {
    int fd;
    Digest digest;
};

// libcurl's write callback: any return value other than the number of bytes handed in aborts the
// transfer, so the 0 on a failed write makes curl_easy_perform report an error.
std::size_t write_to_target(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* target = static_cast<CurlTarget*>(user);
    std::size_t bytes = size * count;
    target->digest.update(data, bytes);
    // write may take fewer bytes than asked, so the loop carries on from where it stopped.
    for (std::size_t done = 0; done < bytes;) {
        ssize_t written = ::write(target->fd, data + done, bytes - done);
        if (written <= 0)
            return 0;
        done += static_cast<std::size_t>(written);
    }
    return bytes;
}

void baseline_download(const World& world, const fs::path& file, const std::string& expected)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + file.string());
    // The digest is built in place by the empty braces, as it cannot be copied.
    CurlTarget target { fd, {} };
    CURL* curl = curl_easy_init();
    std::string url = world.url_base() + "/bench/payload.bin";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // "*" turns proxies off for every host, so a proxy set in the environment cannot get between
    // the benchmark and the loopback server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Without this, an HTTP status of 400 or above would count as a successful transfer and its
    // body would be written as the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_target);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Flushed inside the timed work, so the figure includes getting the data to the disk and not
    // just into the page cache. The descriptor is closed before the checks, so their throw does
    // not leave it open.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (code != CURLE_OK || !synced || target.digest.hex() != expected)
        throw std::runtime_error("baseline download failed");
}

std::string baseline_sha256(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string());
    Digest digest;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // The descriptor is closed by hand before the throw, as nothing else owns it.
        if (count < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + file.string());
        }
        // Zero is the end of the file. With full reads, the payload takes 476 of 1 MiB, one of
        // 877,824 bytes, and then this empty one.
        if (count == 0)
            break;
        digest.update(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return digest.hex();
}

void baseline_extract(const fs::path& archive_path, const fs::path& folder)
{
    archive* reader = archive_read_new();
    archive_read_support_filter_bzip2(reader);
    archive_read_support_format_tar(reader);
    if (archive_read_open_filename(reader, archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
        throw std::runtime_error("cannot open the archive");
    archive_entry* entry = nullptr;
    std::vector<char> buffer(1 << 20);
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        // Only regular files are written; folders come from the members' paths, so
        // "model-dir/part0.onnx" creates model-dir under `folder` by itself.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        // The entry belongs to the reader and is reused by the next header, so it is not freed
        // here.
        auto target = folder / archive_entry_pathname(entry);
        fs::create_directories(target.parent_path());
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + target.string());
        for (;;) {
            la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
            if (count < 0)
                throw std::runtime_error("the archive is damaged");
            if (count == 0)
                break;
            if (::write(fd, buffer.data(), static_cast<std::size_t>(count)) != count)
                throw std::runtime_error("cannot write " + target.string());
        }
        ::fsync(fd);
        ::close(fd);
    }
    archive_read_free(reader);
}

// One row of the report: the same job done by the store's code and by a baseline. Its functions
// capture main's locals by reference and must not outlive them. Each round adds one time to both
// vectors, so they stay equally long.
struct Pair {
    std::string name;
    std::string baseline_name;
    std::function<void()> prepare; // untimed, before each side
    std::function<void()> ours;
    std::function<void()> baseline;
    std::vector<double> ours_ms;
    std::vector<double> baseline_ms;
};

void time_into(std::vector<double>& into, const std::function<void()>& prepare, const std::function<void()>& work)
{
    // Runs before the clock is read, so deleting the last turn's files is not part of the figure.
    // If `work` throws, no time is recorded.
    prepare();
    auto started = tobrin::bench::Clock::now();
    work();
    into.push_back(tobrin::bench::milliseconds_since(started));
}

} // namespace

int main(int argc, char** argv)
{
    // Five rounds by default. atoi gives 0 for text that is no number, and max lifts that to 1, so
    // there is at least one time per side for the report below.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Called before World starts the server's thread, because libcurl's global set-up is best done
    // while the process has a single thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    World world;
    // The reference that the baseline download and both hashing sides are compared with.
    auto digest = tobrin::engine::sha256_file(world.payload, nullptr).value();
    auto copy = world.root / "baseline-copy.bin";
    auto unpacked = world.root / "unpacked";
    // Stays false for the whole run; the unpacking call takes a cancel flag.
    std::atomic<bool> cancel { false };
    auto fresh_folder = [&] {
        fs::remove_all(unpacked);
        fs::create_directories(unpacked);
    };
    std::vector<Pair> pairs;
    pairs.push_back({ "model download + verify, 500 MB over loopback",
                      "libcurl + OpenSSL while receiving + fsync",
                      [&] {
                          // Both results are deleted before either side, so each download starts
                          // without a file left from an earlier turn.
                          fs::remove_all(world.root / "models");
                          fs::remove(copy);
                      },
                      [&] {
                          auto outcome = world.store->download_model("bench", {});
                          if (outcome.kind != tobrin::engine::DownloadOutcomeKind::Done)
                              throw std::runtime_error("download: " + outcome.message);
                      },
                      [&] { baseline_download(world, copy, digest); },
                      {},
                      {} });
    pairs.push_back({ "SHA-256 of a 500 MB file",
                      "OpenSSL EVP, 1 MiB reads",
                      [] {},
                      [&] {
                          if (tobrin::engine::sha256_file(world.payload, nullptr).value() != digest)
                              throw std::runtime_error("sha256 differs");
                      },
                      [&] {
                          if (baseline_sha256(world.payload) != digest)
                              throw std::runtime_error("sha256 differs");
                      },
                      {},
                      {} });
    pairs.push_back({ "model unpack, 300 MB tar.bz2",
                      "libarchive read + write",
                      fresh_folder,
                      [&] {
                          // Unpacks into the folder that fresh_folder has just emptied, as the
                          // baseline does, so neither side overwrites existing files.
                          auto files = tobrin::engine::extract_model_archive(world.archive, unpacked, cancel);
                          if (!files)
                              throw std::runtime_error(std::string(files.error().message()));
                      },
                      [&] { baseline_extract(world.archive, unpacked); },
                      {},
                      {} });

    try {
        // Even rounds run ours first, odd rounds the baseline; with the default five, ours goes
        // first in rounds 0, 2 and 4. All pairs take a turn in each round, so a slow spell is
        // spread over them.
        for (int round = 0; round < rounds; ++round) {
            for (auto& pair : pairs) {
                // Which side goes first alternates, so neither always finds the caches warm.
                if (round % 2 == 0) {
                    time_into(pair.ours_ms, pair.prepare, pair.ours);
                    time_into(pair.baseline_ms, pair.prepare, pair.baseline);
                } else {
                    time_into(pair.baseline_ms, pair.prepare, pair.baseline);
                    time_into(pair.ours_ms, pair.prepare, pair.ours);
                }
            }
            std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
        }
    } catch (const std::exception& error) {
        // One failure ends the run before the report, so no figures are printed from incomplete
        // rounds.
        std::fprintf(stderr, "model_store_bench: %s\n", error.what());
        return 1;
    }

    std::printf("model store, %d rounds in turns (min / median / max, ms; ratio of medians ours / baseline)\n", rounds);
    for (const auto& pair : pairs) {
        auto spread = [](const std::vector<double>& v) {
            // Dereferencing min and max needs a non-empty vector, which the minimum of one round
            // ensures. For an even count the median is the upper middle value: the third of four.
            return std::tuple { *std::ranges::min_element(v), tobrin::bench::median(v), *std::ranges::max_element(v) };
        };
        auto [a0, a1, a2] = spread(pair.ours_ms);
        auto [b0, b1, b2] = spread(pair.baseline_ms);
        // Divides the medians, so 1040 ms against 1000 ms prints 1.040, and a value below 1 means
        // ours was faster.
        std::printf("  %s\n    ours      %8.0f %8.0f %8.0f\n    %-40s %8.0f %8.0f %8.0f\n    ratio %.3f\n",
                    pair.name.c_str(), a0, a1, a2, pair.baseline_name.c_str(), b0, b1, b2, a1 / b1);
        // The goal passed along is a ratio of at most 1.05, that is, ours taking up to 5% longer
        // than the baseline.
        tobrin::bench::print_figure(pair.name, "ms", { tobrin::bench::GoalKind::RatioAtMost, 1.05 }, pair.ours_ms,
                                    pair.baseline_ms, pair.baseline_name);
    }
    curl_global_cleanup();
    return 0;
}
