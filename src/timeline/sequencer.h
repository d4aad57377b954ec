#pragma once
// The timeline as the rest of the program sees it: the sequence and its project rows
// (sequence.h), the keyframes (keyframes.h), the music and the time flags (music.h)
// and the timeline file (sequencer_file.h).
#include "timeline/keyframes.h"
#include "timeline/music.h"
#include "timeline/sequence.h"
#include "timeline/sequencer_file.h"

// Test hook: no sequence, no rows, no keyframes, every flag as at program start.
void sequencer_reset_for_tests();
