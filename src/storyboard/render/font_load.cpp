#include <map>
#include <mutex>
#include <tuple>

#include <fontconfig/fontconfig.h>

#include "storyboard/render/font_data.h"

namespace share {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

struct Located {
  std::filesystem::path file;
  int index = 0;
};

bool has_family(FcPattern* match, std::string_view family) {
  const std::string wanted(family);
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0) return true;
  }
  return false;
}

// fontconfig always answers with its best substitute (asking for Arial on a machine without it
// yields Liberation Sans), so the match only counts when it carries the family we asked for.
std::optional<Located> locate(std::string_view family) {
  if (!FcInit()) return std::nullopt;
  Pattern pattern(FcPatternCreate());
  const std::string name(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch || !has_family(match.get(), family)) return std::nullopt;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  int index = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  return Located{reinterpret_cast<const char*>(file), index};
}

// Every face chosen so far, for the life of the process: a storyboard needs at most one Latin and
// one CJK face. A face per rendering stayed in cairo's caches (129 faces and 436 MB resident
// after 20 renders of a CJK storyboard).
std::shared_ptr<LoadedFont::Shared> shared_face(const std::string& family, const Located& located) {
  using Key = std::tuple<std::string, std::string, int>;
  static std::mutex mutex;
  static std::map<Key, std::shared_ptr<LoadedFont::Shared>> faces;
  Key key{family, located.file.string(), located.index};
  std::lock_guard lock(mutex);
  auto found = faces.find(key);
  if (found != faces.end()) return found->second;
  auto shared = parse_font_file(located.file, located.index, family);
  if (shared) faces.emplace(std::move(key), shared);
  return shared;
}

}  // namespace

std::optional<LoadedFont> load_font_from(std::span<const std::string_view> families, bool need_cjk) {
  for (std::string_view family : families) {
    auto located = locate(family);
    if (!located) continue;
    auto shared = shared_face(std::string(family), *located);
    if (!shared) continue;
    LoadedFont font(std::move(shared));
    if (need_cjk && !font.has_glyph(U'\u4E2D')) continue;
    return font;
  }
  return std::nullopt;
}

std::optional<LoadedFont> load_font(bool cjk) {
  return cjk ? load_font_from(kCjkFamilies, true) : load_font_from(kLatinFamilies, false);
}

}  // namespace share
