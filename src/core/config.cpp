#include "core/config.h"

#include <cstdlib>

#include "core/config_defaults.h"

namespace config {

Settings Settings::defaults() {
  return Settings{
      .ai_base_url = TAVRO_DEFAULT_AI_BASE_URL,
      .share_base_url = TAVRO_DEFAULT_SHARE_BASE_URL,
      .share_public_host = TAVRO_DEFAULT_SHARE_PUBLIC_HOST,
      .update_endpoint = TAVRO_DEFAULT_UPDATE_URL,
      .update_public_key = TAVRO_DEFAULT_UPDATE_PUBLIC_KEY,
      .model_url = TAVRO_DEFAULT_MODEL_URL,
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

const Settings& current() {
  static const Settings settings = Settings::from_process_env();
  return settings;
}

}  // namespace config
