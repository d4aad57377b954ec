#pragma once
// The time of a driven frame, passed by value to every component's Process and to every
// render callback.
struct Timestep {
  float time = 0.0f;   // seconds
  float delta = 0.0f;  // since the previous driven frame; 0 on a first frame or a rewind
  bool rewound = false;
};

// The renderer's frame counter: the frame driver increments it once per driven frame;
// components and the renderer read it (the shaders' global variables carry it).
extern int FrameNumber;
