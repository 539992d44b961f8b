/*
 * Runs ModelStore downloads against a local HTTP server and checks the files on disk, the requests
 * the server saw, the progress calls and the outcome. A file grows under a ".part" name and takes
 * its final name once its size and hash fit; a ready marker then lists what was installed.
 * ModelHost serves a body whole, or sends its beginning and then either stalls until open_gate or
 * drops the connection. Tests that cancel, delete or ask twice first wait for a known byte count,
 * so that they meet a transfer under way.
 */
#include "tobrin-engine/store.h"

#include "store_test_support.h"
#include "tobrin-base/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sys/stat.h>

namespace tobrin::engine {
namespace {

using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::make_bytes;
using test::make_tar_bz2;
using test::ModelHost;
using test::ProgressLog;
using test::sha256_hex;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The sizes matter as numbers below: model "two" has 3000 + 5000 = 8000 bytes in all, and 1000
// bytes of kB are 20 percent of model "one".
const std::string kA = make_bytes(3000, 1);
const std::string kB = make_bytes(5000, 2);

// Size and hash are taken from the content, so a file served unchanged passes both checks. The
// .invalid ending is reserved for names that do not resolve: such a model downloads only if the
// store swaps in another base address.
ModelFile model_file(const std::string& rel_path, const std::string& content, bool archive = false)
{
    return { "https://models.invalid/" + rel_path, sha256_hex(content), content.size(), rel_path, archive };
}

ModelInfo model(const std::string& id, std::vector<ModelFile> files)
{
    ModelInfo info;
    info.id = id;
    info.name = id;
    info.languages = { "multi" };
    info.files = std::move(files);
    info.license = "MIT";
    return info;
}

// Gives 0 for a file that is not there, so a comparison with a byte count fails instead of
// throwing.
std::size_t size_of(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

class DownloadTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the store goes before the folder and the server
    // it works with.
    ModelHost m_host;
    TempFolder m_folder;
    std::vector<ModelInfo> m_catalog { model("two", { model_file("a.bin", kA), model_file("b.bin", kB) }),
                                       model("one", { model_file("f.bin", kB) }) };
    std::unique_ptr<ModelStore> m_store;

    void SetUp() override { make_store(); }

    // Points the store at the test server unless the options name a base of their own. Call it
    // again after changing m_catalog, so that the store is built from the changed list.
    void make_store(ModelStoreOptions options = {})
    {
        if (!options.model_base)
            options.model_base = m_host.base();
        m_store = std::make_unique<ModelStore>(m_folder.path(), m_catalog, options);
    }

    std::filesystem::path file(const std::string& id, const std::string& name) { return m_folder / id / name; }

    // `id` and the callback are held by value in the task, which runs on after this call returns.
    // Keep the future: one from std::async waits in its destructor, so dropping it would block
    // until the download ends.
    std::future<DownloadOutcome> download_in_background(const std::string& id, ProgressLog& log)
    {
        return std::async(std::launch::async,
                          [this, id, callback = log.callback()] { return m_store->download_model(id, callback); });
    }
};

DownloadOutcome failure(std::string message)
{
    return { DownloadOutcomeKind::Failure, std::move(message) };
}
const DownloadOutcome kDone {};
const DownloadOutcome kCancelled { DownloadOutcomeKind::Cancelled, {} };

TEST_F(DownloadTest, FetchesVerifiesAndMarksReady)
{
    m_host.serve("/two/a.bin", kA);
    m_host.serve("/two/b.bin", kB);
    ProgressLog log;
    EXPECT_EQ(m_store->download_model("two", log.callback()), kDone);

    EXPECT_TRUE(read_text(file("two", "a.bin")) == kA);
    EXPECT_TRUE(read_text(file("two", "b.bin")) == kB);
    EXPECT_FALSE(std::filesystem::exists(file("two", "b.bin.part")));
    EXPECT_EQ(read_text(file("two", ".tobrin-ready.json")),
              ready_marker_json({ { "a.bin", 3000 }, { "b.bin", 5000 } }));
    EXPECT_EQ(m_store->model_status("two").kind, ModelStatusKind::Ready);

    auto calls = log.calls();
    ASSERT_GE(calls.size(), 4u);
    using Call = std::pair<std::uint64_t, std::uint64_t>;
    // Progress counts over the whole model, from 0 of 8000 to 8000 of 8000. Pairs sort by their
    // first number, so being sorted means that the count does not fall, not even when the second
    // file begins.
    EXPECT_EQ(calls.front(), Call(0, 8000));
    EXPECT_EQ(calls.back(), Call(8000, 8000));
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));

    auto requests = m_host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/two/a.bin");
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[0].user_agent, "Tobrin/0.1.0 (Wolt Labs)");
    EXPECT_EQ(requests[0].accept, "*/*");

    // Installed: one progress call and no request.
    ProgressLog again;
    EXPECT_EQ(m_store->download_model("two", again.callback()), kDone);
    EXPECT_EQ(again.calls(), (std::vector<std::pair<std::uint64_t, std::uint64_t>> { { 8000, 8000 } }));
    EXPECT_EQ(m_host.requests().size(), 2u);
}

TEST_F(DownloadTest, ContinuesAPartialFileWithRange)
{
    write_text(file("two", "a.bin"), kA); // finished earlier: taken as found
    write_text(file("two", "b.bin.part"), kB.substr(0, 1000));
    m_host.serve("/two/b.bin", kB);
    ProgressLog log;
    EXPECT_EQ(m_store->download_model("two", log.callback()), kDone);
    // The 1000 kept bytes and the 4000 fetched ones must join to the exact file; the open-ended
    // range below asks for just the rest.
    EXPECT_TRUE(read_text(file("two", "b.bin")) == kB);

    auto requests = m_host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=1000-");
    auto calls = log.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 3000u); // the found file
    EXPECT_EQ(calls[1].first, 4000u); // the transfer starts on the kept bytes
}

TEST_F(DownloadTest, ServerIgnoringRangeMakesTheFileStartOver)
{
    // The kept bytes are wrong on purpose. When all 5000 bytes come back, appending them would
    // give 6000 with a spoilt start, so the part must be emptied first.
    write_text(file("one", "f.bin.part"), std::string(1000, 'x'));
    m_host.on("/one/f.bin", [](const httplib::Request& request, httplib::Response& response) {
        // cpp-httplib cuts every answer to the requested range; a server that does not
        // support ranges is made by forgetting the request's (the object is the
        // server's own, not const).
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_content(kB, "application/octet-stream");
    });
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
    EXPECT_TRUE(read_text(file("one", "f.bin")) == kB);
    EXPECT_EQ(m_host.requests().at(0).range, "bytes=1000-");
}

TEST_F(DownloadTest, PartialFilesOfWrongOrFullSize)
{
    // Longer than the file: thrown away and fetched from the start.
    write_text(file("one", "f.bin.part"), std::string(6000, 'x'));
    m_host.serve("/one/f.bin", kB);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
    ASSERT_EQ(m_host.requests().size(), 1u);
    EXPECT_EQ(m_host.requests()[0].range, "");

    // Exactly the file's size: only hashed.
    ASSERT_TRUE(m_store->delete_model("one", *std::make_unique<test::RecordingSlots>()));
    // The deletion took the finished file away, so this part is all there is. The request count
    // stays at 1 because nothing needs fetching.
    write_text(file("one", "f.bin.part"), kB);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
    EXPECT_EQ(m_host.requests().size(), 1u);
    EXPECT_TRUE(read_text(file("one", "f.bin")) == kB);
}

TEST_F(DownloadTest, FinishedFileOfTheRightSizeIsTrustedBySize)
{
    // Right size, wrong content: a file already under its final name is not hashed again, so no
    // request is made and the model counts as ready.
    std::string wrong(kB.size(), 'x');
    write_text(file("one", "f.bin"), wrong);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
    EXPECT_TRUE(m_host.requests().empty());
    EXPECT_EQ(m_store->model_status("one").kind, ModelStatusKind::Ready);
}

TEST_F(DownloadTest, LongerBodyFailsAndDropsThePart)
{
    // One byte too many, 5001 against 5000. The part goes as well, since the next attempt would
    // otherwise continue a file that is not the listed one.
    m_host.serve("/one/f.bin", kB + "!");
    EXPECT_EQ(m_store->download_model("one", {}),
              failure("network error: " + m_host.url("/one/f.bin") + ": more data than expected"));
    EXPECT_FALSE(std::filesystem::exists(file("one", "f.bin.part")));
    EXPECT_EQ(m_store->model_status("one").kind, ModelStatusKind::NotDownloaded);
}

TEST_F(DownloadTest, AFileAnnouncedLongerThanListedFailsBeforeItsBody)
{
    // The server announces more than the catalog lists, sends a little and waits: the
    // length alone tells that this is not the listed file.
    m_host.serve_stalling("/one/f.bin", kB + std::string(1000, '!'), 100);
    ProgressLog log;
    EXPECT_EQ(m_store->download_model("one", log.callback()),
              failure("network error: " + m_host.url("/one/f.bin") + ": more data than expected"));
    EXPECT_FALSE(std::filesystem::exists(file("one", "f.bin.part")));
    // The server did send 100 bytes, so a count above 0 would mean that they were taken before the
    // announced length was compared.
    for (const auto& [downloaded, total] : log.calls())
        EXPECT_EQ(downloaded, 0u) << "a byte of the wrong file was taken";
    EXPECT_EQ(m_store->model_status("one").kind, ModelStatusKind::NotDownloaded);
}

// A model's folders and files are the user's alone, as the data folder is, whatever
// the umask and however open the folder holding the models is (one the user named may
// be shared): a download cut short leaves its ".part" file private, and so is the file
// it becomes.
TEST_F(DownloadTest, WhatADownloadLeavesIsTheUsersAlone)
{
    // With this umask, modes left to the usual defaults would come out as 0755 and 0644, so the
    // private ones must have been asked for. The destructor restores the old mask even if an
    // ASSERT leaves the test early.
    struct CommonUmask {
        mode_t old = ::umask(022);
        ~CommonUmask() { ::umask(old); }
    } umask;
    auto mode_of = [](const std::filesystem::path& path) {
        // A path that cannot be examined gives 07777, which matches none of the expected modes.
        struct stat status { };
        return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
    };
    std::filesystem::create_directories(m_folder / "shared");
    ::chmod((m_folder / "shared").c_str(), 0755);
    // Not created here: the store has to make this folder itself, at 0700, inside one that stays
    // at 0755.
    const auto models = m_folder / "shared" / "models";
    ModelStore store(models, m_catalog, { .model_base = m_host.base() });

    m_host.serve_stalling("/one/f.bin", kB, 4000, /*die=*/true);
    EXPECT_EQ(store.download_model("one", {}).kind, DownloadOutcomeKind::Failure);
    ASSERT_EQ(size_of(models / "one" / "f.bin.part"), 4000u);
    EXPECT_EQ(mode_of(models), 0700u);
    EXPECT_EQ(mode_of(models / "one"), 0700u);
    EXPECT_EQ(mode_of(models / "one" / "f.bin.part"), 0600u);

    m_host.serve("/one/f.bin", kB);
    EXPECT_EQ(store.download_model("one", {}), kDone);
    EXPECT_EQ(mode_of(models / "one" / "f.bin"), 0600u);
    EXPECT_EQ(mode_of(m_folder / "shared"), 0755u);
}

TEST_F(DownloadTest, BodyCutShortKeepsItsBytesForTheNextAttempt)
{
    m_host.serve_stalling("/one/f.bin", kB, 4000, /*die=*/true);
    EXPECT_EQ(m_store->download_model("one", {}),
              failure("network error: " + m_host.url("/one/f.bin") + ": incomplete download (4000 of 5000 bytes)"));
    EXPECT_EQ(size_of(file("one", "f.bin.part")), 4000u);
    EXPECT_EQ(m_store->model_status("one").kind, ModelStatusKind::NotDownloaded);

    m_host.serve("/one/f.bin", kB);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
    // The second request starts where the first broke off, at byte 4000, and the comparison with
    // kB shows that the two pieces fit.
    EXPECT_EQ(m_host.requests().back().range, "bytes=4000-");
    EXPECT_TRUE(read_text(file("one", "f.bin")) == kB);
}

TEST_F(DownloadTest, HttpErrorNamesTheStatus)
{
    // Nothing is served under this path, so the server answers 404. The body of that answer must
    // not be left behind as a part file.
    EXPECT_EQ(m_store->download_model("one", {}),
              failure("network error: " + m_host.url("/one/f.bin") + ": HTTP 404 Not Found"));
    EXPECT_FALSE(std::filesystem::exists(file("one", "f.bin.part")));
}

TEST_F(DownloadTest, RangeBeyondTheServedFileIsAnHttpError)
{
    // libcurl reports success for a 416 answer; the status decides.
    write_text(file("one", "f.bin.part"), kB.substr(0, 4000));
    // The server's file ends at 3000, before the byte 4000 that is asked for. The kept part
    // survives this failure, unlike after a body that is too long.
    m_host.serve("/one/f.bin", kB.substr(0, 3000));
    EXPECT_EQ(m_store->download_model("one", {}),
              failure("network error: " + m_host.url("/one/f.bin") + ": HTTP 416 Range Not Satisfiable"));
    EXPECT_EQ(size_of(file("one", "f.bin.part")), 4000u);
}

TEST_F(DownloadTest, ChecksumIsComparedWithoutRegardToCase)
{
    // Model "one" now expects the hash of kA while kB is served, a true mismatch; "two" gets the
    // right hash of b.bin in capitals, which must pass.
    m_catalog[1].files[0].sha256 = sha256_hex(kA);
    std::string upper = sha256_hex(kB);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m_catalog[0].files[1].sha256 = upper;
    make_store();
    m_host.serve("/one/f.bin", kB);
    m_host.serve("/two/a.bin", kA);
    m_host.serve("/two/b.bin", kB);

    EXPECT_EQ(m_store->download_model("one", {}),
              failure("checksum mismatch for f.bin: expected " + sha256_hex(kA) + ", got " + sha256_hex(kB)));
    EXPECT_FALSE(std::filesystem::exists(file("one", "f.bin.part")));
    EXPECT_FALSE(std::filesystem::exists(file("one", "f.bin")));
    EXPECT_EQ(m_store->download_model("two", {}), kDone);
}

TEST_F(DownloadTest, UnknownModelTouchesNothing)
{
    EXPECT_EQ(m_store->download_model("nope", {}), failure("unknown model id: nope"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "nope"));
    EXPECT_TRUE(m_host.requests().empty());
}

TEST_F(DownloadTest, SecondDownloadOfTheSameModelIsRefusedWhileTheFirstRuns)
{
    m_host.serve_stalling("/one/f.bin", kB, 1000);
    ProgressLog log;
    auto first = download_in_background("one", log);
    // From here on the first download is known to be running, and it stays so until open_gate lets
    // the server send the rest.
    ASSERT_TRUE(log.wait_for(1000));
    EXPECT_EQ(m_store->model_status("one"), (ModelStatus { ModelStatusKind::Downloading, 20.0f }));
    EXPECT_EQ(m_store->download_model("one", {}), failure("model one is already downloading"));

    m_host.open_gate();
    EXPECT_EQ(first.get(), kDone);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
}

TEST_F(DownloadTest, CancelStopsTheTransferAndKeepsThePart)
{
    // False means that there was nothing to cancel, here before the start and again below after
    // the end.
    EXPECT_FALSE(m_store->cancel_download("one"));
    m_host.serve_stalling("/one/f.bin", kB, 1000);
    ProgressLog log;
    auto running = download_in_background("one", log);
    ASSERT_TRUE(log.wait_for(1000));
    EXPECT_TRUE(m_store->cancel_download("one"));
    // The server is still holding back the rest, so the transfer has to notice the cancel while it
    // waits for data.
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(running.get(), kCancelled);
    EXPECT_EQ(size_of(file("one", "f.bin.part")), 1000u);
    EXPECT_FALSE(m_store->cancel_download("one"));
    EXPECT_EQ(m_store->model_status("one").kind, ModelStatusKind::NotDownloaded);
}

TEST_F(DownloadTest, DownloadAskedRightAfterACancelRuns)
{
    m_host.serve_stalling("/one/f.bin", kB, 1000);
    ProgressLog log;
    auto cancelled = download_in_background("one", log);
    ASSERT_TRUE(log.wait_for(1000));
    m_store->cancel_download("one");
    ProgressLog next_log;
    // Asked while the cancelled download may still be ending: it must neither be refused as
    // already running nor take over the cancel.
    auto next = download_in_background("one", next_log);
    ASSERT_EQ(cancelled.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), kCancelled);
    // Opened only once the first has ended, so that one could not have run to its normal end
    // instead.
    m_host.open_gate();
    ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(next.get(), kDone);
    EXPECT_TRUE(read_text(file("one", "f.bin")) == kB);
}

TEST_F(DownloadTest, DeleteStopsTheDownloadAndWaitsForItBeforeRemoving)
{
    m_host.serve_stalling("/one/f.bin", kB, 1000);
    ProgressLog log;
    auto running = download_in_background("one", log);
    ASSERT_TRUE(log.wait_for(1000));
    // Deleting also unloads the model; these slots note its id, which is checked at the end.
    test::RecordingSlots slots;
    ASSERT_TRUE(m_store->delete_model("one", slots));
    // The download had left the registry before the folder went, so nothing came back.
    // Its thread may still be returning: give it time on a loaded machine.
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get(), kCancelled);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "one"));
    EXPECT_EQ(slots.unloaded(), std::vector<std::string> { "one" });
}

TEST_F(DownloadTest, StalledServerTimesOut)
{
    // The gate is not opened in this test, so the read timeout ends the transfer, after 300 ms
    // without data. The part is kept, as after a dropped connection.
    make_store({ .model_base = m_host.base(), .read_timeout = 300ms });
    m_host.serve_stalling("/one/f.bin", kB, 1000);
    auto outcome = m_store->download_model("one", {});
    EXPECT_EQ(outcome.kind, DownloadOutcomeKind::Failure);
    EXPECT_TRUE(outcome.message.starts_with("network error: " + m_host.url("/one/f.bin") + ": no data from the server"))
        << outcome.message;
    EXPECT_EQ(size_of(file("one", "f.bin.part")), 1000u);
}

TEST_F(DownloadTest, UnreachableHostIsANetworkError)
{
    TempFolder spare;
    // Port 1 of the local machine normally has no listener, so the connection is refused. Only the
    // start of the message is compared, not the reason after it.
    ModelStore store(spare.path(), m_catalog, { .model_base = "http://127.0.0.1:1" });
    auto outcome = store.download_model("one", {});
    EXPECT_EQ(outcome.kind, DownloadOutcomeKind::Failure);
    EXPECT_TRUE(outcome.message.starts_with("network error: ")) << outcome.message;
}

TEST_F(DownloadTest, RedirectsAreFollowed)
{
    m_host.on("/one/f.bin",
              [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/mirror/f.bin"); });
    m_host.serve("/mirror/f.bin", kB);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
}

// Model hosts hand files out through a redirect to another host. The redirect's own
// page must not end up in the file, and a continued file asks the new host for the
// rest.
TEST_F(DownloadTest, ARedirectToAnotherHostKeepsTheRangeAndDropsItsOwnBody)
{
    write_text(file("one", "f.bin.part"), kB.substr(0, 1000));
    ModelHost mirror;
    m_host.on("/one/f.bin", [&mirror](const httplib::Request& request, httplib::Response& response) {
        // cpp-httplib would cut the page to the requested range as well.
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_redirect(mirror.url("/cdn/f.bin"));
        response.set_content("<html>moved</html>", "text/html");
    });
    mirror.serve("/cdn/f.bin", kB);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);
    EXPECT_TRUE(read_text(file("one", "f.bin")) == kB);
    ASSERT_EQ(mirror.requests().size(), 1u);
    // The range and the user agent go along to the new host; without the range the full file would
    // come.
    EXPECT_EQ(mirror.requests()[0].range, "bytes=1000-");
    EXPECT_EQ(mirror.requests()[0].user_agent, "Tobrin/0.1.0 (Wolt Labs)");
}

TEST_F(DownloadTest, EnvironmentBaseOrTheCatalogAddress)
{
    ::setenv("TOBRIN_MODEL_BASE", ("  " + m_host.base() + "/mirror/ \t").c_str(), 1);
    // Built directly, as make_store would set a base in the options. The blanks around the
    // variable and its last slash must go, so that the address joins to the path served below.
    m_store = std::make_unique<ModelStore>(m_folder.path(), m_catalog);
    m_host.serve("/mirror/one/f.bin", kB);
    EXPECT_EQ(m_store->download_model("one", {}), kDone);

    ::setenv("TOBRIN_MODEL_BASE", "   ", 1);
    // A value of blanks counts as unset, so the catalog's own addresses are used, here pointed at
    // the test server.
    m_catalog[0].files[0].url = m_host.url("/catalog/a.bin");
    m_catalog[0].files[1].url = m_host.url("/catalog/b.bin");
    m_store = std::make_unique<ModelStore>(m_folder.path(), m_catalog);
    m_host.serve("/catalog/a.bin", kA);
    m_host.serve("/catalog/b.bin", kB);
    EXPECT_EQ(m_store->download_model("two", {}), kDone);
    ::unsetenv("TOBRIN_MODEL_BASE");
}

TEST_F(DownloadTest, ArchiveIsUnpackedListedAndRemoved)
{
    std::string tokens = "a 0\nb 1\n";
    std::string encoder = make_bytes(20000, 3);
    std::string archive = make_tar_bz2({
        { "model-dir", "", ArchiveEntry::Kind::Folder },
        { "model-dir/tokens.txt", tokens },
        { "model-dir/encoder.int8.onnx", encoder },
        { "model-dir/test_wavs/0.wav", "RIFF" },
    });
    // Size and hash in the catalog are those of the archive; the names and sizes of the files
    // inside become known by unpacking it.
    m_catalog.push_back(model("packed", { model_file("packed.tar.bz2", archive, true) }));
    make_store();
    m_host.serve("/packed/packed.tar.bz2", archive);

    ProgressLog log;
    EXPECT_EQ(m_store->download_model("packed", log.callback()), kDone);
    EXPECT_EQ(read_text(file("packed", "tokens.txt")), tokens);
    EXPECT_EQ(read_text(file("packed", "encoder.int8.onnx")), encoder);
    EXPECT_FALSE(std::filesystem::exists(file("packed", "packed.tar.bz2")));
    EXPECT_FALSE(std::filesystem::exists(file("packed", "test_wavs")));
    // The marker lists the unpacked files with their sizes, not the archive, which is gone by now.
    EXPECT_EQ(read_text(file("packed", ".tobrin-ready.json")),
              ready_marker_json({ { "tokens.txt", tokens.size() }, { "encoder.int8.onnx", encoder.size() } }));
    EXPECT_EQ(m_store->model_status("packed").kind, ModelStatusKind::Ready);
    // Progress counts the bytes transferred, so it ends at the archive's size.
    EXPECT_EQ(log.calls().back().first, archive.size());
}

TEST_F(DownloadTest, UnsafeArchiveFailsAndLeavesTheModelNotReady)
{
    // From inside the "packed" folder the second name would climb to m_folder / "evil", which is
    // checked below. The good entry before it must not make the model ready.
    std::string archive = make_tar_bz2({ { "model-dir/tokens.txt", "x" }, { "model-dir/../../evil", "x" } });
    m_catalog.push_back(model("packed", { model_file("packed.tar.bz2", archive, true) }));
    make_store();
    m_host.serve("/packed/packed.tar.bz2", archive);
    auto path = file("packed", "packed.tar.bz2");
    EXPECT_EQ(m_store->download_model("packed", {}),
              failure("invalid model file " + path.string() + ": unsafe path in archive"));
    EXPECT_FALSE(std::filesystem::exists(m_folder / "evil"));
    EXPECT_EQ(m_store->model_status("packed").kind, ModelStatusKind::NotDownloaded);
}

} // namespace
} // namespace tobrin::engine
