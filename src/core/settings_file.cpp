#include "core/settings_file.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/replace_file.h"

namespace core {
namespace {

// Read-modify-write of one small file: the settings commands run on the blocking pool, where two
// of them may overlap.
std::mutex& writers() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

SettingsFile SettingsFile::user() { return SettingsFile(paths::config_dir() / "settings.json"); }

Json SettingsFile::read() const {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return Json::object();
  auto text = read_file(path_);
  if (!text) {
    log::logger(log::target::app).warn("Could not read {}: {}; using default settings", path_.string(), text.error());
    return Json::object();
  }
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    log::logger(log::target::app).warn("{} is not a settings object; using default settings", path_.string());
    return Json::object();
  }
  return std::move(*parsed);
}

Status SettingsFile::set(std::string_view key, Json value) const {
  std::lock_guard lock(writers());
  Json settings = read();
  settings[std::string(key)] = std::move(value);
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return fail(fmt::format("Could not save the setting: {}", ec.message()));
  if (auto saved = replace_file(path_, settings.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"); !saved) {
    return fail(fmt::format("Could not save the setting: {}", saved.error()));
  }
  return {};
}

}  // namespace core
