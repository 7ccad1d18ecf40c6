#include "core/thread_name.h"

#include <pthread.h>

#include <string>

namespace core {

void name_this_thread(std::string_view name) {
  constexpr std::size_t kKernelLimit = 15;
  const std::string cut(name.substr(0, kKernelLimit));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace core
