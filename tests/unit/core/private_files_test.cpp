/*
 * Checks private files under the per-user runtime folder: write_private_file and
 * PrivateFile::create put them in a tavro-lite folder with mode 0700, create each file with mode
 * 0600, and the file is gone once its object is destroyed. Each test points XDG_RUNTIME_DIR at a
 * fresh temporary folder through ScopedEnv, or unsets it to reach the per-process fallback folder.
 */
#include "core/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// Owns a fresh folder made by mkdtemp, which replaces the XXXXXX and creates the folder, and
// removes it with all its contents on destruction; the error_code overload keeps that cleanup from
// throwing.
struct Runtime {
  Runtime() {
    std::string pattern = (fs::temp_directory_path() / "tavro-runtime-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Runtime() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// lstat describes a link itself instead of its target, and the mask keeps only the permission
// bits, so the result compares directly with 0700 or 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(PrivateFiles, LiveInAFolderOnlyWeCanOpenAndGoWithTheirOwner) {
  Runtime runtime;
  tavro_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path.string());
  fs::path kept;
  {
    auto file = core::write_private_file("frame_1_1.jpg", "bytes");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path().parent_path(), runtime.path / "tavro-lite");
    EXPECT_EQ(mode_of(runtime.path / "tavro-lite"), 0700u);
    EXPECT_EQ(mode_of(file->path()), 0600u);
    std::ifstream in(file->path());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "bytes");
    kept = file->path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

// A symlink already under the target name must make the write fail without touching the file it
// points to. An existing name and a name containing .. are refused. Once the folder gains read and
// search bits for others, create refuses to use it at all.
TEST(PrivateFiles, RefuseAPlantedLinkAnExistingNameAndAnOpenedUpFolder) {
  Runtime runtime;
  tavro_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path.string());
  auto folder = core::private_runtime_dir();
  ASSERT_TRUE(folder) << folder.error();

  const fs::path victim = runtime.path / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, *folder / "planted.jpg");
  EXPECT_FALSE(core::write_private_file("planted.jpg", "overwrite"));
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");

  auto first = core::PrivateFile::create("twice.jpg");
  ASSERT_TRUE(first);
  EXPECT_FALSE(core::PrivateFile::create("twice.jpg"));
  EXPECT_FALSE(core::PrivateFile::create("../escape.jpg"));

  fs::permissions(*folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  EXPECT_FALSE(core::PrivateFile::create("after.jpg"));
}

// Without XDG_RUNTIME_DIR, repeated calls return the same folder with mode 0700.
TEST(PrivateFiles, WithoutARuntimeFolderUseOneMadeForThisProcess) {
  tavro_test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  auto first = core::private_runtime_dir();
  auto second = core::private_runtime_dir();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(mode_of(*first), 0700u);
  EXPECT_NE(first->filename().string(), "tavro-lite");  // never a fixed name in a shared folder
}

}  // namespace
