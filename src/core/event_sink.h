#pragma once
// How layers below the app send an event to the page without knowing about the app: the app
// passes its event bus in as one of these.
#include <functional>
#include <string_view>

#include "core/json.h"

namespace core {

using EventSink = std::function<void(std::string_view event, const core::Json& payload)>;

}  // namespace core
