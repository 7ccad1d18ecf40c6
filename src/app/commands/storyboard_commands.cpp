#include "app/commands/storyboard_commands.h"

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/replace_file.h"
#include "storyboard/render/composite.h"
#include "storyboard/share/bundle.h"
#include "storyboard/share/hosted_links.h"
#include "storyboard/share/upload.h"

namespace app {
namespace {

using platform::InvokeReply;

core::Result<std::string> checked_id(const CommandArgs& args) {
  auto id = args.string("id");
  if (!id) return id;
  if (auto dir = share::bundle_dir(*id); !dir) return core::fail(dir.error());
  return id;
}

boost::asio::awaitable<InvokeReply> retry_upload(Application& a, core::Json json) {
  const CommandArgs args("retry_storyboard_upload", json);
  auto id = checked_id(args);
  if (!id) co_return std::unexpected(id.error());
  auto links = co_await share::upload_bundle(a.runtime, *id);
  if (!links) co_return std::unexpected(links.error());
  co_return share::to_json(*links);
}

InvokeReply copy_link(Application& a, const CommandArgs& args) {
  try {
    auto id = checked_id(args);
    if (!id) return std::unexpected(id.error());
    auto links = share::load_hosted_links(*id);
    if (!links) return std::unexpected(links.error());
    auto copied = a.shell.set_clipboard_text(links->index_url);
    if (!copied) {
      core::log::logger(core::log::target::app).warn("copy_storyboard_link: {}", copied.error().reason);
      return std::unexpected(copied.error().unavailable ? "Couldn't access the clipboard." : "Couldn't copy the link.");
    }
    return nullptr;
  } catch (const std::exception&) {
    return std::unexpected("Clipboard task failed.");
  }
}

InvokeReply copy_image(Application& a, const CommandArgs& args) {
  auto& log = core::log::logger(core::log::target::app);
  try {
    auto id = checked_id(args);
    if (!id) return std::unexpected(id.error());
    log.debug("copy_storyboard_image: invoked id={}", *id);
    auto dir = share::bundle_dir(*id);
    auto path = share::render_composite_png(*dir);
    if (!path) return std::unexpected(path.error());
    log.debug("copy_storyboard_image: composed {}", path->string());
    auto png = core::read_file(*path);
    if (!png) return std::unexpected(fmt::format("Couldn't set clipboard image: {}", png.error()));
    auto copied = a.shell.set_clipboard_png(std::vector<std::uint8_t>(png->begin(), png->end()));
    if (!copied) {
      log.warn("copy_storyboard_image: pasteboard set failed: {}", copied.error().reason);
      return std::unexpected(fmt::format("Couldn't set clipboard image: {}", copied.error().reason));
    }
    log.debug("copy_storyboard_image: clipboard set OK (image/png) from {}", path->string());
    return nullptr;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("copy task panicked: {}", e.what()));
  }
}

InvokeReply download(Application& a, const CommandArgs& args) {
  auto id = checked_id(args);
  if (!id) return std::unexpected(id.error());
  const auto home = core::paths::home_dir();
  if (home.empty()) return std::unexpected("Could not resolve home directory");
  const auto source = *share::bundle_dir(*id) / "storyboard.pdf";
  std::error_code error;
  if (!std::filesystem::exists(source, error)) return std::unexpected(fmt::format("Storyboard {} not found on disk", *id));

  const auto folder = a.shell.download_dir().value_or(home / "Downloads");
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("Couldn't open Downloads: {}", error.message()));
  const auto destination = folder / fmt::format("tavro-storyboard-{}.pdf", id->substr(0, 8));
  auto pdf = core::read_file(source);
  if (!pdf) return std::unexpected(fmt::format("Couldn't save storyboard: {}", pdf.error()));
  // Replaced through a new file and a rename: an earlier copy (or a link planted in its place)
  // is swapped out, never written through.
  if (auto saved = core::replace_file(destination, *pdf); !saved) {
    return std::unexpected(fmt::format("Couldn't save storyboard: {}", saved.error()));
  }
  a.shell.reveal_file(destination);
  return core::Json(destination.string());
}

}  // namespace

void add_storyboard_commands(CommandTable& t) {
  t.add_async("retry_storyboard_upload", retry_upload);
  t.add_blocking("copy_storyboard_link", copy_link);
  t.add_blocking("copy_storyboard_image", copy_image);
  t.add_blocking("download_storyboard", download);
}

}  // namespace app
