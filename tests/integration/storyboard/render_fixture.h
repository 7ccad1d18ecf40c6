/*
 * Support for the rendering tests: folders, fixture images and files go in, and decoded pictures
 * and text come out for the tests to inspect. A TempDir owns a fresh folder and deletes it with
 * everything inside on destruction; solid_jpeg and write_file fill it, and the code under test
 * writes its output there. run executes a tool such as pdftoppm or tesseract directly and returns
 * its standard output. inflated_streams opens the PDF's deflated streams for text searches, and
 * read_ppm or read_png turn a picture into packed RGB rows in a Ppm, whose box locates what a
 * predicate accepts.
 */
#pragma once
// What the rendering tests share: a private folder, solid-colour JPEGs, the poppler tools run as
// child processes, and the PDF's compressed streams opened up.
#include <sys/wait.h>
#include <unistd.h>
#include <cairo.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/image/jpeg.h"

namespace render_test {

namespace fs = std::filesystem;

// mkdtemp rewrites the XXXXXX in pattern in place, so pattern ends up holding the folder it
// created; copying is deleted so that only one owner removes the folder.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavro-render-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    fs::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::vector<std::uint8_t> solid_jpeg(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // RGBA, four bytes per pixel, alpha always 255: a 200 × 100 picture is 80000 bytes before
  // encoding at quality 95.
  context::image::Image image{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4), width, height};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = 255;
  }
  auto jpeg = context::image::encode_jpeg(image.view(), 95);
  if (!jpeg) throw std::runtime_error(jpeg.error());
  return *jpeg;
}

inline std::string read_file(const fs::path& file) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& file, std::string_view bytes) {
  // The temporary stream truncates the file and closes it at the end of the statement, so the
  // bytes are on disk before the next line.
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Standard output of a program run without a shell; throws when it does not exit with 0.
inline std::string run(const std::vector<std::string>& argv) {
  // The child points its standard output at the pipe's write end and closes both originals; the
  // parent closes its write end, so reading sees end-of-file once the child exits.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // Reads until end-of-file, whatever the size of the output.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A non-zero exit, death by a signal, or a failed exec (exit 127) all throw.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0]);
  return out;
}

// Every deflated stream of a PDF, inflated and joined: the page content operators become
// readable (fonts and pictures come along as noise, which the searches below do not mind).
inline std::string inflated_streams(const std::string& pdf) {
  std::string out;
  // "endstream" also contains "stream"; matches preceded by "end" are skipped, so only stream
  // openings are decoded.
  for (std::size_t at = 0; (at = pdf.find("stream", at)) != std::string::npos;) {
    std::size_t begin = at + 6;
    if (pdf.compare(at - 3, 3, "end") == 0) {
      at = begin;
      continue;
    }
    // The keyword is followed by CRLF or LF; both forms are skipped to reach the data.
    if (pdf[begin] == '\r') ++begin;
    if (pdf[begin] == '\n') ++begin;
    std::size_t end = pdf.find("endstream", begin);
    if (end == std::string::npos) break;
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + begin));
    z.avail_in = static_cast<uInt>(end - begin);
    char chunk[16384];
    int rc = Z_OK;
    // Keeps inflating while zlib reports progress; it stops at the stream's end or on an error,
    // and any partial output is kept.
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    out += "\n";
    // Resumes just after "endstream", which is nine characters long.
    at = end + 9;
  }
  return out;
}

// A binary PPM as pdftoppm writes it, and the box around the pixels that pass a test.
struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
};

struct Ppm {
  int width = 0, height = 0;
  // Three bytes per pixel, row after row, with no padding between rows.
  std::string pixels;  // RGB

  template <typename Pred>
  std::optional<Box> box(Pred pred) const {
    std::optional<Box> out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!pred(reinterpret_cast<const std::uint8_t*>(pixels.data()) + (static_cast<std::size_t>(y) * width + x) * 3)) {
          continue;
        }
        if (!out) out = Box{x, y, x + 1, y + 1};
        out->left = std::min(out->left, x);
        out->right = std::max(out->right, x + 1);
        out->bottom = y + 1;
      }
    }
    return out;
  }
};

inline Ppm read_ppm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  Ppm ppm;
  in >> magic >> ppm.width >> ppm.height >> max;
  // Consumes the single whitespace byte after the maximum value, where the pixel data begins.
  in.get();
  if (magic != "P6" || max != 255) throw std::runtime_error("not a PPM: " + file.string());
  ppm.pixels.resize(static_cast<std::size_t>(ppm.width) * ppm.height * 3);
  in.read(ppm.pixels.data(), static_cast<std::streamsize>(ppm.pixels.size()));
  return ppm;
}

// A PNG as RGB rows, through cairo's reader.
inline Ppm read_png(const fs::path& file) {
  // Each pixel of cairo's surface is one native-endian 32-bit word with red in bits 16–23, green
  // in bits 8–15 and blue in bits 0–7; rows are addressed by the stride, which may exceed width ×
  // 4.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("not a PNG: " + file.string());
  }
  Ppm out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      out.pixels.push_back(static_cast<char>((row[x] >> 16) & 0xFF));
      out.pixels.push_back(static_cast<char>((row[x] >> 8) & 0xFF));
      out.pixels.push_back(static_cast<char>(row[x] & 0xFF));
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

inline std::size_t count(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  // Counts non-overlapping matches by resuming after each one: "aa" occurs twice in "aaaa".
  for (std::size_t at = 0; (at = haystack.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

}  // namespace render_test
