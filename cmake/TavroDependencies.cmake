# Every outside library is found here once, so the layers only name imported targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
# Debian packs cpp-httplib as a compiled library with a pkg-config file only.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Debian 12's default Boost (1.74) lacks Asio's channels; the 1.81 headers live beside it.
find_package(Boost 1.81 REQUIRED)

# whisper.cpp is built by scripts/setup into a cache prefix outside the checkout, in the cache
# folder scripts/whisper-version.sh picks (TAVRO_CACHE_DIR when set).
if(NOT "$ENV{TAVRO_CACHE_DIR}" STREQUAL "")
  set(TAVRO_WHISPER_PREFIX "$ENV{TAVRO_CACHE_DIR}/whisper-current" CACHE PATH "whisper.cpp install prefix")
else()
  set(TAVRO_WHISPER_PREFIX "/var/cache/tavro/whisper-current" CACHE PATH "whisper.cpp install prefix")
endif()
list(APPEND CMAKE_PREFIX_PATH "${TAVRO_WHISPER_PREFIX}")
find_package(whisper CONFIG REQUIRED)
# The Parakeet TDT engine ships in the same build and shares its ggml.
find_package(parakeet CONFIG REQUIRED)
find_package(OpenMP REQUIRED)
# Vulkan itself, beside ggml's back end: only it tells a software device from a real GPU.
find_package(Vulkan REQUIRED)
add_library(tavro_whisper INTERFACE)
target_link_libraries(tavro_whisper INTERFACE whisper parakeet OpenMP::OpenMP_CXX Vulkan::Vulkan)

# Desktop: GTK 3 + WebKitGTK 4.1, the tray indicator, X11 with its shared-memory, monitor and
# X-Resource (which program owns the selection) extensions, AT-SPI and GIO's desktop entries
# (only src/platform/linux uses them).
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 x11 xext xrandr xres atspi-2 gio-2.0 gio-unix-2.0)
# JPEG encoding and decoding of screen frames.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# Storyboard PDF and composite picture: cairo draws, FreeType measures, fontconfig finds fonts;
# zlib compresses the composite PNG (taller than a cairo surface may be), band by band on every core.
pkg_check_modules(RENDERING REQUIRED IMPORTED_TARGET cairo cairo-ft cairo-pdf freetype2 fontconfig zlib)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# Event sounds (src/platform/linux/sound_canberra.cpp).
pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
# The microphone (src/platform/linux/audio_input_portaudio.cpp).
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
# The OCR program (src/context/ocr/ocr_helper), its own executable: nothing else links tesseract.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
