#include "app/state.h"

#include <array>

namespace app {
namespace {

struct Names {
  std::string_view json;
  std::string_view log;
};

constexpr std::array<Names, 9> kNames = {{
    {"idle", "Idle"},
    {"wake", "Wake"},
    {"listening", "Listening"},
    {"working", "Working"},
    {"speaking", "Speaking"},
    {"paused", "Paused"},
    {"error", "Error"},
    {"credential_input", "CredentialInput"},
    {"permission_prompt", "PermissionPrompt"},
}};

}  // namespace

std::string_view json_name(TavroState state) { return kNames[static_cast<size_t>(state)].json; }

std::string_view log_name(TavroState state) { return kNames[static_cast<size_t>(state)].log; }

TavroState coerce_state(TavroState requested, const CoercionInputs& inputs) {
  bool busy = inputs.audio == AudioState::Listening || inputs.activation_pending;
  if (busy && (requested == TavroState::Idle || requested == TavroState::Working || requested == TavroState::Speaking)) {
    return TavroState::Listening;
  }
  if (requested == TavroState::Idle && inputs.task_running) return TavroState::Working;
  return requested;
}

}  // namespace app
