// Download + verify, SHA-256 and archive unpacking of the model store, each timed
// beside the command-line tool that does the same work on the same data in the same
// run: `curl -o /dev/null` (and curl to disk, synced and hashed with `sha256sum`),
// `sha256sum` and `tar xjf`. The ratios at the end are what
// to read (ours / tool; 1.0 is parity). Build with the release preset.

#include "tobrin-engine/store.h"
#include "tobrin-engine/store_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tobrin::engine::ModelFile;
using tobrin::engine::ModelInfo;
using tobrin::engine::ModelStore;

constexpr std::size_t kDownloadBytes = 500u * 1000 * 1000;
constexpr std::size_t kArchiveBytes = 300u * 1000 * 1000;

// Bytes that neither compress nor repeat, made fast enough not to matter.
std::string noise(std::size_t size, std::uint64_t seed)
{
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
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
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A model folder's archive: one top folder with files of ~30 MB each.
void write_archive(const fs::path& path)
{
    archive* writer = archive_write_new();
    archive_write_add_filter_bzip2(writer);
    archive_write_set_filter_option(writer, "bzip2", "compression-level", "1");
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_filename(writer, path.c_str());
    constexpr std::size_t kFile = 30u * 1000 * 1000;
    for (std::size_t i = 0; i * kFile < kArchiveBytes; ++i) {
        std::string data = noise(kFile, i + 7);
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, ("model-dir/part" + std::to_string(i) + ".onnx").c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, data.data(), data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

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

        server.Get("/bench/payload.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(payload_bytes.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              return sink.write(payload_bytes.data() + offset,
                                                                std::min<std::size_t>(length, 1 << 20));
                                          });
        });
        port = server.bind_to_any_port("127.0.0.1");
        server_thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();

        auto digest = tobrin::engine::sha256_file(payload, nullptr).value();
        ModelInfo model;
        model.id = "bench";
        model.name = "bench";
        model.languages = { "multi" };
        model.files = { ModelFile { "", digest, payload_bytes.size(), "payload.bin", false } };
        model.license = "MIT";
        store = std::make_unique<ModelStore>(root / "models", std::vector<ModelInfo> { model },
                                             tobrin::engine::ModelStoreOptions { .model_base = url_base() });
    }

    ~World()
    {
        server.stop();
        server_thread.join();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::string url_base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

World* g_world = nullptr;

void BM_Download_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(g_world->root / "models");
        state.ResumeTiming();
        auto outcome = g_world->store->download_model("bench", {});
        if (outcome.kind != tobrin::engine::DownloadOutcomeKind::Done)
            state.SkipWithError(outcome.message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

void BM_Download_Curl(benchmark::State& state)
{
    std::string command = "curl -s --noproxy '*' -o /dev/null " + g_world->url_base() + "/bench/payload.bin";
    for (auto _ : state)
        run(command);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

// The same work as ours done with the tools: the file lands on disk, reaches it, and
// is hashed.
void BM_Download_CurlToDiskVerified(benchmark::State& state)
{
    auto file = g_world->root / "curl-copy.bin";
    std::string command = "curl -s --noproxy '*' -o " + file.string() + " " + g_world->url_base()
                          + "/bench/payload.bin && sync " + file.string() + " && sha256sum " + file.string()
                          + " > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
        run(command);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

void BM_Sha256_Ours(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tobrin::engine::sha256_file(g_world->payload, nullptr));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

void BM_Sha256_Sha256sum(benchmark::State& state)
{
    std::string command = "sha256sum " + g_world->payload.string() + " > /dev/null";
    for (auto _ : state)
        run(command);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

void BM_Extract_Ours(benchmark::State& state)
{
    std::atomic<bool> cancel { false };
    auto folder = g_world->root / "unpacked";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        state.ResumeTiming();
        auto files = tobrin::engine::extract_model_archive(g_world->archive, folder, cancel);
        if (!files)
            state.SkipWithError(files.error().message().c_str());
    }
}

void BM_Extract_Tar(benchmark::State& state)
{
    auto folder = g_world->root / "unpacked";
    std::string command = "tar xjf " + g_world->archive.string() + " -C " + folder.string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        state.ResumeTiming();
        run(command);
    }
}

// Keeps each run's real time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios()
    {
        std::printf("\nratio (ours / tool, lower is faster):\n");
        for (auto [ours, tool] : { std::pair { "BM_Download_Ours", "BM_Download_Curl/" },
                                   std::pair { "BM_Download_Ours", "BM_Download_CurlToDiskVerified" },
                                   std::pair { "BM_Sha256_Ours", "BM_Sha256_Sha256sum" },
                                   std::pair { "BM_Extract_Ours", "BM_Extract_Tar" } }) {
            auto a = find(ours), b = find(tool);
            if (a > 0 && b > 0)
                std::printf("  %-18s / %-32s %.3f\n", ours, tool, a / b);
        }
    }

private:
    double find(const std::string& prefix) const
    {
        for (const auto& [name, seconds] : m_seconds)
            if (name.starts_with(prefix))
                return seconds;
        return 0;
    }
    std::map<std::string, double> m_seconds;
};

} // namespace

BENCHMARK(BM_Download_Curl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download_CurlToDiskVerified)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download_Ours)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256_Sha256sum)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256_Ours)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extract_Tar)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extract_Ours)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    World world;
    g_world = &world;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
