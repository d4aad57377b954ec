#pragma once
// A screen rectangle in pixels: where an editor window lays out an image. The viewport
// hands where it drew the project's image back with the scene's frame input
// (components/scene/viewport_input.h), so the type sits below the editor and the scene
// components alike. Plain data.

struct ViewportRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  // Left and top edges inside, right and bottom edges outside.
  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};
