// Microphone frames fan out through the broadcast channel at 31 frames a second per receiver;
// this measures the cost per frame against a plain mutex-guarded queue as the peer, in the
// same process, so the ratio stays meaningful across machines.
#include <array>
#include <deque>
#include <mutex>

#include <benchmark/benchmark.h>

#include "core/broadcast.h"

namespace {

using Frame = std::array<float, 512>;

void BM_BroadcastSendReceive(benchmark::State& state) {
  core::BroadcastSender<Frame> tx(256);
  auto rx = tx.subscribe();
  Frame frame{};
  for (auto _ : state) {
    tx.send(frame);
    auto item = rx.try_receive();
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_BroadcastSendReceive);

void BM_PeerMutexQueue(benchmark::State& state) {
  std::mutex m;
  std::deque<Frame> queue;
  Frame frame{};
  for (auto _ : state) {
    {
      std::lock_guard lock(m);
      queue.push_back(frame);
    }
    std::lock_guard lock(m);
    Frame out = queue.front();
    queue.pop_front();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PeerMutexQueue);

}  // namespace
