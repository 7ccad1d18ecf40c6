// One libFuzzer target per parser, chosen at build time by SELECTION_FUZZ_TARGET (a function of
// selection_targets.h).
#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "selection_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Rejections are logged as warnings; at fuzzing speed that is all the fuzzer would do.
  core::log::init_with_filter("tavro_lib=off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  selection_fuzz::SELECTION_FUZZ_TARGET({reinterpret_cast<const char*>(data), size});
  return 0;
}
