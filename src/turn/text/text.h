#pragma once
// The text shaping functions: pure, stateless, never failing; each takes text and returns new
// text. Ill-formed UTF-8 is passed through byte for byte and classified as U+FFFD.
#include "turn/text/append_speech.h"
#include "turn/text/bubble.h"
#include "turn/text/chars.h"
#include "turn/text/speech.h"
#include "turn/text/titles.h"
#include "turn/text/wrap.h"
