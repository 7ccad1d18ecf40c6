#pragma once
// The text shaping functions: pure, stateless, never failing; each takes text and returns new
// text. Ill-formed UTF-8 is passed through byte for byte and classified as U+FFFD.
#include "turn/text_append_speech.h"
#include "turn/text_bubble.h"
#include "turn/text_chars.h"
#include "turn/text_speech.h"
#include "turn/text_titles.h"
#include "turn/text_wrap.h"
