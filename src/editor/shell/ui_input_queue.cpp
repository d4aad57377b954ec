/*
 * Turns GLFW callbacks into queued events and drains them into ImGui's input state, one frame at a
 * time. The callbacks push into Queue after calling the ones stored in Replaced;
 * ui_input_new_frame drains Queue into Frame, which keeps the held keys, buttons and pointer
 * between drains. That state is copied into ImGuiIO before ImGui::NewFrame, and the click counts
 * are written after it, since NewFrame computes its own. ui_input_install has to run first,
 * because it fills Replaced, and ui_input_uninstall resets everything but the event counter.
 */
#include "editor/shell/ui_input_queue.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>

#include "system/vulkan/eglut.h"

namespace {

// GLFW numbers the eight modifier keys in one run, from left Shift (340) to right Super (347), so
// a range test finds them.
bool IsModifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// The lower bound matters: GLFW reports a key it has no code for as GLFW_KEY_UNKNOWN, which is -1.
bool KeyInRange(int key) { return key >= 0 && key < UiInputFrame::kKeys; }

// GLFW can report buttons 0 to 7; those from 5 up have no slot here, and NextFrame drops them.
bool ButtonInRange(int button) { return button >= 0 && button < UiInputFrame::kButtons; }

// Seconds between two presses, by the X server's clock when both carry its time (the
// unsigned difference survives its wrap-around), else by when they were reported.
double SecondsBetween(double earlier_time, bool earlier_stamped, uint32_t earlier_ms, const UiInputEvent& later) {
  // The subtraction must stay in uint32_t: from 4294967200 to 104 across the wrap it gives 200, so
  // 0.2 seconds.
  if (earlier_stamped && later.has_server_time) return static_cast<double>(later.server_ms - earlier_ms) / 1000.0;
  return later.time - earlier_time;
}

// What this frame has taken so far.
struct FrameChanges {
  bool key_changed[UiInputFrame::kKeys] = {};
  bool any_key = false;
  bool any_text_key = false;  // a key that is not a modifier
  bool button_changed[UiInputFrame::kButtons] = {};
  bool any_button = false;
  bool moved = false;
  bool wheeled = false;
};

}  // namespace

bool UiInputFrame::ctrl() const { return keys_down[GLFW_KEY_LEFT_CONTROL] || keys_down[GLFW_KEY_RIGHT_CONTROL]; }
bool UiInputFrame::shift() const { return keys_down[GLFW_KEY_LEFT_SHIFT] || keys_down[GLFW_KEY_RIGHT_SHIFT]; }
bool UiInputFrame::alt() const { return keys_down[GLFW_KEY_LEFT_ALT] || keys_down[GLFW_KEY_RIGHT_ALT]; }
bool UiInputFrame::super() const { return keys_down[GLFW_KEY_LEFT_SUPER] || keys_down[GLFW_KEY_RIGHT_SUPER]; }

void UiInputQueue::Push(const UiInputEvent& event) {
  // Moves in a row, and wheel turns in a row, are taken by the same frame whatever
  // their number: one event holds them.
  if (!events_.empty()) {
    // Only the newest event is a candidate for merging, so a press between two moves keeps them
    // apart and still sees the position before it.
    UiInputEvent& last = events_.back();
    if (event.kind == UiInputEvent::Kind::Move && last.kind == UiInputEvent::Kind::Move) {
      last.x = event.x;
      last.y = event.y;
      return;
    }
    if (event.kind == UiInputEvent::Kind::Wheel && last.kind == UiInputEvent::Kind::Wheel) {
      // A wheel event carries a turn, not a position, so turns add up where moves overwrite: 1 and
      // then 2 leave one event of 3.
      last.x += event.x;
      last.y += event.y;
      return;
    }
  }
  events_.push_back(event);
}

void UiInputQueue::Clear() {
  events_.clear();
  // Forgetting the presses keeps the next one from counting as a repeat of a press made before the
  // clear.
  for (LastPress& press : last_press_) press = LastPress{};
}

// In the switch, break consumes the event, while return leaves it at the front with everything
// behind it. The flags in `changes` start clear and every return needs one set, so a call on a
// non-empty queue takes at least one event and the queue cannot stall.
int UiInputQueue::NextFrame(UiInputFrame& frame, float double_click_seconds, float double_click_distance) {
  frame.wheel = 0.0f;
  frame.wheel_h = 0.0f;
  frame.characters.clear();
  std::fill(std::begin(frame.click_count), std::end(frame.click_count), 0);
  FrameChanges changes;
  int taken = 0;
  while (!events_.empty()) {
    const UiInputEvent& event = events_.front();
    switch (event.kind) {
      case UiInputEvent::Kind::Key: {
        // A key outside the toolkit's array, or one already in the state the event
        // gives it, changes nothing and waits for nothing.
        if (!KeyInRange(event.code) || frame.keys_down[event.code] == event.down) break;
        const bool modifier = IsModifier(event.code);
        // Ctrl down, H down, H up, Ctrl up take three frames: both presses fit in the first, H up
        // waits because H already changed, and Ctrl up waits because another key changed before
        // it. Ctrl is therefore still held when H is released.
        if (changes.key_changed[event.code] || changes.any_button || (modifier && changes.any_key)) return taken;
        frame.keys_down[event.code] = event.down;
        changes.key_changed[event.code] = true;
        changes.any_key = true;
        if (!modifier) changes.any_text_key = true;
        break;
      }
      case UiInputEvent::Kind::Character:
        // Characters set no flag themselves, so a run of them fits in one frame and a key change
        // may follow in the same frame.
        if (changes.any_text_key) return taken;
        frame.characters.push_back(event.character);
        break;
      case UiInputEvent::Kind::Button: {
        if (!ButtonInRange(event.code) || frame.buttons_down[event.code] == event.down) break;
        // A move, a press and a release of one button take three frames. Different buttons may
        // change together.
        if (changes.button_changed[event.code] || changes.moved || changes.wheeled) return taken;
        frame.buttons_down[event.code] = event.down;
        changes.button_changed[event.code] = true;
        changes.any_button = true;
        if (event.down) {
          LastPress& last = last_press_[event.code];
          // A press is not taken in a frame that has moved, so frame.x and frame.y are still where
          // the pointer stood when it was pressed.
          const float dx = frame.x - last.x;
          const float dy = frame.y - last.y;
          // With limits of 0.3 seconds and 6 pixels, a press 0.2 seconds later, 3 across and 4
          // down, repeats: 25 is less than 36. Reaching a limit exactly does not.
          const bool repeated = last.valid &&
                                SecondsBetween(last.time, last.has_server_time, last.server_ms, event) <
                                    static_cast<double>(double_click_seconds) &&
                                dx * dx + dy * dy < double_click_distance * double_click_distance;
          // Each press is measured against the one just before it, not the first of the series, so
          // quick presses count 1, 2, 3 and onward; a late or distant one starts again at 1.
          last.count = repeated ? last.count + 1 : 1;
          last.valid = true;
          last.time = event.time;
          last.has_server_time = event.has_server_time;
          last.server_ms = event.server_ms;
          last.x = frame.x;
          last.y = frame.y;
          frame.click_count[event.code] = last.count;
        }
        break;
      }
      case UiInputEvent::Kind::Move:
        // Waiting after a wheel turn lets the turn act where the pointer was. Two moves with a key
        // between them are not merged by Push but still fit in one frame, and the later position
        // wins.
        if (changes.any_button || changes.wheeled) return taken;
        frame.pointer_known = true;
        frame.x = event.x;
        frame.y = event.y;
        changes.moved = true;
        break;
      case UiInputEvent::Kind::Wheel:
        if (changes.any_button) return taken;
        frame.wheel_h += event.x;
        frame.wheel += event.y;
        changes.wheeled = true;
        break;
    }
    // `event` refers to the front element, so it must not be used after this.
    events_.pop_front();
    ++taken;
  }
  return taken;
}

// --- between the window and the toolkit ---------------------------------------------------

namespace {

// A null member means the window had no such callback; GLFW both returns and accepts null for
// that.
struct ReplacedCallbacks {
  GLFWkeyfun key = nullptr;
  GLFWcharfun character = nullptr;
  GLFWmousebuttonfun button = nullptr;
  GLFWcursorposfun move = nullptr;
  GLFWscrollfun wheel = nullptr;
  GLFWcursorenterfun enter = nullptr;
};

UiInputQueue Queue;
UiInputFrame Frame;
ReplacedCallbacks Replaced;
// Neither install nor uninstall resets this, so compare two readings instead of relying on the
// value itself.
uint64_t EventsReceived = 0;

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  ++EventsReceived;
  if (Replaced.key) Replaced.key(window, key, scancode, action, mods);
  // Without this return a repeat would be queued as a release, because `down` is true only for
  // GLFW_PRESS.
  if (action == GLFW_REPEAT) return;
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Key;
  event.code = key;
  event.down = action == GLFW_PRESS;
  event.time = glfwGetTime();
  Queue.Push(event);
}

void OnCharacter(GLFWwindow* window, unsigned int character) {
  ++EventsReceived;
  if (Replaced.character) Replaced.character(window, character);
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Character;
  event.character = character;
  event.time = glfwGetTime();
  Queue.Push(event);
}

void OnButton(GLFWwindow* window, int button, int action, int mods) {
  ++EventsReceived;
  if (Replaced.button) Replaced.button(window, button, action, mods);
  if (action == GLFW_REPEAT) return;
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Button;
  event.code = button;
  event.down = action == GLFW_PRESS;
  event.time = glfwGetTime();
  // When this answers false, SecondsBetween falls back on event.time.
  event.has_server_time = eglutButtonEventServerTime(button, action, &event.server_ms);
  Queue.Push(event);
}

void OnMove(GLFWwindow* window, double x, double y) {
  ++EventsReceived;
  if (Replaced.move) Replaced.move(window, x, y);
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Move;
  event.x = static_cast<float>(x);
  event.y = static_cast<float>(y);
  event.time = glfwGetTime();
  Queue.Push(event);
}

void OnWheel(GLFWwindow* window, double x, double y) {
  ++EventsReceived;
  if (Replaced.wheel) Replaced.wheel(window, x, y);
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Wheel;
  event.x = static_cast<float>(x);
  event.y = static_cast<float>(y);
  event.time = glfwGetTime();
  Queue.Push(event);
}

// This one bypasses the queue and takes effect at once, even ahead of events still waiting.
void OnEnter(GLFWwindow* window, int entered) {
  ++EventsReceived;
  if (Replaced.enter) Replaced.enter(window, entered);
  // The back end decides from this whether the pointer position is to be believed.
  ImGui_ImplGlfw_CursorEnterCallback(window, entered);
}

}  // namespace

UiInputQueue& ui_input_queue() { return Queue; }

uint64_t ui_input_events_received() { return EventsReceived; }

// Reads what frames have already taken; a press still in the queue does not count, which is why
// ui_needs_frames checks Pending() as well.
bool ui_input_held() {
  return std::any_of(std::begin(Frame.keys_down), std::end(Frame.keys_down), [](bool down) { return down; }) ||
         std::any_of(std::begin(Frame.buttons_down), std::end(Frame.buttons_down), [](bool down) { return down; });
}

// Must be paired with ui_input_uninstall before it is called again: a second install would store
// these callbacks as their own predecessors, and each would call itself without end.
void ui_input_install(GLFWwindow* window) {
  Queue.Clear();
  Frame = UiInputFrame{};
  Replaced.key = glfwSetKeyCallback(window, OnKey);
  Replaced.character = glfwSetCharCallback(window, OnCharacter);
  Replaced.button = glfwSetMouseButtonCallback(window, OnButton);
  Replaced.move = glfwSetCursorPosCallback(window, OnMove);
  Replaced.wheel = glfwSetScrollCallback(window, OnWheel);
  Replaced.enter = glfwSetCursorEnterCallback(window, OnEnter);
}

void ui_input_uninstall(GLFWwindow* window) {
  glfwSetKeyCallback(window, Replaced.key);
  glfwSetCharCallback(window, Replaced.character);
  glfwSetMouseButtonCallback(window, Replaced.button);
  glfwSetCursorPosCallback(window, Replaced.move);
  glfwSetScrollCallback(window, Replaced.wheel);
  glfwSetCursorEnterCallback(window, Replaced.enter);
  Replaced = ReplacedCallbacks{};
  Queue.Clear();
  // Clearing the held state too keeps ui_input_held from reporting a key whose release will no
  // longer arrive.
  Frame = UiInputFrame{};
}

void ui_input_new_frame() {
  // The back end sets the display, the frame time and the cursor, and polls the pointer
  // and buttons as they are now; the queue's frame replaces the polled input.
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  Queue.NextFrame(Frame, io.MouseDoubleClickTime, io.MouseDoubleClickMaxDist);
  // Relies on io.KeysDown being indexed by GLFW key codes and having room for kKeys entries.
  std::copy(std::begin(Frame.keys_down), std::end(Frame.keys_down), std::begin(io.KeysDown));
  io.KeyCtrl = Frame.ctrl();
  io.KeyShift = Frame.shift();
  io.KeyAlt = Frame.alt();
  io.KeySuper = Frame.super();
  std::copy(std::begin(Frame.buttons_down), std::end(Frame.buttons_down), std::begin(io.MouseDown));
  // The back end leaves the position unset while the pointer is neither over the window
  // nor in a focused one; then it stays unset.
  if (Frame.pointer_known && ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = ImVec2(Frame.x, Frame.y);
  io.MouseWheel = Frame.wheel;
  io.MouseWheelH = Frame.wheel_h;
  for (unsigned int character : Frame.characters) io.AddInputCharacter(character);

  // Keys, buttons, position, wheel and characters must be in io by now, because this call derives
  // clicks, releases and drags from them.
  ImGui::NewFrame();
  // The toolkit counted repeated clicks by its frames' times; the events' own times say
  // which presses were a double-click.
  for (int button = 0; button < UiInputFrame::kButtons; ++button) {
    if (!io.MouseClicked[button] || Frame.click_count[button] == 0) continue;
    io.MouseClickedCount[button] = static_cast<ImU16>(Frame.click_count[button]);
    // The last count outlives the frame of the press, so code that asks at the release sees the
    // corrected number too.
    io.MouseClickedLastCount[button] = static_cast<ImU16>(Frame.click_count[button]);
    // Only the second press qualifies; a third in a row has count 3 and is not another
    // double-click.
    io.MouseDoubleClicked[button] = Frame.click_count[button] == 2;
  }
}
