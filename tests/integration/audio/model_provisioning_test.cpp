// Choosing, checking and downloading the speech model against a loopback server that serves
// generated model files. Every test has its own HOME and its own downloader, so nothing here
// touches the real models folder or the process-wide download state. The Whisper engine's
// model is the one most tests use; the Parakeet engine's goes through the same code with its
// own file, address, variable and name in the messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "audio/model_config.h"
#include "audio/model_downloader.h"
#include "audio/model_files.h"
#include "audio/model_provisioning.h"
#include "core/runtime.h"
#include "model_test_files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::stt::ModelDownloadState;
using audio::stt::ModelDownloadStatus;
using audio::stt::SpeechEngineKind;
using ::testing::StartsWith;

constexpr uint64_t kLarge = 1'048'576'000;
constexpr uint64_t kSmall = 314'572'800;
constexpr uint64_t kBase = 104'857'600;
constexpr uint64_t kParakeet = 838'860'800;
constexpr std::string_view kManagedAdvice =
    "Retry the speech model download to replace this managed model. The original file has been retained.";
constexpr std::string_view kCustomAdvice =
    "Fix or unset TAVRO_WHISPER_MODEL / the explicit model path, then restart to recheck it. Custom models are never "
    "overwritten automatically.";

using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

class ModelProvisioning : public ::testing::Test {
 private:
  // Declared first, destroyed last: server threads and download callbacks use them to the end.
  std::mutex mutex_;
  Reply reply_;
  std::vector<std::string> requested_;
  std::vector<core::Json> events_;

 protected:
  void SetUp() override {
    server_.http.Get(R"(/models/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        requested_.push_back(request.matches[1]);
        reply = reply_;
      }
      if (reply) {
        reply(request, response);
      } else {
        response.status = 500;
      }
    });
    server_.http.set_tcp_nodelay(true);
    server_.start();
    use_engine(SpeechEngineKind::whisper);
  }

  // A fresh downloader of the engine's model, fetching its default file from the server.
  void use_engine(SpeechEngineKind engine) {
    downloader_.reset();
    const std::string_view file =
        engine == SpeechEngineKind::parakeet ? "parakeet-tdt-0.6b-v3-f16.bin" : "ggml-large-v3-turbo.bin";
    downloader_.emplace(server_.base_url() + "/models/" + std::string(file), engine);
  }

  void reply_with(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void serve_model(tavro_test::GeneratedBody body) {
    reply_with([body](const httplib::Request&, httplib::Response& response) { tavro_test::serve_generated(response, body); });
  }
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  fs::path models() const { return home_.path() / ".tavro-lite" / "models"; }
  fs::path model(std::string_view name) const { return models() / name; }

  // Every file left in the models folder, temporary ones included.
  std::vector<std::string> files_in_models() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(models(), ec)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  audio::stt::ModelConfig config() {
    auto config = audio::stt::ModelConfig::from_env(downloader_->selection(), downloader_->engine());
    EXPECT_TRUE(config.has_value()) << config.error();
    return std::move(*config);
  }

  core::Status ensure() { return audio::stt::ensure_model(runtime_, *downloader_); }

  // The command's form, collecting the progress events it sends.
  std::future<core::Status> download_with_events(std::function<void(const core::Json&)> on_event = {}) {
    auto sink = [this, on_event](std::string_view name, const core::Json& payload) {
      EXPECT_EQ(name, "whisper-download-progress");
      {
        std::lock_guard lock(mutex_);
        events_.push_back(payload);
      }
      if (on_event) on_event(payload);
    };
    return boost::asio::co_spawn(runtime_.executor(), audio::stt::download_whisper_model_inner(runtime_, sink, *downloader_),
                                 boost::asio::use_future);
  }
  std::vector<core::Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  tavro_test::TempHome home_;
  tavro_test::ScopedEnv no_override_{"TAVRO_WHISPER_MODEL", std::nullopt};
  tavro_test::ScopedEnv no_parakeet_override_{"TAVRO_PARAKEET_MODEL", std::nullopt};
  tavro_test::LoopbackServer server_;
  // Opened before the server stops, so no response stays held.
  tavro_test::Gate gate_;
  core::Runtime runtime_{2};
  // Destroyed first: a download still running is stopped before the runtime joins its pool.
  std::optional<audio::stt::ModelDownloader> downloader_;
};

struct LaidFile {
  std::string name;
  uint64_t size;
  std::string prefix = "lmgg";
};

TEST_F(ModelProvisioning, TakesTheFirstValidManagedModelWithoutDownloading) {
  struct Case {
    std::string name;
    std::vector<LaidFile> files;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"only the base model, of sufficient size", {{"ggml-base.en.bin", kBase}}, "ggml-base.en.bin"},
      {"a large model one byte short gives way to a smaller one",
       {{"ggml-large-v3-turbo.bin", kLarge - 1}, {"ggml-small.en.bin", kSmall}},
       "ggml-small.en.bin"},
      {"a large enough file that is an HTML page is skipped",
       {{"ggml-large-v3-turbo.bin", kLarge, "<!DOCTYPE html>"}, {"ggml-base.en.bin", kBase}},
       "ggml-base.en.bin"},
      {"the preferred model wins when several are present",
       {{"ggml-base.en.bin", kBase}, {"ggml-large-v3-turbo.bin", kLarge}},
       "ggml-large-v3-turbo.bin"},
      {"an undersized base model is no model", {{"ggml-base.en.bin", kBase - 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    for (const auto& file : c.files) tavro_test::write_sparse_file(model(file.name), file.size, file.prefix);

    auto resolved = config().resolve();
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(*resolved, c.chosen ? std::optional(model(*c.chosen)) : std::nullopt);
    EXPECT_EQ(audio::stt::model_ready(*downloader_), c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(audio::stt::default_model_path(*downloader_), model(*c.chosen));
      EXPECT_TRUE(ensure().has_value());
      EXPECT_EQ(audio::stt::model_status(*downloader_), ModelDownloadStatus::ready());
    } else {
      EXPECT_EQ(audio::stt::default_model_path(*downloader_).error(),
                "No valid Whisper model is installed. Download the speech model in onboarding and retry.");
      EXPECT_EQ(audio::stt::model_status(*downloader_), ModelDownloadStatus::missing());
    }
  }
  EXPECT_THAT(requested(), ::testing::IsEmpty());
}

TEST_F(ModelProvisioning, ValidationNamesTheFileAndWhatIsWrong) {
  const auto html = tavro_test::write_sparse_file(model("ggml-small.en.bin"), kSmall, "<html><body>Not found");
  const auto short_large = tavro_test::write_sparse_file(model("ggml-large-v3-turbo.bin"), kLarge - 1);
  struct Case {
    fs::path path;
    uint64_t minimum;
    std::string error;
  };
  const Case cases[] = {
      {html, kSmall, html.string() + ": invalid GGML header (not a Whisper model)"},
      {short_large, kLarge, short_large.string() + ": expected a model of at least 1048576000 bytes, found 1048575999"},
      {models(), 1, models().string() + ": expected a model of at least 1 bytes, found 0"},
      {model("absent.bin"), 1, model("absent.bin").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::stt::validate_model(c.path, c.minimum, "Whisper").error(), c.error);
  EXPECT_EQ(audio::stt::validate_model(short_large, kLarge - 1, "Whisper"), kLarge - 1);
}

TEST_F(ModelProvisioning, MissingOverrideFileIsAnErrorAndNothingIsDownloaded) {
  const auto missing = home_.path() / "models" / "mine.bin";
  tavro_test::ScopedEnv override_model("TAVRO_WHISPER_MODEL", missing.string());
  const std::string expected = "Invalid TAVRO_WHISPER_MODEL override: " + missing.string() +
                               ": No such file or directory. Fix or unset the override to retry.";

  EXPECT_EQ(config().resolve().error(), expected);
  EXPECT_EQ(config().retry_target(), std::nullopt);
  EXPECT_EQ(ensure().error(), expected);
  EXPECT_FALSE(audio::stt::model_ready(*downloader_));
  EXPECT_EQ(audio::stt::model_status(*downloader_), ModelDownloadStatus::failed(expected));
  EXPECT_THAT(requested(), ::testing::IsEmpty());
}

TEST_F(ModelProvisioning, AnswersThatAreNotModelsNeverReachTheDisk) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
    bool checked_before_any_file = false;  // the models folder is not even created
  };
  const std::vector<Case> cases = {
      {"an HTTP error",
       [](const httplib::Request&, httplib::Response& r) {
         r.status = 404;
         r.set_content("<html>Not found</html>", "text/html");
       },
       "Model download failed with HTTP 404 Not Found", true},
      {"a 200-byte answer",
       [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(200, 'x'), "application/octet-stream"); },
       "Model response is too small: 200 bytes; expected at least 1048576000", true},
      {"a 200-byte answer behind a redirect (model hosts redirect to their file servers)",
       [](const httplib::Request& q, httplib::Response& r) {
         if (q.path.ends_with("/moved")) {
           r.set_content(std::string(200, 'x'), "application/octet-stream");
         } else {
           r.set_redirect("/models/moved", 302);
         }
       },
       "Model response is too small: 200 bytes; expected at least 1048576000", true},
      {"an HTML page of unknown length",
       [](const httplib::Request&, httplib::Response& r) {
         tavro_test::serve_generated(r, {.prefix = "<!DOCTYPE html><html>Sign in</html>", .size = 4096, .content_length = false});
       },
       "Model response has an invalid GGML header (possibly an HTML error page)"},
      {"a connection dropped mid-body",
       [](const httplib::Request&, httplib::Response& r) {
         tavro_test::serve_generated(r, {.prefix = "lmgg", .size = kLarge, .drop_after = 3 << 20});
       },
       "Failed to read model download after 3145728 bytes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    reply_with(c.reply);
    auto outcome = ensure();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error(), StartsWith(c.error));
    EXPECT_THAT(files_in_models(), ::testing::IsEmpty());
    EXPECT_EQ(fs::exists(models()), !c.checked_before_any_file);
    auto status = audio::stt::model_status(*downloader_);
    EXPECT_EQ(status.state, ModelDownloadState::Error);
    EXPECT_EQ(status.error, outcome.error());
  }
  EXPECT_EQ(requested().size(), cases.size() + 1);  // the redirect took two requests
}

TEST_F(ModelProvisioning, UnreachableServerIsADownloadFailure) {
  server_.stop();
  auto outcome = ensure();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error(), StartsWith("Failed to download Whisper model: request to " + server_.base_url() +
                                          "/models/ggml-large-v3-turbo.bin failed: "));
  EXPECT_FALSE(fs::exists(models()));
}

TEST_F(ModelProvisioning, DroppedConnectionKeepsTheOldTargetAndTheRetryReplacesIt) {
  const auto target = tavro_test::write_sparse_file(model("ggml-large-v3-turbo.bin"), kLarge - 1);
  serve_model({.prefix = "lmgg", .size = kLarge, .drop_after = 3 << 20});

  auto dropped = ensure();
  ASSERT_FALSE(dropped.has_value());
  EXPECT_THAT(dropped.error(), StartsWith("Failed to read model download after 3145728 bytes: "));
  EXPECT_EQ(files_in_models(), std::vector<std::string>{"ggml-large-v3-turbo.bin"});
  EXPECT_EQ(fs::file_size(target), kLarge - 1);
  // With no usable model the last failure stays visible, figures included.
  auto failed = audio::stt::model_status(*downloader_);
  EXPECT_EQ(failed.state, ModelDownloadState::Error);
  EXPECT_EQ(failed.total, kLarge);
  EXPECT_LE(failed.downloaded, uint64_t{3} << 20);

  serve_model({.prefix = "lmgg", .size = kLarge});
  auto done = download_with_events().get();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(fs::file_size(target), kLarge);
  EXPECT_EQ(files_in_models(), std::vector<std::string>{"ggml-large-v3-turbo.bin"});
  EXPECT_EQ(requested(), (std::vector<std::string>{"ggml-large-v3-turbo.bin", "ggml-large-v3-turbo.bin"}));

  // Progress never claims 100 before the file is in place. (Before the server answers, the
  // total is not known yet.)
  const auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2]["total"], kLarge);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["state"], "downloading");
    if (!seen[i]["percent"].is_null()) {
      EXPECT_LE(seen[i]["percent"].get<double>(), 99.9);
    }
  }
  EXPECT_EQ(core::to_compact(seen.back()),
            R"({"state":"ready","percent":100.0,"downloaded":1048576000,"total":1048576000,"error":null})");
  EXPECT_EQ(audio::stt::model_status(*downloader_).state, ModelDownloadState::Ready);
}

TEST_F(ModelProvisioning, WithoutContentLengthPercentStaysUnknownUntilReady) {
  serve_model({.prefix = "lmgg", .size = kLarge, .content_length = false});
  auto done = download_with_events().get();
  ASSERT_TRUE(done.has_value()) << done.error();
  const auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["state"], "downloading");
    EXPECT_TRUE(seen[i]["percent"].is_null());
    EXPECT_TRUE(seen[i]["total"].is_null());
  }
  EXPECT_EQ(core::to_compact(seen.back()),
            R"({"state":"ready","percent":100.0,"downloaded":1048576000,"total":1048576000,"error":null})");
  EXPECT_EQ(fs::file_size(model("ggml-large-v3-turbo.bin")), kLarge);
}

TEST_F(ModelProvisioning, ManagedModelWhisperRefusedIsDownloadedAgainUnderItsName) {
  const auto base = tavro_test::write_refused_model(model("ggml-base.en.bin"), tavro_test::whisper_test_model(), kBase);

  auto loaded = config().load(base);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error(), StartsWith("Whisper could not initialize " + base.string() + ": Failed to load Whisper model: "));
  EXPECT_THAT(loaded.error(), ::testing::EndsWith(kManagedAdvice));
  // The refusal masks the file (kept on disk) and is what a download will replace.
  EXPECT_EQ(config().resolve().error(), loaded.error());
  EXPECT_EQ(config().retry_target(), base);
  EXPECT_TRUE(fs::exists(base));
  EXPECT_EQ(audio::stt::model_status(*downloader_), ModelDownloadStatus::failed(loaded.error()));

  serve_model({.prefix = "lmgg", .size = kBase});
  auto done = ensure();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(requested(), std::vector<std::string>{"ggml-base.en.bin"});
  EXPECT_EQ(config().rejection(base), std::nullopt);
  EXPECT_EQ(config().resolve().value_or(std::nullopt), std::optional(base));
  EXPECT_EQ(config().retry_target(), std::nullopt);
}

TEST_F(ModelProvisioning, CustomModelWhisperRefusedStaysRefusedAndIsNeverDownloaded) {
  const auto custom = tavro_test::write_refused_model(home_.path() / "custom.bin", tavro_test::whisper_test_model(), 10 << 20);
  tavro_test::ScopedEnv override_model("TAVRO_WHISPER_MODEL", custom.string());

  auto loaded = config().load(custom);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error(), StartsWith("Whisper could not initialize " + custom.string() + ": "));
  EXPECT_THAT(loaded.error(), ::testing::EndsWith(kCustomAdvice));

  // Even a good file at that path is not looked at again until a restart.
  fs::copy_file(tavro_test::whisper_test_model(), custom, fs::copy_options::overwrite_existing);
  EXPECT_EQ(config().load(custom).error(), loaded.error());
  EXPECT_EQ(config().retry_target(), std::nullopt);
  EXPECT_EQ(ensure().error(), loaded.error());
  EXPECT_EQ(audio::stt::model_status(*downloader_), ModelDownloadStatus::failed(loaded.error()));
  EXPECT_THAT(requested(), ::testing::IsEmpty());
}

TEST_F(ModelProvisioning, ConcurrentRequestsShareOneTransfer) {
  const auto target = tavro_test::write_sparse_file(model("ggml-large-v3-turbo.bin"), kLarge - 1);
  serve_model({.prefix = "lmgg", .size = kLarge, .pause_after_first_chunk = &gate_});

  auto first = std::async(std::launch::async, [this] { return ensure(); });
  // On any early return the held response must go, or the first download never ends.
  struct OpenGate {
    tavro_test::Gate& gate;
    ~OpenGate() { gate.open(); }
  } open_gate_on_exit{gate_};
  // Wait until the first download has its temporary file, then send a second request.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (files_in_models().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(files_in_models().size(), 2u);

  // The second caller's first event shows it is following the running download.
  auto joined = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto joined_future = joined->get_future();
  auto second = download_with_events([joined, once](const core::Json&) { std::call_once(*once, [&] { joined->set_value(); }); });
  ASSERT_EQ(joined_future.wait_for(30s), std::future_status::ready);

  // Mid-download: the old file is untouched and the status says so.
  EXPECT_EQ(fs::file_size(target), kLarge - 1);
  EXPECT_THAT(files_in_models()[1], ::testing::MatchesRegex(R"(ggml-large-v3-turbo\.bin\.[0-9a-f-]{36}\.part)"));
  EXPECT_EQ(audio::stt::model_status(*downloader_).state, ModelDownloadState::Downloading);
  EXPECT_EQ(events().front()["state"], "downloading");

  gate_.open();
  auto first_outcome = first.get();
  auto second_outcome = second.get();
  EXPECT_TRUE(first_outcome.has_value()) << first_outcome.error();
  EXPECT_TRUE(second_outcome.has_value()) << second_outcome.error();
  EXPECT_EQ(requested().size(), 1u);
  EXPECT_EQ(fs::file_size(target), kLarge);
  EXPECT_EQ(files_in_models(), std::vector<std::string>{"ggml-large-v3-turbo.bin"});
}

TEST_F(ModelProvisioning, CancelledDownloadIsReportedInterruptedAndLeavesNoTrace) {
  serve_model({.prefix = "lmgg", .size = kLarge, .pause_after_first_chunk = &gate_});
  auto download = download_with_events();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (files_in_models().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(files_in_models().size(), 1u);

  downloader_->cancel();
  ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(download.get().error(), "Model download interrupted; retry to continue");
  EXPECT_THAT(files_in_models(), ::testing::IsEmpty());
  EXPECT_EQ(audio::stt::model_status(*downloader_).error, "Model download interrupted; retry to continue");
}

// Each engine's model in its own words: its name in the messages, its override variable, its
// managed file and minimum size. The Whisper row also shows that Whisper's texts are unchanged.
TEST_F(ModelProvisioning, EachEngineNamesItsOwnModelVariableAndFile) {
  struct Case {
    SpeechEngineKind engine;
    std::string name;
    std::string variable;
    std::string file;  // the managed model a download fetches
    uint64_t minimum;
  };
  const Case cases[] = {
      {SpeechEngineKind::whisper, "Whisper", "TAVRO_WHISPER_MODEL", "ggml-large-v3-turbo.bin", kLarge},
      {SpeechEngineKind::parakeet, "Parakeet", "TAVRO_PARAKEET_MODEL", "parakeet-tdt-0.6b-v3-f16.bin", kParakeet},
  };
  const auto page = tavro_test::write_sparse_file(home_.path() / "page.bin", 2 << 20, "<html>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_engine(c.engine);
    fs::remove_all(models());
    EXPECT_EQ(audio::stt::ModelDownloader::for_engine(c.engine).engine(), c.engine);

    EXPECT_EQ(audio::stt::default_model_path(*downloader_).error(),
              "No valid " + c.name + " model is installed. Download the speech model in onboarding and retry.");
    tavro_test::write_sparse_file(model(c.file), c.minimum - 1);
    EXPECT_FALSE(audio::stt::model_ready(*downloader_)) << "one byte short of the minimum is no model";
    tavro_test::write_sparse_file(model(c.file), c.minimum);
    EXPECT_EQ(audio::stt::default_model_path(*downloader_), model(c.file));
    {
      tavro_test::ScopedEnv override_model(c.variable.c_str(), page.string());
      EXPECT_EQ(config().resolve().error(), "Invalid " + c.variable + " override: " + page.string() +
                                                ": invalid GGML header (not a " + c.name +
                                                " model). Fix or unset the override to retry.");
    }

    fs::remove_all(models());
    audio::stt::ModelDownloader unreachable("http://127.0.0.1:9/models/" + c.file, c.engine);
    EXPECT_THAT(audio::stt::ensure_model(runtime_, unreachable).error(),
                StartsWith("Failed to download " + c.name + " model: request to http://127.0.0.1:9/models/" + c.file +
                           " failed: "));
  }
  EXPECT_EQ(&audio::stt::ModelDownloader::for_engine(SpeechEngineKind::whisper), &audio::stt::ModelDownloader::global());
  EXPECT_THAT(requested(), ::testing::IsEmpty());
}

TEST_F(ModelProvisioning, RefusedParakeetModelIsDownloadedAgainBesideWhispers) {
  use_engine(SpeechEngineKind::parakeet);
  const auto target = tavro_test::write_sparse_file(model("parakeet-tdt-0.6b-v3-f16.bin"), kParakeet);
  auto opened = config().open_checked(target, [](const fs::path&) { return core::fail("no tensors"); });
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "Parakeet could not initialize " + target.string() + ": no tensors. " + std::string(kManagedAdvice));
  EXPECT_EQ(config().retry_target(), target);

  serve_model({.prefix = "lmgg", .size = kParakeet});
  auto done = download_with_events().get();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(requested(), std::vector<std::string>{"parakeet-tdt-0.6b-v3-f16.bin"});
  EXPECT_EQ(files_in_models(), std::vector<std::string>{"parakeet-tdt-0.6b-v3-f16.bin"});
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(core::to_compact(events().back()),
            R"({"state":"ready","percent":100.0,"downloaded":838860800,"total":838860800,"error":null})");
  EXPECT_EQ(audio::stt::default_model_path(*downloader_), target);
  EXPECT_EQ(audio::stt::model_status(*downloader_).state, ModelDownloadState::Ready);

  // Whisper's downloader has its own model and status.
  audio::stt::ModelDownloader whisper(server_.base_url() + "/models/ggml-large-v3-turbo.bin");
  EXPECT_FALSE(audio::stt::model_ready(whisper));
  EXPECT_EQ(audio::stt::model_status(whisper), ModelDownloadStatus::missing());
}

}  // namespace
