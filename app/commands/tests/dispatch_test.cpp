/*
 * Follows a page's call through dispatch_command: finding the name in the table, checking the
 * grant of window and page, checking that Core is registered, reading the arguments, and running
 * the body on the calling thread or the pool. Tests of the program's own commands go through
 * CommandFixture, whose `call` waits for the one answer. Tests of exceptions, threads and a
 * missing pool fill a small table in Machinery instead. Refusals are compared by their exact text,
 * by their kind or by both, and several tests also check that a refused call left no trace in the
 * hooks, the sounds or the file system.
 */
#include "command_fixture.h"

#include "app/commands/dispatch.h"
#include "desktop/access_grants.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tobrin::app::commands;
using tobrin::base::Channel;
using tobrin::testing::CommandFixture;
using tobrin::testing::kMainPage;
using tobrin::testing::kPillPage;
using namespace std::chrono_literals;

namespace {

// The names the page calls, exactly as it spells them.
constexpr std::string_view kPageCommands[] = {
    "get_logs",
    "get_settings",
    "dismiss_wayland_notice",
    "get_app_info",
    "get_recording_state",
    "open_data_folder",
    "stop_mic_test",
    "get_tray_status",
    "quit_app",
    "cancel_capture_shortcut",
    "get_key_diagnostic_status",
    "start_key_diagnostic",
    "stop_key_diagnostic",
    "update_settings",
    "get_permissions",
    "request_permission",
    "start_recording",
    "stop_recording",
    "cancel_recording",
    "start_mic_test",
    "play_test_sound",
    "preview_sound",
    "set_custom_sound",
    "reset_custom_sound",
    "list_input_devices",
    "test_after_command",
    "capture_shortcut",
    "paste_last_dictation",
    "copy_to_clipboard",
};

// What the pill's page calls: its settings and language, the state it shows, and its
// cancel button.
const std::set<std::string_view> kPillCommands = { "get_settings", "get_recording_state", "cancel_recording" };

} // namespace

TEST(CommandTable, HoldsEveryCommandOfThePageUnderItsExactName)
{
    // Looks from the list to the table only: a listed name the table lacks fails here, while a
    // table entry absent from the list goes unnoticed.
    for (auto name : kPageCommands)
        EXPECT_NE(command_table().find(name), nullptr) << name;
}

TEST(Dispatch, ANameThatIsNotACommandIsLeftToTheFrameworkUnanswered)
{
    CommandFixture fixture;
    // The first three miss `get_logs` by a capital, a trailing space and a hyphen, so the lookup
    // may neither fold case nor trim.
    for (std::string_view name : { "Get_logs", "get_logs ", "get-logs", "", "plugin:opener|open_url" }) {
        SCOPED_TRACE(name);
        int answers = 0;
        tobrin::desktop::Invocation invocation {
            std::string(name), { { "limit", 1 } }, "main", std::string(kMainPage), {}
        };
        // Calls dispatch_command directly, because the fixture's `call` reports an unknown name as
        // a failure and supplies an answer of its own. False means the call was not taken, and
        // then the callback must not have run.
        EXPECT_FALSE(dispatch_command(command_table(), fixture.runtime, invocation, [&](CommandResult) { ++answers; }));
        EXPECT_EQ(answers, 0);
    }
}

TEST(Dispatch, ArgumentsAreTakenInOrderAndRefusedInTheReadersWords)
{
    struct Case {
        std::string_view command;
        nlohmann::json args;
        // The complete text expected, compared word for word.
        std::string_view refusal;
    };
    // The braces decide the JSON type. `{ "pulse:a" }` is a list of one string and is refused as a
    // sequence, while `{ { "sh", "-c" } }` holds a pair that starts with a string, so it becomes
    // an object and is refused as a map. Numbers keep their type too: 3.0 is refused as a floating
    // point although its value is whole. Keys are matched by case, so "Patch" leaves `patch`
    // missing.
    const Case cases[] = {
        { "get_logs", nlohmann::json::object(),
          "invalid args `limit` for command `get_logs`: command get_logs missing required key limit" },
        { "get_logs",
          { { "limit", -1 } },
          "invalid args `limit` for command `get_logs`: invalid value: integer `-1`, expected usize" },
        { "get_logs",
          { { "limit", 2.5 } },
          "invalid args `limit` for command `get_logs`: invalid type: floating point `2.5`, expected usize" },
        { "get_logs",
          { { "limit", 3.0 } },
          "invalid args `limit` for command `get_logs`: invalid type: floating point `3.0`, expected usize" },
        { "get_logs",
          { { "limit", "5" } },
          "invalid args `limit` for command `get_logs`: invalid type: string \"5\", expected usize" },
        { "get_logs",
          { { "limit", nullptr } },
          "invalid args `limit` for command `get_logs`: invalid type: null, expected usize" },
        // The first argument is decided first, whatever is wrong with the second.
        { "set_custom_sound",
          { { "path", 5 } },
          "invalid args `kind` for command `set_custom_sound`: command set_custom_sound missing required key kind" },
        { "set_custom_sound",
          { { "kind", "start" }, { "path", 5 } },
          "invalid args `path` for command `set_custom_sound`: invalid type: integer `5`, expected a string" },
        { "start_mic_test",
          { { "deviceId", 5 } },
          "invalid args `deviceId` for command `start_mic_test`: invalid type: integer `5`, expected a string" },
        { "start_mic_test",
          { { "deviceId", { "pulse:a" } } },
          "invalid args `deviceId` for command `start_mic_test`: invalid type: sequence, expected a string" },
        { "update_settings",
          { { "Patch", nlohmann::json::object() } },
          "invalid args `patch` for command `update_settings`: command update_settings missing required key patch" },
        { "request_permission",
          { { "kind", nullptr } },
          "invalid args `kind` for command `request_permission`: invalid type: null, expected a string" },
        { "copy_to_clipboard",
          { { "text", true } },
          "invalid args `text` for command `copy_to_clipboard`: invalid type: boolean `true`, expected a string" },
        { "test_after_command",
          { { "command", { { "sh", "-c" } } } },
          "invalid args `command` for command `test_after_command`: invalid type: map, expected a string" },
        // A payload that is no object holds no key.
        { "preview_sound", nlohmann::json::array({ "start" }),
          "invalid args `kind` for command `preview_sound`: command preview_sound missing required key kind" },
    };
    // One fixture serves all the cases, so each refusal must also leave the handler fit for the
    // next call.
    CommandFixture fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // An accepted call has no refusal text, and the empty optional never equals the expected
        // string, so acceptance fails the case as well.
        EXPECT_EQ(refusal_text(fixture.call(c.command, c.args)), c.refusal);
    }
    // Nothing of a refused body ran, and the next call goes through.
    EXPECT_TRUE(fixture.hooks->take_calls().empty());
    // A sound request from one of the refused calls would be waiting here.
    EXPECT_FALSE(fixture.test.sounds->try_receive().has_value());
    EXPECT_EQ(fixture.call("get_settings"), fixture.settings_json());
}

TEST(Dispatch, AnOptionalArgumentTakesAbsenceAndNullAlike)
{
    CommandFixture fixture;
    // Stands in for the dictation thread and must be running before the calls, since it is what
    // turns their commands into the lines read below.
    auto seen = fixture.record_dictation_commands();
    EXPECT_EQ(fixture.call("start_mic_test"), "null");
    EXPECT_EQ(fixture.call("start_mic_test", { { "deviceId", nullptr } }), "null");
    EXPECT_EQ(fixture.call("start_mic_test", { { "deviceId", "pulse:usb-mic" } }), "null");
    // The commands arrive in the order of the calls, because each call is answered before the next
    // is made. The first None comes from the absent key, the second from null.
    EXPECT_EQ(seen->receive_for(10s), "MicTest(None)");
    EXPECT_EQ(seen->receive_for(10s), "MicTest(None)");
    EXPECT_EQ(seen->receive_for(10s), "MicTest(Some(\"pulse:usb-mic\"))");
}

TEST(Dispatch, ThePillMayCallOnlyWhatItShowsAndOnlyOurOwnPagesMayCallAnything)
{
    // Walks the table itself, so a newly added command is checked without a change here. It must
    // be refused to the pill unless kPillCommands lists it.
    for (auto name : command_table().names()) {
        SCOPED_TRACE(name);
        const auto& spec = *command_table().find(name);
        EXPECT_TRUE(command_granted(spec, "main", kMainPage));
        // An equality, so it fails both when the pill is granted too much and when it loses a
        // command it needs.
        EXPECT_EQ(command_granted(spec, "overlay", kPillPage), kPillCommands.contains(name));
        EXPECT_FALSE(command_granted(spec, "main", "https://example.com/"));
        EXPECT_FALSE(command_granted(spec, "main", "app://localhost.example.com/"));
        EXPECT_FALSE(command_granted(spec, "overlay", "file:///tmp/overlay.html"));
        // The right page is not enough: the window's name has to be a known one as well.
        EXPECT_FALSE(command_granted(spec, "settings", kMainPage));
    }
}

TEST(Dispatch, AWindowWithoutTheGrantIsRefusedBeforeAnythingRuns)
{
    CommandFixture fixture;
    // The shell text would create this file if it ran, so its absence shows that no shell was
    // started with it. The single quotes keep a path with spaces in one piece.
    auto marker = fixture.test.folder.path() / "ran";
    auto shell_text = "touch '" + marker.string() + "'";

    EXPECT_EQ(refusal_text(fixture.call("test_after_command", { { "command", shell_text } }, "overlay", kPillPage)),
              "Command test_after_command not allowed by ACL");
    EXPECT_EQ(refusal_text(fixture.call("update_settings", { { "patch", { { "afterCommand", shell_text } } } },
                                        "overlay", kPillPage)),
              "Command update_settings not allowed by ACL");
    // The window is now the main one and only the page is foreign, which shows that the window's
    // name alone does not give the grant.
    EXPECT_EQ(refusal_text(fixture.call("update_settings", { { "patch", { { "afterCommand", shell_text } } } }, "main",
                                        "https://example.com/")),
              "Command update_settings not allowed by ACL");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(fixture.test.core->snapshot_settings().after_command, "");
    EXPECT_TRUE(fixture.hooks->take_calls().empty());

    // The pill's own calls pass.
    EXPECT_EQ(fixture.call("get_settings", nlohmann::json::object(), "overlay", kPillPage), fixture.settings_json());
    EXPECT_EQ(fixture.call("cancel_recording", nlohmann::json::object(), "overlay", kPillPage), "null");
}

TEST(Dispatch, BeforeStartUpHasRegisteredCoreEveryCallIsRefusedWithTheStateText)
{
    CommandFixture fixture;
    // From here the runtime's `core` function returns null. The fixture keeps its own pointer to
    // Core, which its destructor still needs to close the dictation channel.
    fixture.core_registered = false;
    // The same arguments go to all three. `update_settings` requires a patch, so with one present
    // its refusal cannot be put down to a missing argument.
    for (std::string_view name : { "get_settings", "update_settings", "get_permissions" })
        EXPECT_EQ(refusal_text(fixture.call(name, { { "patch", nlohmann::json::object() } })),
                  state_missing_error(name));
    EXPECT_TRUE(fixture.hooks->take_calls().empty());
}

// The kind tells refusals apart where their texts are free to change: the machinery's
// own, and a body's refusal passed through unchanged.
TEST(Dispatch, EachRefusalCarriesTheKindOfItsCause)
{
    struct Case {
        // Used only in the trace, to name the case that failed.
        std::string_view what;
        std::string_view command;
        nlohmann::json args;
        std::string_view window;
        std::string_view page;
        bool core_registered;
        CommandErrorKind kind;
    };
    // "trumpet" and the blank command are strings, so they pass the reading of arguments and are
    // refused by the bodies. InvalidArgs can therefore come from either place: from the machinery
    // for the missing `kind`, and from the body for the blank command.
    const Case cases[] = {
        { "a missing argument", "preview_sound", nlohmann::json::object(), "main", kMainPage, true,
          CommandErrorKind::InvalidArgs },
        { "the pill asking for more than its grant",
          "update_settings",
          { { "patch", nlohmann::json::object() } },
          "overlay",
          kPillPage,
          true,
          CommandErrorKind::NotAllowed },
        { "a page of another origin", "get_settings", nlohmann::json::object(), "main", "https://example.com/", true,
          CommandErrorKind::NotAllowed },
        { "a call before start-up", "get_settings", nlohmann::json::object(), "main", kMainPage, false,
          CommandErrorKind::NotReady },
        { "an unknown name in the arguments",
          "preview_sound",
          { { "kind", "trumpet" } },
          "main",
          kMainPage,
          true,
          CommandErrorKind::NotFound },
        { "a blank after-command",
          "test_after_command",
          { { "command", " " } },
          "main",
          kMainPage,
          true,
          CommandErrorKind::InvalidArgs },
    };
    CommandFixture fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for every case, so the one without Core does not spoil those after it.
        fixture.core_registered = c.core_registered;
        auto answer = fixture.call(c.command, c.args, c.window, c.page);
        // Has to stop the test, because `error()` may not be read from a result that holds a
        // value. The value is printed only on failure, which is exactly when there is one.
        ASSERT_FALSE(answer.has_value()) << *answer;
        EXPECT_EQ(answer.error().kind(), c.kind) << answer.error().message();
    }
}

namespace {

// A table of the test's own, for the handler's machinery apart from any command.
struct Machinery {
    CommandTable table;
    tobrin::desktop::TaskPool pool { "tobrin-test-pool" };
    // Neither Core nor services exist here, so the entries the tests add are marked
    // StateUse::None. The runtime points at the pool in this same object, which must therefore be
    // declared first; a copy of the struct would still point at the pool of the original.
    CommandRuntime runtime { [] { return std::shared_ptr<tobrin::app::Core>(); },
                             [] { return std::shared_ptr<CommandServices>(); }, &pool };

    // Asks as the main window on its own page, which satisfies the Grant::MainWindow of the
    // entries. A name the table lacks fails the first check, then waits out the ten seconds and
    // comes back as NoReply.
    CommandResult call(std::string_view name)
    {
        // Shared with the callback, so an answer that comes after the wait has ended still finds
        // its channel.
        auto answers = std::make_shared<Channel<CommandResult>>();
        tobrin::desktop::Invocation invocation {
            std::string(name), nlohmann::json::object(), "main", std::string(kMainPage), {}
        };
        EXPECT_TRUE(dispatch_command(table, runtime, invocation,
                                     [answers](CommandResult result) { answers->send(std::move(result)); }));
        auto answer = answers->receive_for(10s);
        EXPECT_TRUE(answer.has_value());
        EXPECT_FALSE(answers->try_receive().has_value()) << "answered twice";
        // The fallback stands for silence only; a refusal is an answer and is returned as it came.
        return answer.value_or(refuse(CommandErrorKind::NoReply, "no answer"));
    }
};

} // namespace

TEST(Dispatch, ABodyThatThrowsFailsOnlyItsOwnCall)
{
    Machinery machinery;
    // The two shapes take different paths, InPlace on the calling thread and Blocking on the pool,
    // and an exception has to be caught on both.
    for (auto shape : { Shape::InPlace, Shape::Blocking }) {
        // The same two names are added in each round, so the table starts empty again.
        machinery.table = {};
        machinery.table.add({ "boom",
                              shape,
                              Grant::MainWindow,
                              {},
                              [](CommandCall&) -> CommandResult { throw std::runtime_error("broken"); },
                              StateUse::None });
        machinery.table.add(
            { "fine", shape, Grant::MainWindow, {}, [](CommandCall&) { return json_null(); }, StateUse::None });
        auto failed = machinery.call("boom");
        ASSERT_FALSE(failed.has_value()) << *failed;
        EXPECT_EQ(refusal_text(failed), "command boom failed: broken");
        EXPECT_EQ(failed.error().kind(), CommandErrorKind::Internal);
        // Called after the throw on the same runtime and pool, to show that the exception did not
        // take the thread or the handler down with it.
        EXPECT_EQ(machinery.call("fine"), "null");
    }
}

TEST(Dispatch, PoolCommandsRunBesideEachOtherAndOffTheDispatchingThread)
{
    Machinery machinery;
    auto dispatching = std::this_thread::get_id();
    std::promise<void> second_done;
    // A shared future can be copied along with the lambda that captures it; a plain future can
    // only be moved.
    auto second_future = second_done.get_future().share();
    // The first waits for the second: with one queue behind one thread it never ends.
    machinery.table.add({ "first",
                          Shape::Blocking,
                          Grant::MainWindow,
                          {},
                          [second_future](CommandCall&) {
                              // The wait is bounded, so if the commands ran one after the other,
                              // the test would fail with "alone" instead of hanging.
                              bool done = second_future.wait_for(10s) == std::future_status::ready;
                              return CommandResult(done ? "\"after second\"" : "\"alone\"");
                          },
                          StateUse::None });
    machinery.table.add({ "second",
                          Shape::Task,
                          Grant::MainWindow,
                          {},
                          [&second_done, dispatching](CommandCall&) {
                              bool elsewhere = std::this_thread::get_id() != dispatching;
                              // Releases the first command. A promise can be fulfilled only once,
                              // so "second" may be called only once in this test.
                              second_done.set_value();
                              return CommandResult(elsewhere ? "\"pool\"" : "\"caller\"");
                          },
                          StateUse::None });
    machinery.table.add({ "here",
                          Shape::InPlace,
                          Grant::MainWindow,
                          {},
                          [dispatching](CommandCall&) {
                              // The body compares the thread it runs on with the one that
                              // dispatched, so the answer itself tells where it ran.
                              return CommandResult(std::this_thread::get_id() == dispatching ? "\"caller\""
                                                                                             : "\"elsewhere\"");
                          },
                          StateUse::None });

    auto first = std::make_shared<Channel<CommandResult>>();
    tobrin::desktop::Invocation invocation { "first", nlohmann::json::object(), "main", std::string(kMainPage), {} };
    // Dispatched by hand because Machinery's `call` would wait for the answer, and "first" gives
    // its good answer only once "second" has run.
    ASSERT_TRUE(dispatch_command(machinery.table, machinery.runtime, invocation,
                                 [first](CommandResult result) { first->send(std::move(result)); }));
    EXPECT_EQ(machinery.call("second"), "\"pool\"");
    // Read only now that "second" has been answered; "after second" proves that both were in
    // progress at the same time.
    EXPECT_EQ(first->receive_for(10s), CommandResult("\"after second\""));
    EXPECT_EQ(machinery.call("here"), "\"caller\"");
}

TEST(Dispatch, ACallThePoolCannotTakeIsStillAnswered)
{
    Machinery machinery;
    // With no pool, only a command that needs one is affected, hence the Blocking shape below. The
    // answer has to come from the dispatcher itself.
    machinery.runtime.pool = nullptr;
    machinery.table.add(
        { "late", Shape::Blocking, Grant::MainWindow, {}, [](CommandCall&) { return json_null(); }, StateUse::None });
    // The body would answer null, so a refusal here also shows that it was not run on the calling
    // thread instead.
    auto late = machinery.call("late");
    ASSERT_FALSE(late.has_value()) << *late;
    EXPECT_EQ(refusal_text(late), "command late not run: the application is shutting down");
    EXPECT_EQ(late.error().kind(), CommandErrorKind::ShuttingDown);
}
