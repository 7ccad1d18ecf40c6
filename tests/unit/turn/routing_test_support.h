#pragma once
// Shared by the routing tests: readable categories in failure messages, and the log collector.
#include <ostream>

#include "support/log_capture.h"
#include "turn/routing/classifier.h"

namespace classifier {
inline void PrintTo(IntentCategory category, std::ostream* os) { *os << log_form(category); }
}  // namespace classifier
