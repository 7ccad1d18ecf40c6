#pragma once
// Asks the hosted model whether a request that routing could not place with confidence is a
// note or a task. Only ever consulted for classified routes with yellow flags; every failure
// leaves the heuristic route in place, so the caller only has to log it.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"
#include "storyboard/cloud/messages.h"

namespace disambiguator {

inline constexpr std::string_view kModel = "claude-haiku-4-5";
inline constexpr int kMaxTokens = 5;

// The classification prompt with `text` quoted (backslashes and double quotes escaped).
[[nodiscard]] std::string build_prompt(std::string_view text);

// True means keep the heuristic route: only a reply that, stripped of non-letters at both ends,
// is longer than 3 characters and starts with NOTE (any letter case) makes the request a note.
[[nodiscard]] bool parse_reply(std::string_view reply);

enum class Verdict { Note, Agent };

class Disambiguator {
 public:
  explicit Disambiguator(std::string base_url, std::chrono::milliseconds timeout = cloud::kMessagesTimeout);

  // Blocking: one request to the hosted service. Failures carry the message to log, e.g.
  // "disambiguator API error 500: …". Logs the verdict on "tavro_lib::dispatch".
  [[nodiscard]] core::Result<Verdict> classify(std::string_view text) const;

  // The same on the runtime's blocking pool; this object must outlive the await.
  [[nodiscard]] boost::asio::awaitable<core::Result<Verdict>> classify_async(core::Runtime& runtime,
                                                                             std::string text) const;

 private:
  cloud::MessagesClient client_;
};

// The process-wide one, pointed at the hosted AI base URL of the build-time settings and created
// on first use.
[[nodiscard]] const Disambiguator& shared();

}  // namespace disambiguator
