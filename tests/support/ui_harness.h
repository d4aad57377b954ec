#pragma once
// A headless user-interface context for testing editor windows as a person uses them.
// - Made with the editor's fonts (ui_fonts.h), the GLFW key map the program's back end
//   uses (GLFW key codes in io.KeysDown), a 1920x1080 display, 1/60 s steps, no ini
//   file, the renderer's vertex-offset support (as the program's renderer announces)
//   and an item recorder installed for its lifetime (ui_items.h).
// - SetUi gives the function drawn in every frame; Frame runs one frame of it (new
//   frame, the function, render). Each input call runs the frames a person's input
//   takes: a click is a move, a press and a release, each one frame.
// - Lookups read the last frame: recorded items by label, window rectangles, what the
//   toolkit wants to capture, the clipboard, the draw data.
// - A context the UI function makes and ends inside a frame (a nested canvas) works:
//   the harness's own context is current again before the frame is rendered.
// - One harness at a time; main thread only.
#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/ui_fonts.h"
#include "editor/ui_items.h"

namespace testsupport {

inline constexpr int kModCtrl = 1;
inline constexpr int kModShift = 2;
inline constexpr int kModAlt = 4;

struct UiWindowRect {
  bool found = false;
  ImVec2 min;
  ImVec2 max;
};

class UiHarness {
 public:
  explicit UiHarness(const UiFontFiles& fonts = UiFontFiles{});
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  ImGuiContext* Context() const { return context_; }
  const UiFontSet& Fonts() const { return fonts_; }

  void SetUi(std::function<void()> ui) { ui_ = std::move(ui); }
  void Frame();
  // SetUi(ui), then one frame.
  void Frame(std::function<void()> ui);
  void Frames(int count);
  int FrameCount() const { return frames_; }

  // Input.
  void MoveTo(ImVec2 position);
  void Press(int button = 0);
  void Release(int button = 0);
  void Click(ImVec2 position, int button = 0);
  // Clicks the centre of the recorded item; false (no input) when no item has the label.
  bool Click(std::string_view label, int button = 0);
  void DoubleClick(ImVec2 position);
  // Press at from, `steps` moves to `to`, release there.
  void Drag(ImVec2 from, ImVec2 to, int steps = 4);
  void Wheel(float vertical, float horizontal = 0.0f);
  // The key pressed for one frame and released in the next, modifiers held throughout.
  void Key(int glfw_key, int mods = 0);
  void KeyDown(int glfw_key, int mods = 0);
  void KeyUp(int glfw_key);
  // The text typed, all characters in one frame.
  void Type(std::string_view text);

  // Lookups.
  const UiItemRecorder& Items() const { return recorder_; }
  const UiRecordedItem* Item(std::string_view label) const { return recorder_.Find(label); }
  UiWindowRect Window(const char* name) const;
  bool WantsMouse() const;
  bool WantsKeyboard() const;
  bool WantsTextInput() const;
  const std::string& Clipboard() const { return clipboard_; }
  void SetClipboard(std::string text) { clipboard_ = std::move(text); }
  // The last frame's draw data (null before the first frame).
  ImDrawData* DrawData() const;
  // Every texture id of the last frame's draw commands, in order.
  std::vector<ImTextureID> TextureIds() const;

 private:
  void SetMods(int mods);

  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_context_ = nullptr;
  UiItemRecorder* previous_recorder_ = nullptr;
  UiFontSet fonts_;
  UiItemRecorder recorder_;
  std::function<void()> ui_;
  std::string clipboard_;
  int frames_ = 0;
};

}  // namespace testsupport
