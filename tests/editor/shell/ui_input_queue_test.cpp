// The editor's input queue on its own: the events of one slow frame, as the window library
// reports them, spread over the frames that must see them apart; and repeated clicks
// counted by the events' own times.
#include "editor/shell/ui_input_queue.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Each test queues hand-made events in a UiInputQueue, then takes frames until nothing is pending.
// One UiInputFrame is handed to every NextFrame call of a run, because held keys, buttons and the
// pointer position carry over in it. The first test turns the difference between neighbouring
// frames into text and compares the whole run with one string; the second collects the click
// counts of the frames that hold a press.
constexpr float kDoubleClickSeconds = 0.30f;  // the toolkit's defaults
constexpr float kDoubleClickDistance = 6.0f;

UiInputEvent Key(int key, bool down) {
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Key;
  event.code = key;
  event.down = down;
  return event;
}
UiInputEvent KeyDown(int key) { return Key(key, true); }
UiInputEvent KeyUp(int key) { return Key(key, false); }
UiInputEvent Char(char c) {
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Character;
  // The step through unsigned char keeps a byte above 0x7F from turning into a huge code by sign
  // extension.
  event.character = static_cast<unsigned char>(c);
  return event;
}
UiInputEvent Button(bool down, double time = 0.0) {
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Button;
  event.code = GLFW_MOUSE_BUTTON_LEFT;
  event.down = down;
  event.time = time;
  return event;
}
UiInputEvent Move(float x, float y) {
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Move;
  event.x = x;
  event.y = y;
  return event;
}
UiInputEvent Wheel(float vertical) {
  UiInputEvent event;
  event.kind = UiInputEvent::Kind::Wheel;
  event.y = vertical;
  return event;
}

std::string KeyName(int key) {
  static const std::map<int, std::string> names = {
      {GLFW_KEY_LEFT_CONTROL, "Ctrl"}, {GLFW_KEY_LEFT_SHIFT, "Shift"}, {GLFW_KEY_TAB, "Tab"},
      {GLFW_KEY_A, "A"}, {GLFW_KEY_B, "B"}, {GLFW_KEY_H, "H"}, {GLFW_KEY_6, "6"}};
  const auto it = names.find(key);
  // A key without a name shows as its number, so an unexpected key still appears in a failed
  // comparison.
  return it != names.end() ? it->second : std::to_string(key);
}

// What changed from one frame to the next, in this order: "+A"/"-A" keys (by key code),
// "+L"/"-L" the left button, "@x,y" the pointer, "'a'" characters, "wN" the wheel.
std::string Changes(const UiInputFrame& before, const UiInputFrame& after) {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  // Keys are listed by code, not in the order of their events: Ctrl then H in one frame reads "+H
  // +Ctrl", as H is 72 and left Ctrl 341. Order inside a frame therefore can't be read from the
  // text, only order between frames.
  for (int key = 0; key < UiInputFrame::kKeys; ++key) {
    if (before.keys_down[key] != after.keys_down[key]) add((after.keys_down[key] ? "+" : "-") + KeyName(key));
  }
  if (before.buttons_down[0] != after.buttons_down[0]) add(after.buttons_down[0] ? "+L" : "-L");
  // The first known position counts as a move even when its coordinates equal the frame's initial
  // ones.
  if (after.pointer_known && (!before.pointer_known || before.x != after.x || before.y != after.y))
    add("@" + std::to_string(static_cast<int>(after.x)) + "," + std::to_string(static_cast<int>(after.y)));
  // Characters and the wheel are taken from the new frame alone, not compared with the old one.
  // They belong to a single frame, so a value left over from the frame before would show up again
  // and fail the row.
  for (unsigned int c : after.characters) add(std::string("'") + static_cast<char>(c) + "'");
  if (after.wheel != 0.0f) add("w" + std::to_string(static_cast<int>(after.wheel)));
  return text;
}

// The frames it takes to empty the queue, "|" between frames.
std::string FramesOf(const std::vector<UiInputEvent>& events, UiInputFrame frame = UiInputFrame{}) {
  UiInputQueue queue;
  // Everything is queued before the first frame is taken, as when all of it arrived during one
  // slow frame.
  for (const UiInputEvent& event : events) queue.Push(event);
  std::string text;
  // The limit of 100 frames turns a queue that never empties into a failed comparison instead of a
  // hang.
  for (int guard = 0; queue.Pending() > 0 && guard < 100; ++guard) {
    // NextFrame changes the frame in place, so the old state has to be copied first.
    const UiInputFrame before = frame;
    // Zero with events still pending means no progress; the "stuck" ending matches no row.
    if (queue.NextFrame(frame, kDoubleClickSeconds, kDoubleClickDistance) == 0) return text + " | stuck";
    text += (text.empty() ? "" : " | ") + Changes(before, frame);
  }
  return text;
}

TEST(UiInputQueueTest, EventsOfOneSlowFrameAreSeenApartAndInOrder) {
  struct Row {
    const char* what;
    std::vector<UiInputEvent> events;
    const char* frames;
  };
  // In the Ctrl+H row both presses share frame one. H's release waits for frame two because H
  // changed in frame one, and Ctrl's release waits for frame three so that H is seen going up with
  // Ctrl down. With H first, Ctrl is put off to the second frame, or the two would look like
  // Ctrl+H.
  const Row rows[] = {
      {"a tap shorter than a frame", {KeyDown(GLFW_KEY_A), KeyUp(GLFW_KEY_A)}, "+A | -A"},
      {"Ctrl+H as typed: H goes up while Ctrl is still down",
       {KeyDown(GLFW_KEY_LEFT_CONTROL), KeyDown(GLFW_KEY_H), KeyUp(GLFW_KEY_H), KeyUp(GLFW_KEY_LEFT_CONTROL)},
       "+H +Ctrl | -H | -Ctrl"},
      {"H before Ctrl is no Ctrl+H",
       {KeyDown(GLFW_KEY_H), KeyDown(GLFW_KEY_LEFT_CONTROL), KeyUp(GLFW_KEY_LEFT_CONTROL), KeyUp(GLFW_KEY_H)},
       "+H | +Ctrl | -H -Ctrl"},
      {"Ctrl+click: the release is seen with Ctrl down",
       {KeyDown(GLFW_KEY_LEFT_CONTROL), Button(true), Button(false), KeyUp(GLFW_KEY_LEFT_CONTROL)},
       "+Ctrl +L | -L | -Ctrl"},
      {"press and release where the pointer stood a frame before",
       {Move(10, 20), Button(true), Move(40, 50), Button(false)}, "@10,20 | +L | @40,50 | -L"},
      {"a double-click inside one frame", {Move(5, 5), Button(true), Button(false), Button(true), Button(false)},
       "@5,5 | +L | -L | +L | -L"},
      {"typing: each character after its key's press",
       {KeyDown(GLFW_KEY_A), Char('a'), KeyUp(GLFW_KEY_A), KeyDown(GLFW_KEY_B), Char('b'), KeyUp(GLFW_KEY_B)},
       "+A | -A +B 'a' | -B 'b'"},
      {"text after Tab comes once Tab is up",
       {KeyDown(GLFW_KEY_TAB), KeyUp(GLFW_KEY_TAB), KeyDown(GLFW_KEY_6), Char('6'), KeyUp(GLFW_KEY_6)},
       "+Tab | +6 -Tab | -6 '6'"},
      {"Shift held for a capital",
       {KeyDown(GLFW_KEY_LEFT_SHIFT), KeyDown(GLFW_KEY_A), Char('A'), KeyUp(GLFW_KEY_A), KeyUp(GLFW_KEY_LEFT_SHIFT)},
       "+A +Shift | -A 'A' | -Shift"},
      {"moves and wheel turns in a row are one; a move after the wheel waits",
       {Move(1, 1), Move(2, 2), Wheel(1), Wheel(2), Move(3, 3)}, "@2,2 w3 | @3,3"},
      {"a second press of a held key changes nothing",
       {KeyDown(GLFW_KEY_A), KeyDown(GLFW_KEY_A), KeyUp(GLFW_KEY_A)}, "+A | -A"},
      {"a key after a click", {Button(true), KeyDown(GLFW_KEY_A)}, "+L | +A"},
  };
  for (const Row& row : rows) EXPECT_EQ(FramesOf(row.events), row.frames) << row.what;
}

TEST(UiInputQueueTest, RepeatedClicksAreTimedByTheEventsNotTheFrames) {
  struct Press {
    float x;
    double reported;             // seconds, when the window library reported it
    // Wider than the 32-bit clock, so that -1 can't collide with a real time.
    int64_t server_ms;           // the X server's time, -1: unknown
  };
  struct Row {
    const char* what;
    std::vector<Press> presses;  // each followed by its release
    std::vector<int> counts;
  };
  // The limits are 0.30 s and a distance of 6. In the wrap row 0xFFFFFF9C is 100 ms before the
  // clock returns to zero, so a press at 100 comes 200 ms later and counts as the second click. In
  // the last row a single missing server time puts both presses on the reported clock, where they
  // are 1.0 s apart.
  const Row rows[] = {
      {"100 ms apart on the server's clock, reported a second apart", {{0, 0.0, 1000}, {0, 1.0, 1100}}, {1, 2}},
      {"500 ms apart on the server's clock, reported together", {{0, 0.0, 1000}, {0, 0.0, 1500}}, {1, 1}},
      {"a third quick press is a third click, not a second double",
       {{0, 0.0, 1000}, {0, 0.0, 1100}, {0, 0.0, 1200}}, {1, 2, 3}},
      {"across the wrap of the server's 32-bit clock", {{0, 0.0, 0xFFFFFF9C}, {0, 0.0, 100}}, {1, 2}},
      {"too far apart on the screen", {{0, 0.0, 1000}, {10, 0.0, 1100}}, {1, 1}},
      {"without server times, by when they were reported", {{0, 0.0, -1}, {0, 0.2, -1}, {0, 0.9, -1}},
       {1, 2, 1}},
      {"one without a server time: both by when they were reported", {{0, 0.0, 1000}, {0, 1.0, -1}}, {1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UiInputQueue queue;
    for (const Press& press : row.presses) {
      // The move gives the press its position, which the distance limit is measured from.
      queue.Push(Move(press.x, 0));
      UiInputEvent down = Button(true, press.reported);
      down.has_server_time = press.server_ms >= 0;
      // For -1 the cast leaves 0xFFFFFFFF, which means nothing while has_server_time is false.
      down.server_ms = static_cast<uint32_t>(press.server_ms);
      queue.Push(down);
      queue.Push(Button(false, press.reported));
    }
    UiInputFrame frame;
    std::vector<int> counts;
    for (int guard = 0; queue.Pending() > 0 && guard < 100; ++guard) {
      queue.NextFrame(frame, kDoubleClickSeconds, kDoubleClickDistance);
      // Frames that only move the pointer or release the button have a count of zero and are left
      // out, which leaves one entry for each press.
      if (frame.click_count[0] > 0) counts.push_back(frame.click_count[0]);
    }
    EXPECT_EQ(counts, row.counts);
  }
}

}  // namespace
