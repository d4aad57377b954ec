#pragma once
// The time of a driven frame, passed by value to every component's Process and to every
// render callback.
struct Timestep {
  float time = 0.0f;   // seconds
  float delta = 0.0f;  // since the previous driven frame; 0 on a first frame or a rewind
  bool rewound = false;
};
