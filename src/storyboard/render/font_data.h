#pragma once
// What every LoadedFont handle of one font file shares (internal to the font files).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "storyboard/render/font.h"

namespace share {

// A FreeType library with one face of a font file. Each owner has its own library, so faces
// used on different threads share no FreeType state.
struct FtFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  FtFace() = default;
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
  ~FtFace();
};

// The face `index` of a font file; nothing when it cannot be opened or is not a scalable font.
[[nodiscard]] std::unique_ptr<FtFace> open_face(const std::filesystem::path& file, int index);

struct LoadedFont::Shared {
  std::string family;
  std::filesystem::path file;
  int units_per_em = 0;
  int ascent = 0;
  int descent = 0;

  // FreeType faces are not thread-safe, and cairo locks the faces it draws with only against
  // its own use: measuring goes through a face of its own, one thread at a time.
  std::mutex mutex;
  std::unique_ptr<FtFace> measuring;
  std::unordered_map<char32_t, unsigned> glyphs;
  std::unordered_map<unsigned, long> advances;
  std::unordered_map<unsigned, bool> outlines;

  // Our reference on the cairo face; cairo's caches may hold it longer, and the face it draws
  // with lives exactly as long as it does.
  cairo_font_face_t* cairo_face = nullptr;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared();
};

// Both faces of the font file `index`; nothing when the file cannot be opened or parsed.
[[nodiscard]] std::shared_ptr<LoadedFont::Shared> parse_font_file(const std::filesystem::path& file, int index,
                                                                  std::string family);

}  // namespace share
