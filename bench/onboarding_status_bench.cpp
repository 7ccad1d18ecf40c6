// What the setup page's status poll costs the thread that asks it (the GTK main thread, for the
// page): `get_onboarding_status` through the command table with the real microphone probe,
// against the peer, that probe run on the calling thread as the command once did. The probe is
// PortAudio starting up and looking for the default input device (with or without a sound
// server it enumerates ALSA's devices). `reply_ms` is how long the answer took to arrive from
// the blocking pool; after the first call it mostly reuses a probe less than two seconds old.
#include <chrono>
#include <future>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/application.h"
#include "app/commands/commands.h"
#include "app/system_services.h"
#include "platform/audio_input.h"
#include "platform/fake/shell_fake.h"
#include "platform/permissions.h"

namespace {

using Clock = std::chrono::steady_clock;

platform::MicrophoneProbe portaudio_probe() {
  auto input = platform::create_audio_input();
  return [input] { return input->default_input_device() != nullptr; };
}

void BM_PeerProbeOnCallingThread(benchmark::State& state) {
  const auto probe = portaudio_probe();
  for (auto _ : state) {
    auto permissions = platform::check_permissions(probe);
    benchmark::DoNotOptimize(permissions);
  }
}
BENCHMARK(BM_PeerProbeOnCallingThread)->Unit(benchmark::kMicrosecond);

void BM_GetOnboardingStatusOnCallingThread(benchmark::State& state) {
  platform::FakeShell shell;
  app::Application application(shell);
  app::connect_permissions(application, portaudio_probe(), platform::desktop_accessibility_on);
  const app::CommandTable table = app::build_command_table();
  double reply_seconds = 0;
  for (auto _ : state) {
    auto answered = std::make_shared<std::promise<platform::InvokeReply>>();
    auto reply = answered->get_future();
    const auto asked = Clock::now();
    table.invoke(application, "get_onboarding_status", core::Json::object(),
                 [answered](platform::InvokeReply r) { answered->set_value(std::move(r)); });
    const auto returned = Clock::now();
    benchmark::DoNotOptimize(reply.get());
    reply_seconds += std::chrono::duration<double>(Clock::now() - asked).count();
    state.SetIterationTime(std::chrono::duration<double>(returned - asked).count());
  }
  state.counters["reply_ms"] = benchmark::Counter(reply_seconds * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetOnboardingStatusOnCallingThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
