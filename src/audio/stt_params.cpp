#include "audio/stt_params.h"

#include <algorithm>
#include <thread>

namespace audio::stt {

int transcription_threads() {
  const unsigned available = std::thread::hardware_concurrency();
  if (available == 0) return 4;
  return static_cast<int>(std::min(available, 8u));
}

whisper_full_params transcription_params(bool multilingual) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 2;
  params.beam_search.patience = 1.0f;
  params.n_threads = transcription_threads();
  params.language = multilingual ? nullptr : "en";
  params.detect_language = false;  // true would stop after detecting, without transcribing
  params.translate = false;
  params.no_context = true;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = true;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.temperature = 0.0f;
  params.temperature_inc = 0.2f;
  params.initial_prompt = multilingual ? kMultilingualPrompt : kEnglishPrompt;
  return params;
}

}  // namespace audio::stt
