#pragma once
#include <string_view>

namespace core {

// Names the calling thread for ps/top/gdb. Linux keeps 15 characters: longer names are cut.
void name_this_thread(std::string_view name);

}  // namespace core
