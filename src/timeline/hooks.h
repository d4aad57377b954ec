#pragma once
// What the timeline asks of the layers above it (the editor's keyboard, windows, item
// recorder and saves). src/app/startup.cpp fills the rows the program has (tests
// through tests/support); a null row means what its comment says. Main thread only;
// the table lives for the process.
#include <string>

struct TimelineHookTable {
  // Whether Shift is held; null reads as not held (dragging a range then leaves the
  // keyframes where they are).
  bool (*shift_held)() = nullptr;
  // Begins the sequencer window as every editor window begins (its first-use place,
  // the item recorder told); the toolkit's flags. Null: the toolkit's own Begin.
  bool (*begin_window)(const char* title, bool* open, int flags) = nullptr;
  // Tells the editor's item recorder about the last item, under its label. Null: nobody
  // listens.
  void (*item_drawn)(const char* label) = nullptr;
  // The editor's explicit save of a project file (`path` asset-relative): written whole,
  // or, for a file that did not load whole in this run, beside it with a warning, the
  // file itself left as it is. False when nothing could be written. Null: only a file
  // that loaded whole is written, as the exit save does.
  bool (*save_text)(const std::string& path, const std::string& text) = nullptr;
};

TimelineHookTable& TimelineHooks();
