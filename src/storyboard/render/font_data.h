#pragma once
// What a LoadedFont shares with the cairo face made from it (internal to the font files).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storyboard/render/font.h"

namespace share {

struct LoadedFont::Data {
  std::string family;
  std::filesystem::path file;
  std::vector<unsigned char> bytes;  // FreeType reads the face from here, so it lives as long
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  Data() = default;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  ~Data();
};

// The face `index` of a font file read whole; nothing when it cannot be read or parsed.
[[nodiscard]] std::shared_ptr<LoadedFont::Data> parse_font_file(const std::filesystem::path& file, int index,
                                                                std::string family);

}  // namespace share
