#pragma once
// What the timeline asks of the layers above it (the editor's keyboard).
// src/app/startup.cpp fills the rows the program has (tests through tests/support); a
// null row means what its caller says. Main thread only; the table lives for the
// process.
struct TimelineHookTable {
  // Whether Shift is held; null reads as not held (dragging a range then leaves the
  // keyframes where they are).
  bool (*shift_held)() = nullptr;
};

TimelineHookTable& TimelineHooks();
