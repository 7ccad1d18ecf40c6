// The fuzz targets' seed corpora, replayed through the same entry points on every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "selection_targets.h"

namespace {

struct Target {
  const char* name;
  void (*run)(std::string_view);
};

TEST(StoryboardSelectionFuzzCorpus, EverySeedReplays) {
  core::log::init_with_filter("tavro_lib=error");
  const Target targets[] = {{"review_value", selection_fuzz::review_value},
                            {"intent_map", selection_fuzz::intent_map},
                            {"issue_picks", selection_fuzz::issue_picks},
                            {"final_review", selection_fuzz::final_review}};
  for (const auto& target : targets) {
    const auto dir = std::filesystem::path(TAVRO_SOURCE_DIR) / "fuzz" / "corpus" / target.name;
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      SCOPED_TRACE(entry.path().string());
      target.run(bytes.str());  // aborts the test binary on a broken promise
      ++seeds;
    }
    EXPECT_GT(seeds, 0u) << target.name;
  }
  core::log::init_with_filter(core::log::kDefaultFilter);
}

}  // namespace
