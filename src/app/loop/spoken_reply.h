#pragma once
// A short reply the assistant says out loud ("Noted.", a refusal): Speaking while it lasts, Idle
// after.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/application.h"

namespace app {

boost::asio::awaitable<void> speak_reply(Application& application, std::string text);

}  // namespace app
