#include "timeline/sequencer_window.h"

#include "timeline/music.h"

void SequencerWindow(Sequence*, const char*, bool*) { Sequencer::SyncFrame(); }
