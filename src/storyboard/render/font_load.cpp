#include <fstream>
#include <iterator>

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

}  // namespace

std::shared_ptr<LoadedFont::Data> parse_font_file(const std::filesystem::path& file, int index, std::string family) {
  auto data = std::make_shared<LoadedFont::Data>();
  data->family = std::move(family);
  data->file = file;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  data->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (data->bytes.empty() || FT_Init_FreeType(&data->library) != 0) return nullptr;
  if (FT_New_Memory_Face(data->library, data->bytes.data(), static_cast<FT_Long>(data->bytes.size()), index,
                         &data->face) != 0) {
    data->face = nullptr;
    return nullptr;
  }
  if (!FT_IS_SCALABLE(data->face) || data->face->units_per_EM == 0) return nullptr;
  return data;
}

std::optional<LoadedFont> load_font_from(std::span<const std::string_view> families, bool need_cjk) {
  for (std::string_view family : families) {
    auto located = locate(family);
    if (!located) continue;
    auto data = parse_font_file(located->file, located->index, std::string(family));
    if (!data) continue;
    if (need_cjk && FT_Get_Char_Index(data->face, U'\u4E2D') == 0) continue;
    return LoadedFont(std::move(data));
  }
  return std::nullopt;
}

std::optional<LoadedFont> load_font(bool cjk) {
  return cjk ? load_font_from(kCjkFamilies, true) : load_font_from(kLatinFamilies, false);
}

}  // namespace share
