#pragma once
// Speech output: short replies (speak), task replies sentence by sentence (the task speaking
// worker), stopping all of it at once (silence_all_tts) and the turn's event sounds.
#include "turn/speech/control.h"
#include "turn/speech/engine.h"
#include "turn/speech/sound.h"
#include "turn/speech/speak.h"
#include "turn/speech/speech_lock.h"
#include "turn/speech/speech_queue.h"
#include "turn/speech/task_worker.h"
#include "turn/speech/utterance.h"
#include "turn/speech/voice.h"
