#include "storyboard/render/heap_policy.h"

#include <malloc.h>

#include <mutex>

namespace share {

void hold_mmap_threshold() {
  static std::once_flag once;
  // Setting the threshold at all is what switches glibc's dynamic adjustment off.
  std::call_once(once, [] { (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

}  // namespace share
