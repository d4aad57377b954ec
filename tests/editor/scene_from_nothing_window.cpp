// A scene made from an empty project in the editor, by mouse and keyboard only (real X
// input on an X server of its own), then played by the player: the nodes come from the
// toolbox and are linked by pin drags, the inspector sets the torus and the camera, two
// rotation keyframes are set at two times of the timeline, and the work is saved either
// with the editor's save buttons or by closing the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/editor_session.h"
#include "support/golden.h"
#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::EditorSession;
using testsupport::PrivateXServer;

const fs::path kProjects = fs::path(SOLVANE_SOURCE_DIR) / "projects";
const std::string kInspector = "Node Configuration Editor/NodeConfigurationEditor/";

// A person's layout on a 1920 x 1080 window, where the timeline's toolbar fits whole:
// the toolbox, the node editor and the inspector side by side, the renderer under the
// toolbox, the timeline across the bottom.
const std::vector<std::string> kLayout = {
    "--window-size",  "1920x1080",
    "--place-window", "Graph Node Toolbox@0,20,340,500",
    "--place-window", "Simple node editor@340,20,900,780",
    "--place-window", "Node Configuration Editor@1240,20,680,800",
    "--place-window", "Renderer@0,520,340,300",
    "--place-window", "Sequencer@0,820,1920,260"};

// The empty project copied as "scene" with the "global" folder beside it.
fs::path NewProject(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy(kProjects / "empty", dir / "scene", fs::copy_options::recursive);
  fs::copy(kProjects / "global", dir / "global", fs::copy_options::recursive);
  return dir / "scene";
}

const json* FindItem(const json& probe, const std::string& path) {
  if (!probe.is_object() || !probe.contains("items")) return nullptr;
  for (const json& item : probe["items"]) {
    if (item.value("path", "") == path) return &item["rect"];
  }
  return nullptr;
}

const json* Component(const json& probe, const std::string& name) {
  if (!probe.is_object() || !probe.contains("node_editor") || !probe["node_editor"].contains("components"))
    return nullptr;
  for (const json& component : probe["node_editor"]["components"]) {
    if (component.value("name", "") == name) return &component;
  }
  return nullptr;
}

json NodeRect(const json& probe, const std::string& name) {
  const json* c = Component(probe, name);
  if (!c) return {};
  const std::string id = std::to_string((*c)["node"].get<int>());
  const json& nodes = probe["node_editor"]["nodes"];
  return nodes.contains(id) ? nodes[id] : json();
}

json PinPos(const json& probe, const std::string& name, const char* kind, const std::string& pin) {
  const json* c = Component(probe, name);
  if (!c || !(*c)[kind].contains(pin)) return {};
  const std::string id = std::to_string((*c)[kind][pin].get<int>());
  const json& pins = probe["node_editor"]["pins"];
  return pins.contains(id) ? pins[id] : json();
}

// The component's keyframes of one variable as the editor holds them: [[frame, x, y, z]].
json Keys(const json& probe, const std::string& name, const std::string& variable) {
  const json* c = Component(probe, name);
  if (!c || !c->contains("keyframes") || !(*c)["keyframes"].contains(variable)) return json::array();
  return (*c)["keyframes"][variable];
}

bool Near(const json& pair, int x, int y) {
  return pair.is_array() && std::abs(pair[0].get<float>() - static_cast<float>(x)) <= 1.0f &&
         std::abs(pair[1].get<float>() - static_cast<float>(y)) <= 1.0f;
}

// What a person does, one gesture at a time, each seen by the editor's frames.
class Person {
 public:
  explicit Person(EditorSession& editor) : editor_(editor) {}

  // Frames counted from the editor's latest frame, not from the last probe this person
  // read: input sent since then must be polled by frames that begin after it, or a key
  // or button held "over two frames" may be let go before the editor saw it.
  bool Wait(int frames, const std::function<bool(const json&)>& ready) {
    const json now = editor_.WaitProbe(0, 0, nullptr);
    const json& base = now.is_object() ? now : probe_;
    probe_ = editor_.WaitProbe(base.is_object() ? base["frame"].get<int>() : 0, frames, ready);
    return probe_.is_object();
  }
  bool Move(int x, int y) {
    if (editor_.MoveTo(x, y) && Wait(1, [&](const json& p) { return Near(p["mouse"], x, y); })) return true;
    ADD_FAILURE() << "the pointer did not reach " << x << ", " << y;
    return false;
  }
  // Held over a frame as a person's click is: a press and release inside one frame can
  // go unseen when the X server and the editor are slow.
  bool Click(int x, int y) {
    return Move(x, y) && editor_.Press() && Wait(2, nullptr) && editor_.Release() && Wait(2, nullptr);
  }
  // A key held until the editor sees it: the toolkit misses a key pressed and let go
  // between two of its frames.
  bool Tap(const std::string& keys) {
    if (!Wait(0, nullptr)) return false;
    probe_ = editor_.Tap(keys, probe_["frame"]);
    return probe_.is_object();
  }
  bool CtrlClick(int x, int y) {
    if (!Move(x, y) || !editor_.Hold("ctrl", probe_["frame"]).is_object() || !Wait(2, nullptr)) return false;
    const bool clicked = editor_.Press() && Wait(2, nullptr) && editor_.Release() && Wait(2, nullptr);
    return editor_.KeyUp("ctrl") && Wait(2, nullptr) && clicked;
  }
  bool Drag(int x0, int y0, int x1, int y1) {
    if (!Move(x0, y0) || !editor_.Press() || !Wait(2, nullptr)) return false;
    for (int step = 1; step <= 4; ++step) {
      if (!Move(x0 + (x1 - x0) * step / 4, y0 + (y1 - y0) * step / 4)) return false;
    }
    return editor_.Release() && Wait(2, nullptr);
  }
  // The wheel over the window until the item lies inside it, away from its title bar.
  // Rows out of sight are stepped over (not drawn at all): then the wheel turns one way
  // until the window stops scrolling, then the other.
  bool Reveal(const std::string& window, const std::string& path) {
    int direction = 5;
    std::string before;
    for (int turn = 0; turn < 80; ++turn) {
      const json& box = probe_["windows"][window];
      const float top = box[1].get<float>() + 24.0f, bottom = box[1].get<float>() + box[3].get<float>() - 10.0f;
      const json* rect = FindItem(probe_, path);
      if (rect && (*rect)[1].get<float>() >= top && (*rect)[3].get<float>() <= bottom) return true;
      if (rect) direction = (*rect)[1].get<float>() < top ? 4 : 5;
      const std::string now = Layout(window);
      if (!rect && now == before) direction = direction == 5 ? 4 : 5;
      before = now;
      // Near the window's left edge: a text editor inside the window would take the wheel.
      const int x = static_cast<int>(box[0].get<float>()) + 12;
      const int y = static_cast<int>(box[1].get<float>() + box[3].get<float>() / 2);
      if (!Move(x, y) || !editor_.Click(direction) || !Wait(2, nullptr)) return false;
    }
    ADD_FAILURE() << path << " never came into sight";
    return false;
  }
  // The window's items and where they are, to see whether the wheel still scrolls it.
  std::string Layout(const std::string& window) const {
    std::string text;
    for (const json& item : probe_["items"]) {
      if (item.value("path", "").rfind(window + "/", 0) == 0) text += item.dump();
    }
    return text;
  }
  bool ClickItem(const std::string& window, const std::string& path) {
    if (!Reveal(window, path)) return false;
    const json& r = *FindItem(probe_, path);
    return Click(static_cast<int>((r[0].get<float>() + r[2].get<float>()) / 2),
                 static_cast<int>((r[1].get<float>() + r[3].get<float>()) / 2));
  }
  // Ctrl+click into one of the fields an item spreads over its width (a vector's x, y,
  // z), select what it holds, type the value and press Return.
  bool TypeInto(const std::string& path, int field, int fields, const std::string& text) {
    if (!Reveal("Node Configuration Editor", path)) return false;
    const json& r = *FindItem(probe_, path);
    const float width = (r[2].get<float>() - r[0].get<float>()) / static_cast<float>(fields);
    const int x = static_cast<int>(r[0].get<float>() + width * (static_cast<float>(field) + 0.5f));
    const int y = static_cast<int>((r[1].get<float>() + r[3].get<float>()) / 2);
    if (!CtrlClick(x, y) || !Wait(1, [](const json& p) { return p.value("text_input", false); })) return false;
    if (!Tap("ctrl+a") || !editor_.Type(text) || !Wait(2, nullptr)) return false;
    return Tap("Return") && Wait(1, [](const json& p) { return !p.value("text_input", true); });
  }
  // A choice's drop-down opened and one of its entries clicked.
  bool Choose(const std::string& path, const std::string& entry) {
    if (!ClickItem("Node Configuration Editor", path)) return false;
    const std::string end = "/" + entry;
    auto find = [&](const json& p) -> const json* {
      for (const json& item : p["items"]) {
        const std::string text = item.value("path", "");
        if (text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0 &&
            text.rfind(path, 0) != 0)
          return &item["rect"];
      }
      return nullptr;
    };
    // The drop-down's first frame lays it out unseen; it takes its place in the next ones.
    if (!Wait(1, [&](const json& p) { return find(p) != nullptr; }) || !Wait(3, nullptr) || !find(probe_))
      return false;
    const json r = *find(probe_);
    return Click(static_cast<int>(r[0].get<float>()) + 10, static_cast<int>((r[1].get<float>() + r[3].get<float>()) / 2)) &&
           Wait(1, [&](const json& p) { return find(p) == nullptr; });
  }
  // The "K" button on the row of the variable's field.
  bool Keyframe(const std::string& path) {
    if (!Reveal("Node Configuration Editor", path)) return false;
    const float row = ((*FindItem(probe_, path))[1].get<float>() + (*FindItem(probe_, path))[3].get<float>()) / 2;
    for (const json& item : probe_["items"]) {
      const json& r = item["rect"];
      if (item.value("path", "") == kInspector + "K" && r[1].get<float>() < row && r[3].get<float>() > row) {
        return Click(static_cast<int>((r[0].get<float>() + r[2].get<float>()) / 2), static_cast<int>(row));
      }
    }
    ADD_FAILURE() << "no keyframe button beside " << path;
    return false;
  }
  bool SelectNode(const std::string& name) {
    const json rect = NodeRect(probe_, name);
    if (!rect.is_array()) return false;
    const int id = (*Component(probe_, name))["node"].get<int>();
    return Click(static_cast<int>(rect[0].get<float>()) + 14, static_cast<int>(rect[1].get<float>()) + 8) &&
           Wait(1, [&](const json& p) { return p["node_editor"]["selected"] == json::array({id}); });
  }
  // Space held over frames; true once the timer holds or runs as asked.
  bool SetPaused(bool paused) {
    if (!Move(700, 600) || !editor_.KeyDown("space") || !Wait(2, nullptr)) return false;
    const bool done = Wait(1, [&](const json& p) { return p["state"]["paused"] == paused; });
    return editor_.KeyUp("space") && Wait(2, nullptr) && done;
  }
  // A click on the timeline's ruler, dx pixels right of where its frames begin.
  bool ClickRuler(int dx) {
    const json* rect = FindItem(probe_, "Sequencer/##timeline");
    if (!rect) return false;
    return Click(static_cast<int>((*rect)[0].get<float>()) + 300 + dx, static_cast<int>((*rect)[1].get<float>()) + 6);
  }
  // The next frame the editor draws, written to the scratch folder's `name`.
  bool Capture(const std::string& name) {
    const fs::path request = editor_.scratch() / "frame_request.txt";
    std::ofstream(editor_.scratch() / "frame_request.tmp", std::ios::trunc) << name << "\n";
    fs::rename(editor_.scratch() / "frame_request.tmp", request);
    return Wait(1, [&](const json&) { return !fs::exists(request); }) && fs::exists(editor_.scratch() / name);
  }
  // With SOLVANE_EDITOR_KEEP set (scripts/editor_smoke.sh FOLDER), the step's probe and
  // the next frame the editor draws are kept in the scratch folder's "steps" for a person
  // to look at: NN_<step>.json and NN_<step>.png (other characters than letters and
  // digits become "_").
  bool Step(const std::string& name) {
    const char* keep = std::getenv("SOLVANE_EDITOR_KEEP");
    if (!keep || !*keep) return true;
    char number[16];
    std::snprintf(number, sizeof(number), "%02d_", ++steps_);
    std::string file = name;
    for (char& c : file) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const std::string stem = "steps/" + std::string(number) + file;
    fs::create_directories(editor_.scratch() / "steps");
    std::ofstream(editor_.scratch() / (stem + ".json"), std::ios::trunc) << probe_.dump(1) << "\n";
    return Capture(stem + ".png");
  }
  int TimelineFrame() const { return probe_["state"]["timeline_frame"].get<int>(); }

  EditorSession& editor_;
  json probe_;
  int steps_ = 0;
};

// The five nodes, from the toolbox to their places on the canvas (their title bar's
// top-left corner, clear of where new nodes appear).
struct Placed {
  const char* button;  // the toolbox's label, which names the component too
  int x, y;
};
const Placed kNodes[] = {{"Renderer: Primitive", 360, 80},
                         {"Sceneplayer", 700, 80},
                         {"Camera", 360, 300},
                         {"Light", 520, 300},
                         {"Image Output Buffer", 880, 80}};

// The links: producer and output pin, consumer and input pin.
struct Link {
  const char *from, *output, *to, *input;
};
const Link kLinks[] = {{"Camera", "cmr", "Sceneplayer", "cmr"},
                       {"Light", "light", "Sceneplayer", "fx"},
                       {"Renderer: Primitive", "entity", "Sceneplayer", "child"},
                       {"Camera", "entity", "Sceneplayer", "child"},
                       {"Light", "entity", "Sceneplayer", "child"},
                       {"Sceneplayer", "img", "Image Output Buffer", "img"}};

bool Linked(const json& probe, const Link& link) {
  const json* from = Component(probe, link.from);
  const json* to = Component(probe, link.to);
  if (!from || !to) return false;
  const json& output = (*from)["outputs"][link.output];
  for (const json& id : (*to)["links"][link.input]) {
    if (id == output) return true;
  }
  return false;
}

struct Built {
  json nodes;  // name -> rectangle as drawn at the end
  int first_key = -1, second_key = -1;
};

// The scene built through the windows, up to its playing; saving is the caller's.
void BuildScene(Person& person, Built& built) {
  ASSERT_TRUE(person.Wait(6, [](const json& p) { return FindItem(p, "Graph Node Toolbox/##window") != nullptr; }));
  for (const Placed& node : kNodes) {
    SCOPED_TRACE(node.button);
    ASSERT_TRUE(person.ClickItem("Graph Node Toolbox", std::string("Graph Node Toolbox/GraphNodeToolbox/") + node.button));
    ASSERT_TRUE(person.Wait(1, [&](const json& p) { return NodeRect(p, node.button).is_array(); }));
    const json rect = NodeRect(person.probe_, node.button);
    ASSERT_TRUE(person.Drag(static_cast<int>(rect[0].get<float>()) + 14, static_cast<int>(rect[1].get<float>()) + 8,
                            node.x + 14, node.y + 8));
    ASSERT_TRUE(person.Wait(1, [&](const json& p) { return Near(NodeRect(p, node.button), node.x, node.y); }))
        << "the new node follows the pointer";
    ASSERT_TRUE(person.Step(std::string("created ") + node.button));
  }
  for (const Link& link : kLinks) {
    SCOPED_TRACE(std::string(link.from) + " -> " + link.to + " " + link.input);
    const json a = PinPos(person.probe_, link.from, "outputs", link.output);
    const json b = PinPos(person.probe_, link.to, "inputs", link.input);
    ASSERT_TRUE(a.is_array() && b.is_array());
    ASSERT_TRUE(person.Drag(static_cast<int>(a[0].get<float>()), static_cast<int>(a[1].get<float>()),
                            static_cast<int>(b[0].get<float>()), static_cast<int>(b[1].get<float>())));
    ASSERT_TRUE(person.Wait(1, [&](const json& p) { return Linked(p, link); }));
  }
  ASSERT_TRUE(person.Step("linked"));

  // The torus and its colour.
  ASSERT_TRUE(person.SelectNode("Renderer: Primitive"));
  ASSERT_TRUE(person.Choose(kInspector + "type", "Torus"));
  // The colour's fields: R typed, then Tab to G and B.
  {
    ASSERT_TRUE(person.Reveal("Node Configuration Editor", kInspector + "diffuse"));
    const json r = *FindItem(person.probe_, kInspector + "diffuse");
    ASSERT_TRUE(person.CtrlClick(static_cast<int>(r[0].get<float>()) + 12,
                                 static_cast<int>((r[1].get<float>() + r[3].get<float>()) / 2)));
    ASSERT_TRUE(person.Wait(1, [](const json& p) { return p.value("text_input", false); }));
    for (const char* value : {"0.9", "0.2", "0.1"}) {
      ASSERT_TRUE(person.Tap("ctrl+a"));
      ASSERT_TRUE(person.editor_.Type(value));
      ASSERT_TRUE(person.Tap(std::string(value) == "0.1" ? "Return" : "Tab"));
    }
  }

  ASSERT_TRUE(person.Step("torus coloured"));

  // The camera backs away along z to see the whole torus; a point light above it, in
  // front of the torus.
  ASSERT_TRUE(person.SelectNode("Camera"));
  ASSERT_TRUE(person.TypeInto(kInspector + "##Position", 2, 3, "-60"));
  ASSERT_TRUE(person.SelectNode("Light"));
  ASSERT_TRUE(person.Choose(kInspector + "type", "Point (No Shadows)"));
  ASSERT_TRUE(person.TypeInto(kInspector + "##position", 1, 3, "20"));
  ASSERT_TRUE(person.TypeInto(kInspector + "##position", 2, 3, "-40"));
  ASSERT_TRUE(person.TypeInto(kInspector + "##intensity", 0, 1, "5"));
  // The scene player looks through the linked camera (its second; the first is its
  // own) and its own view controller stops holding the view.
  ASSERT_TRUE(person.SelectNode("Sceneplayer"));
  ASSERT_TRUE(person.TypeInto(kInspector + "##camera_idx", 0, 1, "1"));
  ASSERT_TRUE(person.Reveal("Node Configuration Editor", kInspector + "controller"));
  if (!FindItem(person.probe_, kInspector + "detached")) {
    ASSERT_TRUE(person.ClickItem("Node Configuration Editor", kInspector + "controller"));
  }
  ASSERT_TRUE(person.ClickItem("Node Configuration Editor", kInspector + "detached"));
  ASSERT_TRUE(person.Step("camera and light"));

  // Two rotation keyframes, the timeline stopped: one near its start, one about a second
  // later turned by 90 degrees about x. The ruler (the timeline's top row, right of its
  // 300-pixel legend) sets the frame where it is clicked.
  ASSERT_TRUE(person.SetPaused(true));
  ASSERT_TRUE(person.SelectNode("Renderer: Primitive"));
  ASSERT_TRUE(person.ClickRuler(3));
  ASSERT_TRUE(person.Wait(1, [](const json& p) { return p["state"]["timeline_frame"].get<int>() < 30; }));
  built.first_key = person.TimelineFrame();
  ASSERT_TRUE(person.Keyframe(kInspector + "##rotation"));
  ASSERT_TRUE(person.Wait(1, [&](const json& p) {
    return Keys(p, "Renderer: Primitive", "rotation") == json::parse("[[" + std::to_string(built.first_key) + ", 0, 0, 0]]");
  })) << "a keyframe at frame " << built.first_key;
  ASSERT_TRUE(person.ClickRuler(33));
  ASSERT_TRUE(person.Wait(1, [&](const json& p) { return p["state"]["timeline_frame"].get<int>() > built.first_key + 50; }));
  built.second_key = person.TimelineFrame();
  ASSERT_LT(built.second_key, 180) << "within the two seconds the player records";
  ASSERT_TRUE(person.Keyframe(kInspector + "##rotation"));
  ASSERT_TRUE(person.Wait(1, [&](const json& p) { return Keys(p, "Renderer: Primitive", "rotation").size() == 2; }))
      << "a second keyframe at frame " << built.second_key;
  ASSERT_TRUE(person.TypeInto(kInspector + "##rotation", 0, 3, "90"));
  const json keys = json::parse("[[" + std::to_string(built.first_key) + ", 0, 0, 0], [" +
                                std::to_string(built.second_key) + ", 90, 0, 0]]");
  ASSERT_TRUE(person.Wait(1, [&](const json& p) { return Keys(p, "Renderer: Primitive", "rotation") == keys; }))
      << "typed into the second keyframe";
  ASSERT_TRUE(person.Step("keyframes"));

  // Played from the first keyframe with Space: the torus turns in the Renderer window.
  // The timeline drives the variables in the editor once "Export Variables" is ticked.
  // A person clicks a box that did not tick once more (a click now and then goes
  // unseen under a loaded X server).
  for (int attempt = 0; attempt < 2 && person.probe_["state"]["export_variables"] != true; ++attempt) {
    ASSERT_TRUE(person.ClickItem("Sequencer", "Sequencer/Export Variables"));
    ASSERT_TRUE(person.Wait(4, nullptr));
  }
  ASSERT_EQ(person.probe_["state"]["export_variables"], true);
  ASSERT_TRUE(person.Step("export variables"));
  ASSERT_TRUE(person.ClickRuler(3));
  ASSERT_TRUE(person.Wait(2, [](const json& p) { return p["state"]["timeline_frame"].get<int>() < 30; }));
  ASSERT_TRUE(person.Capture("play_start.png"));
  const json viewport = person.probe_["renderer_viewport"];
  ASSERT_GT(viewport[2].get<float>(), 0.0f) << "the Renderer window shows the image";
  ASSERT_TRUE(person.SetPaused(false));
  ASSERT_TRUE(person.Wait(1, [&](const json& p) { return p["state"]["timeline_frame"].get<int>() > built.second_key; }));
  ASSERT_TRUE(person.Capture("play_turned.png"));
  ASSERT_TRUE(person.Step("played"));
  {
    testsupport::RgbaImage start, turned;
    std::string error;
    ASSERT_TRUE(testsupport::read_png_rgba(person.editor_.scratch() / "play_start.png", start, error)) << error;
    ASSERT_TRUE(testsupport::read_png_rgba(person.editor_.scratch() / "play_turned.png", turned, error)) << error;
    ASSERT_EQ(start.width, turned.width);
    size_t changed = 0, inside = 0;
    const int x0 = static_cast<int>(viewport[0].get<float>()), y0 = static_cast<int>(viewport[1].get<float>());
    const int x1 = std::min<int>(x0 + static_cast<int>(viewport[2].get<float>()), static_cast<int>(start.width));
    const int y1 = std::min<int>(y0 + static_cast<int>(viewport[3].get<float>()), static_cast<int>(start.height));
    for (int y = std::max(y0, 0); y < y1; ++y) {
      for (int x = std::max(x0, 0); x < x1; ++x) {
        const size_t i = (static_cast<size_t>(y) * start.width + static_cast<size_t>(x)) * 4;
        ++inside;
        if (std::abs(start.pixels[i] - turned.pixels[i]) + std::abs(start.pixels[i + 1] - turned.pixels[i + 1]) +
                std::abs(start.pixels[i + 2] - turned.pixels[i + 2]) > 24)
          ++changed;
      }
    }
    EXPECT_GT(changed, inside / 50) << "the torus turns in the Renderer window while the timeline plays";
  }
  for (const Placed& node : kNodes) built.nodes[node.button] = NodeRect(person.probe_, node.button);
}

const json* SavedComponent(const json& graph, const std::string& name) {
  for (const json& component : graph["components"]) {
    if (component.value("name", "") == name) return &component;
  }
  return nullptr;
}

// A variable of a component's stored branch or of a branch below it, by name.
const json* SavedVariable(const json& branch, const std::string& name) {
  if (!branch.is_object()) return nullptr;
  if (branch.contains("variables")) {
    for (const json& variable : branch["variables"]) {
      if (variable.value("name", "") == name) return &variable;
    }
  }
  if (branch.contains("children")) {
    for (const json& child : branch["children"]) {
      if (const json* found = SavedVariable(child, name)) return found;
    }
  }
  return nullptr;
}

// The keyframe tracks of sequencer.json: [frame, v0] pairs per track.
std::vector<std::vector<std::pair<int, float>>> Tracks(const json& timeline) {
  std::vector<std::vector<std::pair<int, float>>> tracks;
  std::function<void(const json&)> walk = [&](const json& node) {
    if (node.is_object() && node.contains("keyframes") && node["keyframes"].is_array()) {
      std::vector<std::pair<int, float>> track;
      for (const json& key : node["keyframes"]) track.emplace_back(key["frame"].get<int>(), key["v0"].get<float>());
      tracks.push_back(track);
      return;
    }
    if (node.is_structured()) {
      for (const json& child : node) walk(child);
    }
  };
  walk(timeline);
  return tracks;
}

// The saved files hold what was built: five components, the scene player's three
// children, the values set in the inspector and the two keyframes.
void CheckSavedProject(const fs::path& project, const Built& built) {
  const json graph = json::parse(testsupport::read_file(project / "graph.json"), nullptr, false);
  ASSERT_TRUE(graph.is_object());
  ASSERT_EQ(graph["components"].size(), 5u) << graph.dump(1);
  for (const Placed& node : kNodes) EXPECT_NE(SavedComponent(graph, node.button), nullptr) << node.button;
  const json* player = SavedComponent(graph, "Sceneplayer");
  ASSERT_NE(player, nullptr);
  size_t child_links = 0;
  for (const json& input : (*player)["inputs"]) {
    if (input["name"] == "child") child_links = input.value("outputs", json::array()).size();
  }
  EXPECT_EQ(child_links, 3u) << player->dump(1);
  // The values set in the inspector.
  const struct {
    const char *component, *variable, *value;
  } values[] = {{"Renderer: Primitive", "type", R"({"v": 0})"},
                {"Renderer: Primitive", "diffuse", R"({"r": 0.9, "g": 0.2, "b": 0.1})"},
                {"Camera", "Position", R"({"x": 0, "y": 0, "z": -60})"},
                {"Light", "type", R"({"v": 0})"},
                {"Light", "position", R"({"x": 0, "y": 20, "z": -40})"},
                {"Light", "intensity", R"({"v": 5})"},
                {"Sceneplayer", "camera_idx", R"({"v": 1})"},
                {"Sceneplayer", "detached", R"({"v": 0})"}};
  for (const auto& row : values) {
    const json* component = SavedComponent(graph, row.component);
    ASSERT_NE(component, nullptr) << row.component;
    const json* stored = SavedVariable((*component)["variables"], row.variable);
    ASSERT_NE(stored, nullptr) << row.component << " " << row.variable;
    const json wanted = json::parse(row.value);
    for (const auto& [key, expected] : wanted.items()) {
      EXPECT_NEAR(stored->at("value").value(key, NAN), expected.get<double>(), 1e-4)
          << row.component << " " << row.variable << " " << key << ": " << stored->dump();
    }
  }
  const json timeline = json::parse(testsupport::read_file(project / "sequencer.json"), nullptr, false);
  ASSERT_TRUE(timeline.is_object());
  const auto tracks = Tracks(timeline);
  ASSERT_EQ(tracks.size(), 1u) << timeline.dump(1);
  ASSERT_EQ(tracks[0].size(), 2u) << timeline.dump(1);
  EXPECT_EQ(tracks[0][0], std::make_pair(built.first_key, 0.0f));
  EXPECT_EQ(tracks[0][1], std::make_pair(built.second_key, 90.0f));
}

// Pixels that differ from the image's corner colour, and their brightest and darkest
// luminance.
struct Drawn {
  size_t pixels = 0;
  int brightest = 0, darkest = 255;
};
Drawn Object(const testsupport::RgbaImage& image) {
  Drawn drawn;
  const uint8_t* corner = image.pixels.data();
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    const uint8_t* p = &image.pixels[i];
    if (std::abs(p[0] - corner[0]) + std::abs(p[1] - corner[1]) + std::abs(p[2] - corner[2]) < 24) continue;
    ++drawn.pixels;
    const int luminance = (p[0] * 3 + p[1] * 6 + p[2]) / 10;
    drawn.brightest = std::max(drawn.brightest, luminance);
    drawn.darkest = std::min(drawn.darkest, luminance);
  }
  return drawn;
}

// The player on the saved project, recorded for two seconds: the torus is drawn lit
// (shaded, not flat) and turns between the first and last frame; the log has no
// complaint about the project's files.
void CheckPlayer(const fs::path& project) {
  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 120;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  // Kept with the editor's steps (scripts/editor_smoke.sh FOLDER): the first and last
  // recorded frames and the player's log.
  if (const char* keep = std::getenv("SOLVANE_EDITOR_KEEP"); keep && *keep) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path target = fs::path(keep) / (std::string(info->test_suite_name()) + "." + info->name()) / "player";
    std::error_code ec;
    fs::create_directories(target, ec);
    for (const fs::path& file : {run.frame_path(0), run.frame_path(120), run.dir / "app_log.txt"})
      fs::copy_file(file, target / file.filename(), fs::copy_options::overwrite_existing, ec);
  }
  ASSERT_EQ(run.exit_code, 0) << run.output;
  testsupport::RgbaImage first, last;
  std::string error;
  ASSERT_TRUE(run.frame(0, first, error)) << error;
  ASSERT_TRUE(run.frame(120, last, error)) << error;
  const size_t total = first.pixels.size() / 4;
  for (const testsupport::RgbaImage* image : {&first, &last}) {
    const Drawn drawn = Object(*image);
    EXPECT_GT(drawn.pixels, total / 50) << "the torus is drawn";
    EXPECT_GT(drawn.brightest - drawn.darkest, 40) << "and shaded by the light";
  }
  size_t moved = 0;
  for (size_t i = 0; i < first.pixels.size(); i += 4) {
    if (std::abs(first.pixels[i] - last.pixels[i]) + std::abs(first.pixels[i + 1] - last.pixels[i + 1]) +
            std::abs(first.pixels[i + 2] - last.pixels[i + 2]) > 24)
      ++moved;
  }
  EXPECT_GT(moved, total / 50) << "the torus turns";
  std::ifstream log(run.dir / "app_log.txt");
  ASSERT_TRUE(log.good()) << run.dir;
  for (std::string line; std::getline(log, line);) {
    if (line.find("projects/scene") == std::string::npos) continue;
    for (const char* complaint : {"Fail", "fail", "Malformed", "rror", "not saving", "Not saving"}) {
      EXPECT_EQ(line.find(complaint), std::string::npos) << line;
    }
  }
}

TEST(SceneFromNothingWindow, BuiltSavedWithTheEditorsButtonsThenPlayed) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = NewProject(dir / "input");
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  Built built;
  fs::path saved;
  {
    EditorSession editor(server, dir / "run", project, kLayout);
    Person person(editor);
    BuildScene(person, built);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(person.ClickItem("Simple node editor", "Simple node editor/SaveGraphLayout"));
    ASSERT_TRUE(person.ClickItem("Sequencer", "Sequencer/Save"));
    ASSERT_TRUE(person.Wait(1, [&](const json&) {
      return fs::exists(editor.project_dir() / "sequencer.json") &&
             testsupport::read_file(editor.project_dir() / "graph.json").find("Sceneplayer") != std::string::npos;
    }));
    CheckSavedProject(editor.project_dir(), built);
    ASSERT_EQ(editor.Close(), 0) << editor.Errors();
    saved = editor.project_dir();
  }
  CheckSavedProject(saved, built);
  CheckPlayer(saved);
}

TEST(SceneFromNothingWindow, ClosedBeforeSavingKeepsTheWorkForTheNextRun) {
  const fs::path dir = testsupport::fresh_dir();
  const fs::path project = NewProject(dir / "input");
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  Built built;
  fs::path saved;
  {
    EditorSession editor(server, dir / "run", project, kLayout);
    Person person(editor);
    BuildScene(person, built);
    if (HasFatalFailure()) return;
    ASSERT_EQ(editor.Close(), 0) << editor.Errors();
    saved = editor.project_dir();
  }
  CheckSavedProject(saved, built);

  // A second run on what the first left: the same nodes in the same places, the same
  // links; its own exit keeps the keyframes.
  const fs::path again = dir / "again";
  fs::create_directories(again);
  fs::copy(saved, again / "scene", fs::copy_options::recursive);
  fs::copy(saved.parent_path() / "global", again / "global", fs::copy_options::recursive);
  EditorSession editor(server, dir / "run2", again / "scene", kLayout);
  Person person(editor);
  ASSERT_TRUE(person.Wait(6, [](const json& p) {
    for (const Placed& node : kNodes) {
      if (!NodeRect(p, node.button).is_array()) return false;
    }
    return true;
  }));
  for (const Placed& node : kNodes) EXPECT_EQ(NodeRect(person.probe_, node.button), built.nodes[node.button]) << node.button;
  for (const Link& link : kLinks) EXPECT_TRUE(Linked(person.probe_, link)) << link.from << " -> " << link.to;
  ASSERT_EQ(editor.Close(), 0) << editor.Errors();
  CheckSavedProject(editor.project_dir(), built);
}

}  // namespace
