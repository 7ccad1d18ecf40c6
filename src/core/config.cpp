#include "core/config.h"

#include <cstdlib>

namespace config {

Settings Settings::defaults() {
  return Settings{
      .ai_base_url = "https://api.tavro.app",
      .share_base_url = "https://api.tavro.app",
      .share_public_host = "share.tavro.app",
      .update_endpoint = "https://updates.tavro.app/updates/lite/latest.json",
      .update_public_key = "",
      .model_url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin",
      .analytics_endpoint = "https://us.i.posthog.com",
      .analytics_key = "",
      .supabase_url = "",
      .billing_console_url = "https://console.anthropic.com/settings/billing",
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
