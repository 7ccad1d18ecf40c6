// The turn's debug trail: only on request, private to the user, never written through a link.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/loop/debug_log.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole file into a string through its stream buffer.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a temporary home with a runtime folder of mode 0700, and XDG_RUNTIME_DIR points
// at that folder. The members depend on one another in declaration order: runtime_dir_ uses home_,
// and runtime_ uses runtime_dir_.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_dir_);
    // perm_options::replace sets exactly owner_all whatever the umask was when the folder was
    // created.
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
  }
  tavro_test::TempHome home_;
  fs::path runtime_dir_ = home_.path() / "runtime";
  tavro_test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", runtime_dir_.string()};
};

}  // namespace

TEST_F(DebugLog, WrittenOnlyWhenAskedForIntoAPrivateFileOfTheUser) {
  const fs::path file = runtime_dir_ / "tavro-lite" / "tavro_debug.log";
  {
    // std::nullopt unsets TAVRO_DEBUG for this block only, so nothing may be written and no path
    // is reported.
    tavro_test::ScopedEnv off("TAVRO_DEBUG", std::nullopt);
    app::debug_log("WakeWordDetected");
    EXPECT_FALSE(app::debug_log_path());
    EXPECT_FALSE(fs::exists(file));
  }
  tavro_test::ScopedEnv on("TAVRO_DEBUG", "1");
  // With the flag on, the log is tavro_debug.log in a tavro-lite folder under the runtime folder.
  ASSERT_EQ(app::debug_log_path(), file);
  app::debug_log("WakeWordDetected");
  app::debug_log("TranscriptionComplete: \"fix it\" (2 timed words)");
  // The file must be 0600 and its folder 0700.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // regex_match must cover the whole file, so there are exactly these two lines. Each line is a
  // bracketed timestamp that starts with a four-digit-year date and a T, then the message and a
  // newline.
  const std::regex lines(R"(\[\d{4}-\d\d-\d\dT[^\]]+\] WakeWordDetected\n)"
                         R"(\[\d{4}-\d\d-\d\dT[^\]]+\] TranscriptionComplete: "fix it" \(2 timed words\)\n)");
  EXPECT_TRUE(std::regex_match(read(file), lines)) << read(file);
}

// The data folder is not that: it is made with the user's umask, often readable by others.
TEST_F(DebugLog, WithoutARuntimeFolderItStaysInAFolderOnlyTheUserCanOpen) {
  // Any value such as "yes" also turns logging on. The runtime variable is unset to force the
  // fallback location.
  tavro_test::ScopedEnv on("TAVRO_DEBUG", "yes");
  tavro_test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  app::debug_log("WakeWordDetected");
  const auto file = app::debug_log_path();
  ASSERT_TRUE(file);
  EXPECT_EQ(fs::status(file->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The fallback must not be the .tavro-lite data folder in the home.
  EXPECT_FALSE(fs::exists(home_.path() / ".tavro-lite" / "tavro_debug.log"));
  EXPECT_NE(read(*file).find("] WakeWordDetected\n"), std::string::npos);
  // The log file is deleted at the end of this test.
  fs::remove(*file);
}

TEST_F(DebugLog, APlantedLinkIsNotFollowed) {
  tavro_test::ScopedEnv on("TAVRO_DEBUG", "1");
  const fs::path victim = home_.path() / "victim.txt";
  std::ofstream(victim) << "untouched\n";
  fs::create_directories(runtime_dir_ / "tavro-lite");
  fs::permissions(runtime_dir_ / "tavro-lite", fs::perms::owner_all, fs::perm_options::replace);
  // A symlink sits at the log path and points at a file of the user's. Logging must leave that
  // file's content unchanged.
  fs::create_symlink(victim, runtime_dir_ / "tavro-lite" / "tavro_debug.log");
  app::debug_log("WakeWordDetected");
  EXPECT_EQ(read(victim), "untouched\n");
}
