#pragma once
// The editor's input, queued between frames. The window library reports keys,
// characters, pointer buttons, pointer motion and the wheel as events when it is polled,
// once a frame; the user-interface toolkit reads input as one state per frame. At the
// few frames a second a heavy scene leaves, a click or key tap shorter than a frame would
// fall between two frames, and a press would be seen where the pointer ended up rather
// than where it was pressed. So the events wait in a queue, and each frame takes them in
// order as far as it can without folding two changes into one state:
// - an event waits for the next frame (and every later event with it) when this frame
//   already had: for a key, a change of that key or of a pointer button (a modifier,
//   Shift, Ctrl, Alt or Super, also waits after any other key: Ctrl+click and Ctrl+H are
//   seen with Ctrl as it was); for a character, a change of a key that is not a modifier
//   (a Tab or Return moves the focus before the next characters arrive); for a pointer
//   button, a change of that button or a pointer move or wheel turn (every press and
//   release is seen where the pointer stood, hovered a frame before); for a pointer move
//   or wheel turn, a button change (and a move after a wheel turn);
// - so a tap is seen pressed in one frame and released in the next, and a drag's last
//   move is seen before its release;
// - key repeats of the window library change nothing (the toolkit repeats held keys
//   itself); consecutive moves and wheel turns are merged as they arrive, which no frame
//   could tell apart, so the queue grows only with presses, releases and characters.
// - Presses count as repeated clicks (a double-click is the second) when the press
//   follows the button's previous press within the toolkit's double-click time and
//   distance, timed by the events' own times (the X server's, else when the window
//   library reported them), not by the frames': a double-click counts at any frame rate.
// UiInputQueue is the toolkit-free core. ui_input_install puts it between the window and
// the toolkit (the toolkit's back end is set up without its own input callbacks;
// the callbacks it replaces are still called); ui_input_new_frame begins a toolkit frame
// with the queue's next frame of input. Main thread only; the callbacks run in the
// window library's poll.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct GLFWwindow;

struct UiInputEvent {
  enum class Kind : uint8_t { Key, Character, Button, Move, Wheel };
  Kind kind = Kind::Key;
  int code = 0;              // Key: the GLFW key code; Button: the GLFW button number
  bool down = false;         // Key, Button: pressed (true) or released
  unsigned int character = 0;  // Character: the code point
  float x = 0.0f, y = 0.0f;  // Move: the pointer; Wheel: horizontal and vertical turn
  double time = 0.0;         // seconds on the program's clock when the event was reported
  bool has_server_time = false;
  uint32_t server_ms = 0;    // the X server's time of a button event (wraps; compare by difference)
};

// The input one frame sees: held keys, buttons and the pointer carry over from frame to
// frame; the wheel, the characters and the click counts belong to this frame alone.
struct UiInputFrame {
  static constexpr int kKeys = 512;  // the toolkit's key array
  static constexpr int kButtons = 5;
  bool keys_down[kKeys] = {};
  bool buttons_down[kButtons] = {};
  bool pointer_known = false;  // false until the first move
  float x = 0.0f, y = 0.0f;
  float wheel = 0.0f, wheel_h = 0.0f;
  std::vector<unsigned int> characters;
  // For a button pressed in this frame: 1 for a single click, 2 for a double-click, and
  // so on; 0 for a button not pressed in this frame.
  int click_count[kButtons] = {};

  bool ctrl() const;
  bool shift() const;
  bool alt() const;
  bool super() const;
};

class UiInputQueue {
 public:
  void Push(const UiInputEvent& event);
  // Takes this frame's events into `frame` (the previous frame's, carried over) by the
  // rules above; answers how many it took.
  int NextFrame(UiInputFrame& frame, float double_click_seconds, float double_click_distance);
  size_t Pending() const { return events_.size(); }
  void Clear();

 private:
  struct LastPress {
    bool valid = false;
    double time = 0.0;
    bool has_server_time = false;
    uint32_t server_ms = 0;
    float x = 0.0f, y = 0.0f;
    int count = 0;
  };
  std::deque<UiInputEvent> events_;
  LastPress last_press_[UiInputFrame::kButtons];
};

// Replaces the window's key, character, button, pointer and wheel callbacks with the
// queue's (each calls the one it replaced first) and forwards the pointer entering and
// leaving to the toolkit's back end. ui_input_uninstall puts the replaced ones back and
// empties the queue.
void ui_input_install(GLFWwindow* window);
void ui_input_uninstall(GLFWwindow* window);
// The toolkit's frame: its back end's frame set-up, then the queue's next frame of input
// written over what the back end polled, then the toolkit's NewFrame, then the click
// counts of the events. Inside, the toolkit's context is current.
void ui_input_new_frame();
// The queue the callbacks fill (tests push events of their own).
UiInputQueue& ui_input_queue();
// How many events the callbacks above have received so far (key repeats and the pointer
// entering or leaving included): a count that moved means the window had input.
uint64_t ui_input_events_received();
// True while the last frame's input holds a key or a pointer button down (the toolkit
// repeats held keys, and a held button drags, without further events).
bool ui_input_held();
