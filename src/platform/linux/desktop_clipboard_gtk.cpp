/*
 * Puts text or PNG bytes on the GTK CLIPBOARD selection, finds the XDG download folder and shows a
 * file in the file manager. A PNG is not copied into GTK: it is wrapped in a heap PngOffer that
 * GTK serves on request through give_png and frees through drop_png once another owner takes the
 * clipboard. reveal_file asks the session bus's FileManager1 service to select the file, and a
 * heap RevealCall carries the parent folder through the asynchronous call. on_show_items_done
 * deletes that RevealCall. When no file manager answers, it falls back to open_folder on the
 * parent.
 */
#include "platform/linux/desktop_clipboard_gtk.h"

#include <gtk/gtk.h>

#include "core/log.h"

namespace platform::desktop_gtk {
namespace {

// Null when GDK has no default display; both setters turn that into a ClipboardError built with
// true, unlike the refusal case, which is built with false.
GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Where a clipboard manager runs, it takes a copy now, so the data outlives the app. Without one
// this returns at once.
void hand_to_clipboard_manager(GtkClipboard* board) { gtk_clipboard_store(board); }

struct PngOffer {
  std::vector<std::uint8_t> bytes;
};

// GTK calls this only when some client asks for the image/png target; format 8 sends the bytes as
// 8-bit units and data is the PngOffer registered in set_clipboard_png.
void give_png(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offer = static_cast<const PngOffer*>(data);
  gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8, offer->bytes.data(),
                         static_cast<gint>(offer->bytes.size()));
}

// GTK's clear callback, so the PNG bytes live as long as this app owns the clipboard with that
// offer.
void drop_png(GtkClipboard*, gpointer data) { delete static_cast<PngOffer*>(data); }

// Failures are only logged at debug level; a path that cannot become a file URI is dropped without
// a log.
void open_folder(const std::filesystem::path& folder) {
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    core::log::logger(core::log::target::app).debug("Could not open {}: {}", uri, error ? error->message : "no handler");
  }
  if (error) g_error_free(error);
  g_free(uri);
}

struct RevealCall {
  std::filesystem::path folder;
};

// Owns the RevealCall and deletes it on both paths; a missing reply counts as failure and opens
// the folder instead.
void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    core::log::logger(core::log::target::app)
        .debug("No file manager showed the file ({}); opening its folder", error ? error->message : "no reply");
    if (error) g_error_free(error);
    open_folder(call->folder);
  }
  delete call;
}

}  // namespace

// gtk_clipboard_set_text copies the bytes, so the string may die with this call.
ClipboardStatus set_clipboard_text(std::string text) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) return std::unexpected(ClipboardError{true, "no display"});
  gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
  hand_to_clipboard_manager(board);
  return {};
}

ClipboardStatus set_clipboard_png(std::vector<std::uint8_t> png) {
  GtkClipboard* board = clipboard();
  if (board == nullptr) return std::unexpected(ClipboardError{true, "no display"});
  // The only format offered; the same list goes to gtk_clipboard_set_can_store so a clipboard
  // manager saves exactly that target.
  static const GtkTargetEntry kPng[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  auto* offer = new PngOffer{std::move(png)};
  // On success the clipboard owns the offer and frees it through drop_png when replaced.
  if (!gtk_clipboard_set_with_data(board, kPng, 1, give_png, drop_png, offer)) {
    delete offer;
    return std::unexpected(ClipboardError{false, "the clipboard refused the picture"});
  }
  gtk_clipboard_set_can_store(board, kPng, 1);
  hand_to_clipboard_manager(board);
  return {};
}

// Nullopt when XDG has no download folder or it is set to an empty string.
std::optional<std::filesystem::path> download_dir() {
  // The user may have moved the folder (xdg-user-dirs-update) since the last look.
  g_reload_user_special_dirs_cache();
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

void reveal_file(const std::filesystem::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  // Either failure falls back to opening the folder, after releasing whatever of the bus, URI and
  // error was obtained.
  if (bus == nullptr || uri == nullptr) {
    if (error) g_error_free(error);
    g_free(uri);
    if (bus) g_object_unref(bus);
    open_folder(file.parent_path());
    return;
  }
  // The null-terminated array the ^as format reads; the empty second string fills the method's
  // startup-id argument. The call times out after 10'000 ms, that is 10 s.
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, on_show_items_done,
                         new RevealCall{file.parent_path()});
  g_free(uri);
  g_object_unref(bus);
}

}  // namespace platform::desktop_gtk
