#pragma once
// Speech output: short replies (speak), task replies sentence by sentence (the task speaking
// worker), stopping all of it at once (silence_all_tts) and the turn's event sounds.
#include "turn/tts_control.h"
#include "turn/tts_engine.h"
#include "turn/tts_sound.h"
#include "turn/tts_speak.h"
#include "turn/tts_speech_lock.h"
#include "turn/tts_speech_queue.h"
#include "turn/tts_task_worker.h"
#include "turn/tts_utterance.h"
#include "turn/tts_voice.h"
