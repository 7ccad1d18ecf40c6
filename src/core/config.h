#pragma once
// Build-time settings: compiled defaults, each overridable by a TAVRO_… environment variable so
// tests and self-hosters can point the app at other servers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Settings {
  std::string ai_base_url;          // hosted AI service; requests go to {base}/v1/messages
  std::string share_base_url;       // share service; requests go to {base}/v1/storyboards
  std::string share_public_host;    // host name that serves hosted storyboards
  std::string update_endpoint;      // full URL of the update manifest
  std::string update_public_key;    // key update packages are verified against
  std::string model_url;            // download URL of ggml-large-v3-turbo.bin
  std::string parakeet_model_url;   // download URL of parakeet-tdt-0.6b-v3-f16.bin
  std::string analytics_endpoint;   // analytics ingestion base URL ({base}/batch)
  std::string analytics_key;        // default analytics project key
  std::string supabase_url;         // sign-in project base URL
  std::string billing_console_url;  // where users add AI credits

  [[nodiscard]] static Settings defaults();

  // Defaults with every non-empty TAVRO_… variable applied; `lookup` reads the environment.
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
  [[nodiscard]] static Settings from_env(const Lookup& lookup);
  [[nodiscard]] static Settings from_process_env();
};

struct Override {
  std::string_view variable;
  std::string Settings::*field;
};

// The environment variables, in the order the README lists them.
[[nodiscard]] const std::vector<Override>& overrides();

// The process-wide settings, read from the environment on first use. That first read also logs
// a share service address that sharing refuses (see is_https_or_loopback); the app makes it at
// start.
[[nodiscard]] const Settings& current();

// Whether an address may carry the user's data: https, or http to this machine only (127.0.0.1,
// ::1, localhost), where nothing crosses a network. Anything else, and text that is no URL, is not.
[[nodiscard]] bool is_https_or_loopback(std::string_view url);

}  // namespace config
