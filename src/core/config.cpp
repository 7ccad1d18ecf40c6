#include "core/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/config_defaults.h"
#include "core/log.h"
#include "core/url.h"

namespace config {

Settings Settings::defaults() {
  return Settings{
      .ai_base_url = TAVRO_DEFAULT_AI_BASE_URL,
      .share_base_url = TAVRO_DEFAULT_SHARE_BASE_URL,
      .share_public_host = TAVRO_DEFAULT_SHARE_PUBLIC_HOST,
      .update_endpoint = TAVRO_DEFAULT_UPDATE_URL,
      .update_public_key = TAVRO_DEFAULT_UPDATE_PUBLIC_KEY,
      .model_url = TAVRO_DEFAULT_MODEL_URL,
      .parakeet_model_url = TAVRO_DEFAULT_PARAKEET_MODEL_URL,
      .analytics_endpoint = TAVRO_DEFAULT_ANALYTICS_URL,
      .analytics_key = TAVRO_DEFAULT_POSTHOG_KEY,
      .supabase_url = TAVRO_DEFAULT_SUPABASE_URL,
      .billing_console_url = TAVRO_DEFAULT_BILLING_URL,
  };
}

const std::vector<Override>& overrides() {
  static const std::vector<Override> table = {
      {"TAVRO_AI_BASE_URL", &Settings::ai_base_url},
      {"TAVRO_SHARE_BASE_URL", &Settings::share_base_url},
      {"TAVRO_SHARE_PUBLIC_HOST", &Settings::share_public_host},
      {"TAVRO_UPDATE_URL", &Settings::update_endpoint},
      {"TAVRO_UPDATE_PUBLIC_KEY", &Settings::update_public_key},
      {"TAVRO_MODEL_URL", &Settings::model_url},
      {"TAVRO_PARAKEET_MODEL_URL", &Settings::parakeet_model_url},
      {"TAVRO_ANALYTICS_URL", &Settings::analytics_endpoint},
      {"TAVRO_POSTHOG_KEY", &Settings::analytics_key},
      {"TAVRO_SUPABASE_URL", &Settings::supabase_url},
      {"TAVRO_BILLING_URL", &Settings::billing_console_url},
  };
  return table;
}

Settings Settings::from_env(const Lookup& lookup) {
  Settings settings = defaults();
  for (const auto& o : overrides()) {
    if (auto value = lookup(o.variable); value && !value->empty()) settings.*o.field = *value;
  }
  return settings;
}

Settings Settings::from_process_env() {
  return from_env([](std::string_view name) -> std::optional<std::string> {
    if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
    return std::nullopt;
  });
}

bool is_https_or_loopback(std::string_view url) {
  auto parts = core::parse_url(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  // The URL parser has already read the host, so "localhost@evil.test" or "127.0.0.1.evil.test"
  // arrive here as the hosts they are.
  std::string host = parts->host;
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

const Settings& current() {
  static const Settings settings = [] {
    Settings read = Settings::from_process_env();
    if (!is_https_or_loopback(read.share_base_url)) {
      core::log::logger(core::log::target::app)
          .error("Sharing unavailable: the share service address \"{}\" is not https (plain http is allowed only to "
                 "127.0.0.1, ::1 or localhost)",
                 read.share_base_url);
    }
    return read;
  }();
  return settings;
}

}  // namespace config
