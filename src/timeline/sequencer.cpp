/*
 * Clears the timeline's static state, down to what the file code remembers between loads.
 */
#include "timeline/sequencer.h"

void sequencer_reset_for_tests() {
  delete Sequencer::TheSequence;
  // With null here, the delete of a repeated reset does nothing.
  Sequencer::TheSequence = nullptr;
  keyframes_reset_for_tests();
  Sequencer::ExportVariables = false;
  Sequencer::PreviewSelectedProject = false;
  Sequencer::AutoKeyframes = true;
  Sequencer::DisplayFrame = 0;
  Sequencer::SyncToAudio = false;
  Sequencer::AudioPaused = false;
  Sequencer::AudioLoaded = false;
  // Closed before the next line drops the handle.
  audioCloseTrack(Sequencer::AudioStream);
  Sequencer::AudioStream = 0;
  Sequencer::AudioTrackName.clear();
  sequencer_file_reset_for_tests();
}
