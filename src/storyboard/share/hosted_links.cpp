/*
 * Converts a storyboard's public links to and from JSON and keeps them in the bundle folder.
 * parse_hosted_links checks each field's type. load_hosted_links reads the file through
 * bundle_dir, so the ID is checked first, and then accepts only an https index_url with a host and
 * no credentials. save_hosted_links writes the file whole with replace_file.
 */
#include "storyboard/share/hosted_links.h"

#include "core/file_io.h"
#include "core/replace_file.h"
#include "core/url.h"
#include "storyboard/share/bundle.h"

namespace share {

core::Json to_json(const HostedLinks& links) {
  core::Json out;
  out["index_url"] = links.index_url;
  out["image_urls"] = links.image_urls;
  out["pdf_url"] = links.pdf_url ? core::Json(*links.pdf_url) : core::Json(nullptr);
  return out;
}

// The JSON parser's error is passed on unchanged; every other failure names the field.
core::Result<HostedLinks> parse_hosted_links(std::string_view json) {
  auto parsed = core::parse_json(json);
  if (!parsed) return core::fail(parsed.error());
  if (!parsed->is_object()) return core::fail("hosted links are not a JSON object");
  HostedLinks links;
  auto index = parsed->find("index_url");
  if (index == parsed->end() || !index->is_string()) return core::fail("index_url is missing");
  links.index_url = index->get<std::string>();
  auto images = parsed->find("image_urls");
  if (images == parsed->end() || !images->is_array()) return core::fail("image_urls is missing");
  // A single non-string entry fails the whole parse, while an empty array is accepted.
  for (const auto& url : *images) {
    if (!url.is_string()) return core::fail("image_urls holds something other than text");
    links.image_urls.push_back(url.get<std::string>());
  }
  // A missing pdf_url and a null one both leave pdf_url empty; only a present, non-null value must
  // be text.
  if (auto pdf = parsed->find("pdf_url"); pdf != parsed->end() && !pdf->is_null()) {
    if (!pdf->is_string()) return core::fail("pdf_url is not text");
    links.pdf_url = pdf->get<std::string>();
  }
  return links;
}

core::Result<HostedLinks> load_hosted_links(std::string_view id) {
  auto dir = bundle_dir(id);
  if (!dir) return core::fail(dir.error());
  auto text = core::read_file(*dir / kHostedLinksFile);
  // A missing file and a failed read give the same message.
  if (!text) return core::fail("No share link yet. Retry upload first.");
  auto links = parse_hosted_links(*text);
  if (!links) return core::fail("Invalid saved share link.");
  auto url = core::parse_url(links->index_url);
  if (!url) return core::fail("Invalid saved share link.");
  if (url->scheme != "https" || url->host.empty() || url->has_user || url->has_password) {
    return core::fail("No public share link is available.");
  }
  return std::move(*links);
}

core::Status save_hosted_links(const std::filesystem::path& dir, const HostedLinks& links) {
  // Invalid UTF-8 is replaced on the way out, so serializing cannot fail.
  const std::string text = core::to_compact(to_json(links));
  if (!core::replace_file(dir / kHostedLinksFile, text)) return core::fail("Couldn't save hosted links. Please retry.");
  return {};
}

}  // namespace share
