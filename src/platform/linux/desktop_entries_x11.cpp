/*
 * Maps a window's clues to an installed desktop entry's localised name and id. find caches each
 * answer, an empty one included, by the tuple of all four clues, behind a mutex. On a miss it runs
 * look_up, which tries the GTK application id, the WM_CLASS class and the instance as desktop-file
 * ids, each as given and then lowercased. Only when all three fail does it walk every installed
 * application once. In that walk a StartupWMClass match beats an executable match.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>

#include "platform/linux/desktop_entries.h"

namespace platform::desktop_entries {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, ObjectUnref>;

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

// Strips the suffix, e.g. "org.gnome.Foo.desktop" becomes "org.gnome.Foo"; nullopt when GLib gives
// no name or id.
std::optional<Entry> entry_of(GAppInfo* info) {
  const char* name = g_app_info_get_name(info);
  const char* id = g_app_info_get_id(info);
  if (name == nullptr || id == nullptr) return std::nullopt;
  std::string_view bare(id);
  if (bare.ends_with(".desktop")) bare.remove_suffix(std::string_view(".desktop").size());
  return Entry{name, std::string(bare)};
}

// Tries the id as given, then ASCII-lowercased: "Firefox" looks for Firefox.desktop, then
// firefox.desktop. An id already in lower case is simply tried twice.
std::optional<Entry> by_id(const std::string& id) {
  if (id.empty()) return std::nullopt;
  for (const std::string& candidate : {id, [&] {
         std::string lower = id;
         for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
         return lower;
       }()}) {
    AppInfoPtr info(G_APP_INFO(g_desktop_app_info_new((candidate + ".desktop").c_str())));
    if (info) return entry_of(info.get());
  }
  return std::nullopt;
}

// Resolves an Exec program through PATH and symlinks, so it can equal the canonical target read
// from /proc. If canonical fails, it keeps the PATH result. It returns an empty path when the
// program is not found.
std::filesystem::path canonical_program(const char* executable) {
  if (executable == nullptr || *executable == '\0') return {};
  std::unique_ptr<gchar, GFreeDeleter> found(g_find_program_in_path(executable));
  if (!found) return {};
  std::error_code ec;
  auto resolved = std::filesystem::canonical(found.get(), ec);
  return ec ? std::filesystem::path(found.get()) : resolved;
}

// The slow tries: every installed entry is looked at once per distinct window.
std::optional<Entry> by_scanning(const WindowClues& clues) {
  GList* all = g_app_info_get_all();
  std::optional<Entry> by_class, by_executable;
  const std::filesystem::path executable = clues.executable.value_or("");
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = static_cast<GAppInfo*>(item->data);
    // Each kind of match keeps its first hit; later entries never replace it.
    if (!by_class && clues.wm_class && G_IS_DESKTOP_APP_INFO(info)) {
      const char* startup = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
      if (startup != nullptr && *clues.wm_class == startup) by_class = entry_of(info);
    }
    if (!by_executable && !executable.empty()) {
      const auto program = canonical_program(g_app_info_get_executable(info));
      if (!program.empty() && program == executable) by_executable = entry_of(info);
    }
  }
  // The list holds a reference to every info; entry_of has already copied the strings kept, so all
  // can go.
  g_list_free_full(all, g_object_unref);
  return by_class ? by_class : by_executable;
}

std::optional<Entry> look_up(const WindowClues& clues) {
  if (clues.gtk_application_id) {
    if (auto found = by_id(*clues.gtk_application_id)) return found;
  }
  if (clues.wm_class) {
    if (auto found = by_id(*clues.wm_class)) return found;
  }
  if (clues.wm_instance) {
    if (auto found = by_id(*clues.wm_instance)) return found;
  }
  return by_scanning(clues);
}

}  // namespace

std::optional<Entry> find(const WindowClues& clues) {
  // The observer and the capture session ask about the same few windows again and again.
  using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>>;
  static std::mutex mutex;
  static std::map<Key, std::optional<Entry>> known;
  const Key key{clues.gtk_application_id, clues.wm_class, clues.wm_instance, clues.executable};
  {
    std::lock_guard lock(mutex);
    // A cached nullopt returns here too, so a window without an entry is not rescanned.
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  // Runs without the lock so a slow scan does not block other callers; if two threads miss the
  // same key, emplace keeps whichever answer was stored first.
  auto found = look_up(clues);
  std::lock_guard lock(mutex);
  // The whole cache is dropped once it holds more than 256 keys, then refilled from scratch.
  if (known.size() > 256) known.clear();  // a long session with many short-lived programs
  known.emplace(key, found);
  return found;
}

}  // namespace platform::desktop_entries
