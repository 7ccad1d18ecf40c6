// The command table as the page and `tavro-lite invoke` reach it.
#include <fstream>

#include <gtest/gtest.h>

#include "app/commands/commands.h"
#include "platform/fake/shell_fake.h"
#include "support/temp_home.h"

namespace {

// Gives each test a temporary home, a fake shell that already holds the overlay window, and one
// command table built by build_command_table.
struct Fixture {
  // The create_window result is discarded. The window exists before any command runs.
  Fixture() { (void)shell.create_window({"overlay", "Tavro", "index.html", 400, 260, 1500, 20}); }
  platform::InvokeReply call(const std::string& name, const core::Json& args) {
    // The reply starts as a "no reply" error, so a command that never calls its responder reads as
    // a failure. Because out is captured by reference, only an answer given before invoke returns
    // is seen.
    platform::InvokeReply out = std::unexpected(std::string("no reply"));
    table.invoke(application, name, args, [&](platform::InvokeReply r) { out = std::move(r); });
    return out;
  }
  // Members are constructed in declaration order. home therefore exists before shell and
  // application are built, and it is destroyed after them.
  tavro_test::TempHome home;
  platform::FakeShell shell;
  app::Application application{shell};
  app::CommandTable table = app::build_command_table();
};

}  // namespace

// Each case must fail with exactly this message. A null value counts as missing, and 1.5 is not an
// integer. 3000000000 is above the 32-bit limit of 2147483647, so 'y' is rejected while 'x' = 1
// passes. Arguments that are not an object, an unknown command name, and set_api_key even with a
// key are all refused.
TEST(Commands, BadArgumentsAreRejectedWithAMessageNamingTheArgument) {
  Fixture f;
  struct Case {
    const char* command;
    core::Json args;
    std::string message;
  };
  const Case cases[] = {
      {"set_ui_mode", core::Json::object(), "Missing argument 'mode' for set_ui_mode"},
      {"set_ui_mode", {{"mode", nullptr}}, "Missing argument 'mode' for set_ui_mode"},
      {"set_ui_mode", {{"mode", 3}}, "Argument 'mode' of set_ui_mode must be a string"},
      {"set_overlay_visible", {{"visible", "yes"}}, "Argument 'visible' of set_overlay_visible must be true or false"},
      {"set_overlay_clickthrough", core::Json::object(), "Missing argument 'ignore' for set_overlay_clickthrough"},
      {"save_overlay_position", {{"x", 1.5}, {"y", 2}}, "Argument 'x' of save_overlay_position must be a 32-bit integer"},
      {"save_overlay_position", {{"x", 1}, {"y", 3000000000LL}}, "Argument 'y' of save_overlay_position must be a 32-bit integer"},
      {"set_overlay_hit_regions", core::Json::object(), "Missing argument 'regions' for set_overlay_hit_regions"},
      {"set_overlay_hit_regions", {{"regions", "all"}}, "Invalid widget hit regions"},
      {"get_state", core::Json::array({1}), "Arguments of get_state must be a JSON object"},
      {"open_the_pod_bay_doors", {{"text", "hi"}}, "Unknown command: open_the_pod_bay_doors"},
      {"set_api_key", {{"apiKey", "sk-1"}}, "Tavro includes shared AI access. Personal API keys are not used in this beta."},
  };
  for (const auto& c : cases) {
    auto reply = f.call(c.command, c.args);
    // ASSERT stops the loop at the first unexpected success, because reading error() from a
    // std::expected that holds a value is undefined.
    ASSERT_FALSE(reply.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error(), c.message);
  }
}

TEST(Commands, ResultsAreJsonAndOptionalArgumentsMayBeAbsent) {
  Fixture f;
  // get_state accepts null arguments, while the previous test shows an array is rejected.
  EXPECT_EQ(f.call("get_state", nullptr).value(), "idle");
  EXPECT_EQ(f.call("is_ready", core::Json::object()).value(), true);
  EXPECT_EQ(f.call("has_api_key", core::Json::object()).value(), true);
  EXPECT_EQ(f.call("is_onboarding_complete", core::Json::object()).value(), false);
  EXPECT_EQ(f.call("stop_speaking", core::Json::object()).value(), nullptr);

  // Negative coordinates are accepted. The file is compact JSON with x before y.
  EXPECT_EQ(f.call("save_overlay_position", {{"x", -12}, {"y", 40}}).value(), nullptr);
  std::ifstream saved(f.home.path() / ".config/tavro/overlay_position.json");
  std::string text((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_EQ(text, R"({"x":-12,"y":40})");
}

TEST(Commands, AnUnsavablePositionSaysWhatCouldNotBeSaved) {
  Fixture f;
  // A regular file named .config blocks creation of the settings folder beneath it.
  f.home.write(".config", "a file where the settings folder should be");
  const auto saved = f.call("save_overlay_position", {{"x", 1}, {"y", 2}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save the overlay position: ")) << saved.error();
}

TEST(Commands, StorageBackedCommandsSayWhenThereIsNoDatabase) {
  Fixture f;
  // Something that is not a database where the database should be.
  f.home.write(".tavro-lite/tavro.db", std::string(4096, 'x'));
  app::open_storage(f.application.app);
  ASSERT_EQ(f.application.app.storage, nullptr);
  for (const auto& [name, args] : std::vector<std::pair<std::string, core::Json>>{
           {"list_notes", core::Json::object()}, {"delete_note", {{"id", "n1"}}}}) {
    auto reply = f.call(name, args);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error(), "Storage not initialized");
  }
  // get_tasks still answers with an empty array while storage is null.
  EXPECT_EQ(f.call("get_tasks", core::Json::object()).value(), core::Json::array());  // tasks live in memory
}

// The inner TavroApp stands for the previous run. Its scope ends, closing that storage, before the
// fixture's application opens the same home's database.
TEST(Commands, TasksOfThePreviousRunComeBackInterruptedAndNotesAreListed) {
  Fixture f;
  {
    app::TavroApp first;
    app::open_storage(first);
    ASSERT_NE(first.storage, nullptr);
    auto task = first.tasks.enqueue("Summarise this page");
    ASSERT_TRUE(task.has_value());
    // The task is marked Running before it is persisted. On reload it must come back as failed
    // with the interrupted text.
    first.tasks.find(task->id)->status = task_queue::TaskStatus::Running;
    task_queue::persist_all_tasks(first.tasks, first.storage.get());
    ASSERT_TRUE(first.storage->save_note("buy milk", std::string("Notes"), std::nullopt).has_value());
  }
  app::open_storage(f.application.app);
  auto tasks = f.call("get_tasks", core::Json::object()).value();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["status"], "failed");
  EXPECT_EQ(tasks[0]["status_text"], "Interrupted (app restarted)");

  // A null limit is treated as absent, while a limit of -1 is rejected. Deleting the one note
  // empties the list.
  auto notes = f.call("list_notes", {{"limit", nullptr}}).value();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["content"], "buy milk");
  EXPECT_FALSE(f.call("list_notes", {{"limit", -1}}).has_value());
  EXPECT_EQ(f.call("delete_note", {{"id", notes[0]["id"].get<std::string>()}}).value(), nullptr);
  EXPECT_EQ(f.call("list_notes", core::Json::object()).value(), core::Json::array());
}

TEST(Commands, StopSpeakingReachesEverySpeakingTaskAndUtterance) {
  Fixture f;
  // Registers one stop flag as a speaking worker and records the utterance generation.
  // stop_speaking must set the flag and raise the generation.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto listed = f.application.speech->workers.add(stop);
  const auto generation = f.application.speech->generation.load();
  ASSERT_TRUE(f.call("stop_speaking", core::Json::object()));
  EXPECT_TRUE(stop->load()) << "a task still speaking was not told to stop";
  EXPECT_GT(f.application.speech->generation.load(), generation) << "utterances under way were not interrupted";
}
