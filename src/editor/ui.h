#pragma once
// Editor set-up: called by the window layer in both modes before any project loads;
// registers the editor's exit callbacks.
void uiSetup();
