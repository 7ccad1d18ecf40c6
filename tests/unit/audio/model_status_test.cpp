// The page reads the download status by key; absent figures must be null, not missing or zero.
#include <gtest/gtest.h>

#include "audio/model_status.h"

namespace {

using audio::stt::ModelDownloadState;
using audio::stt::ModelDownloadStatus;

TEST(ModelDownloadStatusJson, KeysInOrderWithNullsForUnknowns) {
  struct Case {
    ModelDownloadStatus status;
    const char* json;
  };
  const Case cases[] = {
      {ModelDownloadStatus::missing(), R"({"state":"missing","percent":null,"downloaded":0,"total":null,"error":null})"},
      {{ModelDownloadState::Downloading, 12.5, 131072000, 1048576000, std::nullopt},
       R"({"state":"downloading","percent":12.5,"downloaded":131072000,"total":1048576000,"error":null})"},
      {ModelDownloadStatus::ready(), R"({"state":"ready","percent":100.0,"downloaded":0,"total":null,"error":null})"},
      {ModelDownloadStatus::failed("Model download failed"),
       R"({"state":"error","percent":null,"downloaded":0,"total":null,"error":"Model download failed"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::to_compact(audio::stt::to_json(c.status)), c.json);
}

}  // namespace
