// The node canvas used as a person uses it, in the headless harness: a small graph of
// plain ids (three nodes with an output and an input each, one link), clicked, dragged,
// wheeled and typed into; the composed drawing checked vertex by vertex.
#include "editor/canvas/node_canvas.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/ui_items.h"
#include "editor/ui_texture.h"
#include "support/scratch_test.h"
#include "support/ui_harness.h"

namespace {

using testsupport::kModCtrl;
using testsupport::kModShift;
using testsupport::UiHarness;

const ImVec2 kHostPos(100, 50);
const ImVec2 kHostSize(1200, 800);

struct PinSpec {
  int id;
  NodeCanvasPinKind kind;
};

struct NodeSpec {
  int id;
  std::vector<PinSpec> pins;
  std::function<void()> extra;  // widgets after the pins
  bool submitted = true;
};

struct LinkSpec {
  int64_t id;
  int start;
  int end;
  bool submitted = true;
};

// What the caller reads after the canvas frame.
struct Results {
  int hovered_node = -1;
  int hovered_pin = -1;
  int64_t hovered_link = -1;
  int started = -1;
  bool dropped = false;
  int created_start = -1;
  int created_end = -1;
  int64_t detached = -1;
  bool drag_finishing = false;
  std::vector<int> selected;
};

ImVec2 Mid(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }

class NodeCanvasTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ui_ = std::make_unique<UiHarness>();
    NodeCanvas::Initialize();
    NodeCanvas::SetLinkDetachModifier(&ImGui::GetIO().KeyCtrl);
    ctx_ = NodeCanvas::GetCurrentContext();
    // Node 1's output and node 2's input are their first rows: link 100 runs level.
    nodes_ = {{1, {{11, NodeCanvasPinKind::Output}, {10, NodeCanvasPinKind::Input}}, nullptr},
              {2, {{20, NodeCanvasPinKind::Input}, {21, NodeCanvasPinKind::Output}}, nullptr},
              {3, {{30, NodeCanvasPinKind::Input}, {31, NodeCanvasPinKind::Output}}, nullptr}};
    links_ = {{100, 11, 20}};
    NodeCanvas::SetNodePos(1, 50, 50);
    NodeCanvas::SetNodePos(2, 400, 50);
    NodeCanvas::SetNodePos(3, 400, 350);
    ui_->SetUi([this] { DrawHost(); });
    ui_->Frames(3);
  }
  void TearDown() override {
    NodeCanvas::Shutdown();
    ui_.reset();
    ScratchTest::TearDown();
  }

  void DrawHost() {
    ImGui::SetNextWindowPos(kHostPos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(kHostSize, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Host", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    if (before_canvas_) before_canvas_();
    NodeCanvas::BeginCanvas();
    for (const NodeSpec& node : nodes_) {
      if (!node.submitted) continue;
      if (node.id == pushed_around_node_) NodeCanvas::PushColor(NodeCanvasColor_NodeBackground, pushed_color_);
      NodeCanvas::BeginNode(node.id);
      if (node.id == pushed_around_node_) NodeCanvas::PopColor(1);
      NodeCanvas::BeginTitleBar();
      ImGui::Text("Node %d", node.id);
      NodeCanvas::EndTitleBar();
      for (const PinSpec& pin : node.pins) {
        NodeCanvas::BeginPin(pin.id, pin.kind);
        ImGui::Text(pin.kind == NodeCanvasPinKind::Input ? "input %d" : "output %d", pin.id);
        NodeCanvas::EndPin();
      }
      if (node.extra) node.extra();
      NodeCanvas::EndNode();
    }
    for (const LinkSpec& link : links_) {
      if (link.submitted) NodeCanvas::AddLink(link.id, link.start, link.end);
    }
    if (minimap_) NodeCanvas::MiniMap();
    results_ = Results{};
    results_.drag_finishing = NodeCanvas::IsNodeDragFinishing();
    NodeCanvas::EndCanvas();
    NodeCanvas::ApplyWheelZoom();
    NodeCanvas::IsNodeHovered(&results_.hovered_node);
    NodeCanvas::IsPinHovered(&results_.hovered_pin);
    NodeCanvas::IsLinkHovered(&results_.hovered_link);
    NodeCanvas::IsLinkStarted(&results_.started);
    results_.dropped = NodeCanvas::IsLinkDropped();
    NodeCanvas::IsLinkCreated(&results_.created_start, &results_.created_end);
    NodeCanvas::IsLinkDetached(&results_.detached);
    results_.selected.resize(NodeCanvas::NumSelectedNodes());
    NodeCanvas::GetSelectedNodes(results_.selected.data());
    if (after_canvas_) after_canvas_();
    ImGui::End();
  }

  ImVec2 Pin(int id) const {
    ImVec2 p(-1, -1);
    EXPECT_TRUE(NodeCanvas::GetPinScreenPos(id, &p)) << "pin " << id;
    return p;
  }
  // A point on the title text of a node (the node, not a pin or a widget).
  ImVec2 Title(int id) const {
    ImVec2 min, max;
    EXPECT_TRUE(NodeCanvas::GetNodeScreenRect(id, &min, &max)) << "node " << id;
    const float zoom = ctx_->zoom;
    return ImVec2(min.x + 12.0f * zoom, min.y + 12.0f * zoom);
  }
  std::vector<int> Selected() const {
    std::vector<int> ids(NodeCanvas::NumSelectedNodes());
    NodeCanvas::GetSelectedNodes(ids.data());
    return ids;
  }
  std::vector<int64_t> SelectedLinks() const {
    std::vector<int64_t> ids(NodeCanvas::NumSelectedLinks());
    NodeCanvas::GetSelectedLinks(ids.data());
    return ids;
  }
  // A point on link 100's curve (pins level, so the curve is the straight line).
  ImVec2 OnLink(float t) const {
    const ImVec2 a = Pin(11), b = Pin(20);
    return ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
  }
  void Drag(ImVec2 from, ImVec2 to, int button = 0) {
    ui_->MoveTo(from);
    ui_->Press(button);
    ui_->MoveTo(Mid(from, to));
    ui_->MoveTo(to);
    ui_->Release(button);
  }

  std::unique_ptr<UiHarness> ui_;
  NodeCanvasContext* ctx_ = nullptr;
  std::vector<NodeSpec> nodes_;
  std::vector<LinkSpec> links_;
  bool minimap_ = false;
  int pushed_around_node_ = 0;
  ImU32 pushed_color_ = 0;
  std::function<void()> before_canvas_;
  std::function<void()> after_canvas_;
  Results results_;
};

TEST_F(NodeCanvasTest, NodeDragMovesEverySelectedNodeByTheMouseDeltaOverTheZoomAndShiftKeepsTheSelection) {
  ctx_->zoom = 2.0f;
  ui_->Frame();
  // A click on node 1 selects it alone and drags it: (40, 20) on screen is (20, 10) at zoom 2.
  Drag(Title(1), ImVec2(Title(1).x + 40, Title(1).y + 20));
  EXPECT_TRUE(results_.drag_finishing) << "the release frame ends the drag";
  EXPECT_EQ(Selected(), std::vector<int>{1});
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).x, 70.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).y, 60.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(2).x, 400.0f) << "an unselected node stays";
  // Shift adds node 2; dragging either moves both.
  ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
  ui_->Click(Title(2));
  ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
  Drag(Title(2), ImVec2(Title(2).x - 30, Title(2).y + 60));
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).x, 55.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).y, 90.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(2).x, 385.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(2).y, 80.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(3).y, 350.0f);
  // Without Shift a click on an unselected node replaces the selection.
  ui_->Click(Title(3));
  EXPECT_EQ(Selected(), std::vector<int>{3});
  // Drawn where its origin says: body = (origin + panning) x zoom + canvas origin.
  ImVec2 min, max;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(1, &min, &max));
  EXPECT_FLOAT_EQ(min.x, 55.0f * 2.0f + kHostPos.x);
  EXPECT_FLOAT_EQ(min.y, 90.0f * 2.0f + kHostPos.y);
}

TEST_F(NodeCanvasTest, LinkClickSelectsItAloneAndCtrlClickDetachesItAndDragsFromTheFartherPin) {
  ui_->Click(Title(1));
  ui_->Click(OnLink(0.5f));
  EXPECT_TRUE(Selected().empty()) << "a link click clears the node selection";
  EXPECT_EQ(SelectedLinks(), std::vector<int64_t>{100});
  EXPECT_EQ(results_.detached, -1);

  struct Row {
    const char* what;
    float t;         // where on the link the Ctrl+click lands
    int release_on;  // pin id, or 0 for empty canvas
    int start, end;  // expected created link, or -1
  };
  const Row rows[] = {
      {"near the input end: drag from the output", 0.8f, 30, 11, 30},
      {"near the output end: drag from the input", 0.2f, 31, 20, 31},
      {"released over empty canvas", 0.8f, 0, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ui_->KeyDown(GLFW_KEY_LEFT_CONTROL, kModCtrl);
    ui_->MoveTo(OnLink(row.t));
    ui_->Press();
    EXPECT_EQ(results_.detached, 100) << "reported in the frame of the press";
    ui_->MoveTo(row.release_on ? Pin(row.release_on) : ImVec2(700, 700));
    ui_->Release();
    EXPECT_EQ(results_.detached, -1);
    EXPECT_EQ(results_.created_start, row.start);
    EXPECT_EQ(results_.created_end, row.end);
    EXPECT_EQ(results_.dropped, row.start < 0);
    ui_->KeyUp(GLFW_KEY_LEFT_CONTROL);
  }
  // Without a detach modifier Ctrl+click only selects.
  NodeCanvas::SetLinkDetachModifier(nullptr);
  ui_->KeyDown(GLFW_KEY_LEFT_CONTROL, kModCtrl);
  ui_->MoveTo(OnLink(0.5f));
  ui_->Press();
  EXPECT_EQ(results_.detached, -1);
  ui_->Release();
  ui_->KeyUp(GLFW_KEY_LEFT_CONTROL);
  EXPECT_EQ(SelectedLinks(), std::vector<int64_t>{100});
}

TEST_F(NodeCanvasTest, LinkDragEndsCreatedOnlyOnAFreePinOfTheOtherKindOnAnotherNode) {
  struct Row {
    const char* what;
    int from;
    int release_on;  // 0: empty canvas
    bool created;
  };
  const Row rows[] = {
      {"empty canvas", 11, 0, false},
      {"a pin of the same node", 11, 10, false},
      {"a pin of the same kind", 11, 21, false},
      {"a pin already joined to the start", 11, 20, false},
      {"a free input of another node", 11, 30, true},
      {"from an input to an output", 30, 11, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ui_->MoveTo(Pin(row.from));
    ui_->Press();
    EXPECT_EQ(results_.started, row.from);
    ui_->MoveTo(ImVec2(700, 700));
    ui_->MoveTo(row.release_on ? Pin(row.release_on) : ImVec2(700, 720));
    ui_->Release();
    EXPECT_EQ(results_.dropped, !row.created);
    EXPECT_EQ(results_.created_start, row.created ? row.from : -1) << "the start is where the drag began";
    EXPECT_EQ(results_.created_end, row.created ? row.release_on : -1);
    EXPECT_EQ(ctx_->interaction.type, CanvasInteraction::None);
  }
}

// Node 2 drawn over node 1 (it is submitted later): what lies under the pointer is the
// top node's header, its pin over node 1's body, or node 1's pin hidden under node 2 -
// each click takes the top one.
TEST_F(NodeCanvasTest, OverlappingNodesTheOneDrawnOnTopTakesTheClick) {
  links_.clear();  // links are drawn over the nodes: none here to take a click
  NodeCanvas::SetNodePos(2, 90, 60);
  ui_->Frame();
  ImVec2 min1, max1, min2, max2;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(1, &min1, &max1));
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(2, &min2, &max2));
  auto inside = [](ImVec2 p, ImVec2 min, ImVec2 max) {
    return p.x > min.x && p.y > min.y && p.x < max.x && p.y < max.y;
  };
  const ImVec2 title2 = Title(2);
  const ImVec2 pin20 = Pin(20), pin11 = Pin(11);
  ASSERT_TRUE(inside(title2, min1, max1) && inside(title2, min2, max2)) << "node 2's title lies over node 1";
  ASSERT_TRUE(inside(pin20, min1, max1)) << "node 2's input pin lies over node 1's body";
  ASSERT_TRUE(inside(pin11, min2, max2)) << "node 1's output pin lies under node 2";

  // A click on the header: node 2 is hovered and selected, node 1 is not. (The canvas
  // takes the pointer from the frame after it came in from outside.)
  ui_->MoveTo(title2);
  ui_->Frame();
  EXPECT_EQ(results_.hovered_node, 2);
  ui_->Press();
  ui_->Release();
  EXPECT_EQ(Selected(), std::vector<int>{2});
  // A drag by the header moves node 2 only.
  Drag(title2, ImVec2(title2.x + 30, title2.y + 20));
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(2).x, 120.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(2).y, 80.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).x, 50.0f) << "the hidden node stays";
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).y, 50.0f);
  NodeCanvas::SetNodePos(2, 90, 60);
  ui_->Frame();

  // Node 2's pin over node 1's body starts a link; node 1's pin under node 2 does not.
  ui_->MoveTo(Pin(20));
  ui_->Press();
  EXPECT_EQ(results_.started, 20);
  EXPECT_EQ(results_.hovered_pin, 20);
  ui_->MoveTo(ImVec2(700, 700));
  ui_->Release();
  ui_->MoveTo(Pin(11));
  EXPECT_EQ(results_.hovered_pin, -1) << "hidden under node 2";
  EXPECT_EQ(results_.hovered_node, 2);
  ui_->Press();
  EXPECT_EQ(results_.started, -1);
  ui_->Release();
  EXPECT_EQ(Selected(), std::vector<int>{2});
}

// Link 100 crosses node 3's title: links are drawn over the nodes, yet the node under
// the pointer takes the press, so a drag by the title moves the node; off the node the
// link still takes a click.
TEST_F(NodeCanvasTest, ANodeTakesThePressBeforeALinkCrossingItsTitle) {
  // At zoom 1 without panning a canvas point is its screen point less the canvas origin.
  const float link_y = Pin(11).y - kHostPos.y;
  NodeCanvas::SetNodePos(3, 200, link_y - 12.0f);
  ui_->Frame();
  const ImVec2 title = Title(3);
  ASSERT_FLOAT_EQ(title.y, OnLink(0.5f).y) << "the level link runs through the title";
  ASSERT_GT(title.x, Pin(11).x);
  ASSERT_LT(title.x, Pin(20).x);

  ui_->MoveTo(title);
  ui_->Frame();
  EXPECT_EQ(results_.hovered_node, 3);
  EXPECT_EQ(results_.hovered_link, -1) << "the node takes the pointer";
  Drag(title, ImVec2(title.x + 40, title.y + 30));
  EXPECT_EQ(Selected(), std::vector<int>{3});
  EXPECT_TRUE(SelectedLinks().empty());
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(3).x, 240.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(3).y, link_y + 18.0f);

  // The same point now lies above the moved node: there the link is hovered and clicked.
  ui_->MoveTo(title);
  ui_->Frame();
  EXPECT_EQ(results_.hovered_node, -1);
  EXPECT_EQ(results_.hovered_link, 100);
  ui_->Click(title);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(SelectedLinks(), std::vector<int64_t>{100});
}

TEST_F(NodeCanvasTest, MiddleDragPansAndBoxSelectionReportsWhileHeld) {
  // Middle drag on empty canvas: the panning and every node follow the mouse.
  ImVec2 before_min;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(3, &before_min, nullptr));
  Drag(ImVec2(900, 700), ImVec2(930, 680), 2);
  EXPECT_FLOAT_EQ(ctx_->panning.x, 30.0f);
  EXPECT_FLOAT_EQ(ctx_->panning.y, -20.0f);
  ImVec2 after_min;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(3, &after_min, nullptr));
  EXPECT_FLOAT_EQ(after_min.x - before_min.x, 30.0f);
  EXPECT_FLOAT_EQ(after_min.y - before_min.y, -20.0f);

  // A box over nodes 1 and 2 (not 3), with node 3 selected first.
  struct Row {
    int mods;
    std::vector<int> while_held;
    std::vector<int> after;
  };
  const Row rows[] = {{0, {1, 2}, {1, 2}}, {kModShift, {3, 1, 2}, {3, 1, 2}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mods);
    ui_->Click(Title(3));
    ASSERT_EQ(Selected(), std::vector<int>{3});
    ImVec2 max2;
    ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(2, nullptr, &max2));
    ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, row.mods);
    ui_->MoveTo(ImVec2(kHostPos.x + 40, kHostPos.y + 10));
    ui_->Press();
    ui_->MoveTo(ImVec2(max2.x + 20, max2.y + 20));
    EXPECT_EQ(Selected(), row.while_held) << "reported while the button is held";
    EXPECT_EQ(SelectedLinks(), std::vector<int64_t>{100}) << "the link inside the box";
    ui_->Release();
    EXPECT_EQ(Selected(), row.after);
    ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  }
}

TEST_F(NodeCanvasTest, MiniMapPressPansOneUpdateMiddleDragPansByScaleClickJumpsWheelScales) {
  minimap_ = true;
  ui_->Frame();
  // Canvas 1200 x 800: the minimap's side is 180, 18 from the top and right edges.
  const ImVec2 map_min(kHostPos.x + 1200 - 18 - 180, kHostPos.y + 18);
  const ImVec2 map_centre(map_min.x + 90, map_min.y + 90);
  const ImVec2 map_empty(map_min.x + 170, map_min.y + 170);

  // A left press that is not released: panning for one update, then nothing.
  ui_->MoveTo(map_empty);
  ui_->Press();
  EXPECT_EQ(ctx_->interaction.type, CanvasInteraction::None);
  ui_->MoveTo(ImVec2(map_empty.x - 40, map_empty.y - 40));
  EXPECT_EQ(ctx_->interaction.type, CanvasInteraction::None);
  EXPECT_FLOAT_EQ(ctx_->panning.x, 0.0f);
  EXPECT_TRUE(Selected().empty()) << "no box selection began";
  ui_->Release();

  // A middle drag pans by the mouse delta over the minimap scale.
  Drag(map_empty, ImVec2(map_empty.x - 10, map_empty.y - 5), 2);
  EXPECT_NEAR(ctx_->panning.x, -100.0f, 1e-3);
  EXPECT_NEAR(ctx_->panning.y, -50.0f, 1e-3);

  // A click on node 2 in the minimap centres node 2 in the canvas.
  ImVec2 min, max;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(2, &min, &max));
  const ImVec2 canvas_centre(kHostPos.x + 600, kHostPos.y + 400);
  const ImVec2 node_centre = Mid(min, max);
  const ImVec2 on_map(map_centre.x + (node_centre.x - canvas_centre.x) * 0.1f,
                      map_centre.y + (node_centre.y - canvas_centre.y) * 0.1f);
  ui_->Click(on_map);
  ui_->Frame();
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(2, &min, &max));
  EXPECT_NEAR(Mid(min, max).x, canvas_centre.x, 0.5) << "layout rounds to whole units";
  EXPECT_NEAR(Mid(min, max).y, canvas_centre.y, 0.5);

  // The wheel over the minimap scales it, by a tenth per notch, within 0.05..1 (the
  // canvas zoom moves with it; it is put back so the minimap stays where it is).
  struct Row {
    float wheel;
    float expected;
  };
  const Row rows[] = {{1.0f, 0.11f}, {-1.0f, 0.099f}, {100.0f, 1.0f}, {-100.0f, 0.05f}};
  for (const Row& row : rows) {
    ui_->MoveTo(map_empty);
    ui_->Wheel(row.wheel);
    EXPECT_NEAR(NodeCanvas::GetMiniMapScale(), row.expected, 1e-5) << row.wheel;
    ctx_->zoom = 1.0f;
    ctx_->panning = ImVec2(0, 0);
    ui_->Frame();
  }
}

TEST_F(NodeCanvasTest, WheelZoomStepsClampsResetsWithShiftAndKeepsThePointUnderTheMouse) {
  struct Row {
    float start;
    float wheel;
    int mods;
    float expected;
  };
  const Row rows[] = {{1.0f, 1.0f, 0, 1.1f},   {1.0f, -1.0f, 0, 0.9f},      {1.0f, 3.0f, 0, 1.3f},
                      {9.95f, 1.0f, 0, 10.0f}, {0.15f, -1.0f, 0, 0.1f},     {2.5f, -1.0f, kModShift, 1.0f},
                      {0.5f, 2.0f, kModShift, 1.0f}};
  const ImVec2 mouse(523, 347);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    ctx_->zoom = row.start;
    ctx_->panning = ImVec2(-20, 15);
    ui_->MoveTo(mouse);
    ImVec2 min;
    ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(1, &min, nullptr));
    // The canvas point under the mouse, measured from node 1's drawn corner.
    const ImVec2 under((mouse.x - min.x) / row.start, (mouse.y - min.y) / row.start);
    if (row.mods) ui_->KeyDown(GLFW_KEY_LEFT_SHIFT, row.mods);
    ui_->Wheel(row.wheel);
    if (row.mods) ui_->KeyUp(GLFW_KEY_LEFT_SHIFT);
    EXPECT_NEAR(ctx_->zoom, row.expected, 1e-5);
    ui_->Frame();
    ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(1, &min, nullptr));
    EXPECT_NEAR(min.x + under.x * ctx_->zoom, mouse.x, 0.01);
    EXPECT_NEAR(min.y + under.y * ctx_->zoom, mouse.y, 0.01);
  }
  // Off the canvas the wheel zooms nothing.
  ctx_->zoom = 1.0f;
  ui_->MoveTo(ImVec2(20, 20));
  ui_->Wheel(1.0f);
  EXPECT_FLOAT_EQ(ctx_->zoom, 1.0f);
}

TEST_F(NodeCanvasTest, ReturningNodeKeepsItsOriginAndSelectionAndHoverDistancesFollowTheStyle) {
  Drag(Title(3), ImVec2(Title(3).x + 25, Title(3).y - 35));
  const ImVec2 moved = NodeCanvas::GetNodePos(3);
  nodes_[2].submitted = false;
  ui_->Frames(3);
  EXPECT_FALSE(NodeCanvas::GetNodeScreenRect(3, nullptr, nullptr));
  EXPECT_EQ(Selected(), std::vector<int>{3}) << "an absent node stays selected";
  nodes_[2].submitted = true;
  ui_->Frame();
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(3).x, moved.x);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(3).y, moved.y);
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(3, nullptr, nullptr));

  // Pins within 10 units, links within 10 units, in canvas units (screen / zoom).
  struct Row {
    float zoom;
    float offset;  // screen pixels
    bool hovered;
  };
  const Row rows[] = {{1.0f, 9.5f, true}, {1.0f, 10.5f, false}, {2.0f, 19.0f, true}, {2.0f, 21.0f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "zoom " << row.zoom << " offset " << row.offset);
    ctx_->zoom = row.zoom;
    ui_->Frame();
    // Below the input pin 30 (nothing else there) and below the middle of level link 100.
    ui_->MoveTo(ImVec2(Pin(30).x - row.offset * 0.6f, Pin(30).y + row.offset * 0.8f));
    EXPECT_EQ(results_.hovered_pin, row.hovered ? 30 : -1);
    ui_->MoveTo(ImVec2(OnLink(0.5f).x, OnLink(0.5f).y + row.offset));
    EXPECT_EQ(results_.hovered_link, row.hovered ? 100 : -1);
  }
}

// The vertices the canvas adds for one link, against the same curve stroked with a
// given segment count.
TEST_F(NodeCanvasTest, LinksAreTessellatedByLengthWithAtLeastFiveSegments) {
  // A link from node 1's output to node 3's input; node 3 is moved to set the length.
  links_ = {{200, 11, 30}};
  struct Row {
    float dx, dy;  // node 3's input from node 1's output, roughly
  };
  const Row rows[] = {{20, 0}, {5, 3}, {600, 0}, {400, 300}};
  ImVec2 out_min, out_max;
  ui_->Frame();
  for (const Row& row : rows) {
    const ImVec2 out = Pin(11);
    const ImVec2 in = Pin(30);
    const ImVec2 origin = NodeCanvas::GetNodePos(3);
    NodeCanvas::SetNodePos(3, origin.x + (out.x + row.dx - in.x), origin.y + (out.y + row.dy - in.y));
    ui_->MoveTo(ImVec2(-1000, -1000));
    links_[0].submitted = false;
    ui_->Frame();
    ImGui::SetCurrentContext(NodeCanvas::NestedContext());
    const int without = ImGui::GetDrawData()->TotalVtxCount;
    ImGui::SetCurrentContext(ui_->Context());
    links_[0].submitted = true;
    ui_->Frame();
    ImGui::SetCurrentContext(NodeCanvas::NestedContext());
    const int with = ImGui::GetDrawData()->TotalVtxCount;
    ImGui::SetCurrentContext(ui_->Context());

    const ImVec2 a = Pin(11), b = Pin(30);
    const float length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    const int segments = std::max(5, static_cast<int>(length * 0.02f));
    ImDrawList reference(ImGui::GetDrawListSharedData());
    reference._ResetForNewFrame();
    reference.PushClipRectFullScreen();
    reference.AddBezierCubic(a, ImVec2(a.x + 0.25f * length, a.y), ImVec2(b.x - 0.25f * length, b.y), b,
                             IM_COL32_WHITE, 3.0f, segments);
    EXPECT_EQ(with - without, reference.VtxBuffer.Size) << "length " << length << ", " << segments << " segments";
    if (length < 250.0f) {
      EXPECT_EQ(segments, 5);
    }
  }
}

// 70,000 canvas vertices composed into a host window already holding 60,000.
TEST_F(NodeCanvasTest, CompositionCopiesEveryVertexScaledAndMovedWithIndicesUnchanged) {
  constexpr int kHostQuads = 15000;
  constexpr int kCanvasQuads = 17500;
  constexpr float kZoom = 1.5f;
  int host_vertices_before = 0;
  int host_indices_before = 0;
  int host_vertices_after = 0;
  before_canvas_ = [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int i = 0; i < kHostQuads; ++i) {
      const float x = kHostPos.x + static_cast<float>(i % 150) * 8.0f;
      const float y = kHostPos.y + static_cast<float>(i / 150) * 8.0f;
      list->AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + 3), IM_COL32(255, 0, 0, 255));
    }
    host_vertices_before = list->VtxBuffer.Size;
    host_indices_before = list->IdxBuffer.Size;
  };
  nodes_[0].extra = [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int i = 0; i < kCanvasQuads; ++i) {
      const float x = static_cast<float>(i % 175) * 4.0f;
      const float y = static_cast<float>(i / 175) * 4.0f;
      list->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), IM_COL32(0, 255, 0, 255));
    }
  };
  // The host draws on after the canvas: its quad must index its own vertices.
  after_canvas_ = [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    host_vertices_after = list->VtxBuffer.Size;
    list->AddRectFilled(ImVec2(10, 20), ImVec2(30, 40), IM_COL32(0, 0, 255, 255));
  };
  ctx_->zoom = kZoom;
  ui_->Frame();

  ImGui::SetCurrentContext(NodeCanvas::NestedContext());
  const ImDrawData* nested = ImGui::GetDrawData();
  ImGui::SetCurrentContext(ui_->Context());
  ASSERT_NE(nested, nullptr);
  ASSERT_GE(nested->TotalVtxCount, kCanvasQuads * 4);
  const ImDrawData* outer = ui_->DrawData();
  const ImDrawList* host = nullptr;
  for (int n = 0; n < outer->CmdListsCount; ++n) {
    if (outer->CmdLists[n]->VtxBuffer.Size > kHostQuads * 4) host = outer->CmdLists[n];
  }
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host_vertices_after, host_vertices_before + nested->TotalVtxCount);

  // Vertices, indices and commands, list by list.
  int vtx_base = host_vertices_before;
  int idx_base = host_indices_before;
  size_t host_cmd = 0;
  while (host_cmd < static_cast<size_t>(host->CmdBuffer.Size) &&
         host->CmdBuffer[static_cast<int>(host_cmd)].IdxOffset < static_cast<unsigned>(idx_base))
    ++host_cmd;
  bool past_16_bits = false;
  for (int n = 0; n < nested->CmdListsCount; ++n) {
    const ImDrawList* source = nested->CmdLists[n];
    for (int v = 0; v < source->VtxBuffer.Size; ++v) {
      const ImDrawVert& in = source->VtxBuffer[v];
      const ImDrawVert& out = host->VtxBuffer[vtx_base + v];
      ASSERT_FLOAT_EQ(out.pos.x, in.pos.x * kZoom + kHostPos.x) << "list " << n << " vertex " << v;
      ASSERT_FLOAT_EQ(out.pos.y, in.pos.y * kZoom + kHostPos.y) << "list " << n << " vertex " << v;
      ASSERT_EQ(out.col, in.col);
      ASSERT_FLOAT_EQ(out.uv.x, in.uv.x);
    }
    for (int i = 0; i < source->IdxBuffer.Size; ++i) ASSERT_EQ(host->IdxBuffer[idx_base + i], source->IdxBuffer[i]);
    for (const ImDrawCmd& cmd : source->CmdBuffer) {
      if (cmd.ElemCount == 0) continue;
      ASSERT_LT(host_cmd, static_cast<size_t>(host->CmdBuffer.Size));
      const ImDrawCmd& copy = host->CmdBuffer[static_cast<int>(host_cmd++)];
      EXPECT_EQ(copy.VtxOffset, cmd.VtxOffset + static_cast<unsigned>(vtx_base));
      EXPECT_EQ(copy.IdxOffset, cmd.IdxOffset + static_cast<unsigned>(idx_base));
      EXPECT_EQ(copy.ElemCount, cmd.ElemCount);
      EXPECT_EQ(copy.TextureId, cmd.TextureId);
      EXPECT_FLOAT_EQ(copy.ClipRect.x, cmd.ClipRect.x * kZoom + kHostPos.x);
      EXPECT_FLOAT_EQ(copy.ClipRect.y, cmd.ClipRect.y * kZoom + kHostPos.y);
      EXPECT_FLOAT_EQ(copy.ClipRect.z, cmd.ClipRect.z * kZoom + kHostPos.x);
      EXPECT_FLOAT_EQ(copy.ClipRect.w, cmd.ClipRect.w * kZoom + kHostPos.y);
      if (copy.VtxOffset > 65535) past_16_bits = true;
    }
    vtx_base += source->VtxBuffer.Size;
    idx_base += source->IdxBuffer.Size;
  }
  EXPECT_TRUE(past_16_bits);
  // The host's own quad after the canvas: six indices on its own four vertices.
  const ImDrawCmd& last = host->CmdBuffer.back();
  ASSERT_EQ(last.ElemCount, 6u);
  for (unsigned e = 0; e < 6; ++e) {
    const ImVec2 p = host->VtxBuffer[static_cast<int>(last.VtxOffset + host->IdxBuffer[last.IdxOffset + e])].pos;
    EXPECT_TRUE((p.x == 10 || p.x == 30) && (p.y == 20 || p.y == 40)) << p.x << ", " << p.y;
  }
}

TEST_F(NodeCanvasTest, WidgetsInsideANodeWorkAtZoomTwo) {
  std::string text;
  int clicks = 0;
  nodes_[0].extra = [&] {
    ImGui::PushItemWidth(120);
    UI::InputText("##name", &text);
    ImGui::PopItemWidth();
    if (UI::Button("Press")) ++clicks;
    ui_draw_texture(ImGui::GetWindowDrawList(), 42, ImGui::GetCursorScreenPos(),
                    ImVec2(ImGui::GetCursorScreenPos().x + 16, ImGui::GetCursorScreenPos().y + 16), ImVec2(0, 1),
                    ImVec2(1, 0));
    ImGui::Dummy(ImVec2(16, 16));
  };
  ctx_->zoom = 2.0f;
  ui_->Frame();
  const UiRecordedItem* field = ui_->Item("##name");
  ASSERT_NE(field, nullptr);
  EXPECT_NEAR(field->max.x - field->min.x, 240.0f, 0.01) << "recorded in screen units";
  ASSERT_TRUE(ui_->Click("##name"));
  ui_->Frame();
  EXPECT_TRUE(ui_->WantsTextInput()) << "the canvas's text request reaches the caller";
  ui_->Type("abc");
  ui_->Key(GLFW_KEY_BACKSPACE);
  ui_->Type("d");
  EXPECT_EQ(text, "abd");
  EXPECT_TRUE(Selected().empty()) << "a click on a field does not select its node";
  ASSERT_TRUE(ui_->Click("Press"));
  EXPECT_EQ(clicks, 1);
  const std::vector<ImTextureID> ids = ui_->TextureIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), ui_texture_standin_id(42)), ids.end());
}

// Link ids are opaque 64-bit values: two ids alike in their low 32 bits stay apart.
TEST_F(NodeCanvasTest, LinkIdsAbove32BitsDetachExactlyTheLinkTheyName) {
  const int64_t low = (int64_t{1} << 33) | 100;
  const int64_t high = (int64_t{2} << 33) | 100;
  links_ = {{low, 11, 20}, {high, 21, 30}};
  ui_->Frame();
  ui_->Click(OnLink(0.5f));
  EXPECT_EQ(SelectedLinks(), std::vector<int64_t>{low});
  ui_->KeyDown(GLFW_KEY_LEFT_CONTROL, kModCtrl);
  ui_->MoveTo(Mid(Pin(21), Pin(30)));
  ui_->Press();
  EXPECT_EQ(results_.detached, high);
  ui_->MoveTo(ImVec2(700, 700));
  ui_->Release();
  EXPECT_TRUE(results_.dropped);
  ui_->KeyUp(GLFW_KEY_LEFT_CONTROL);
  EXPECT_EQ(SelectedLinks(), std::vector<int64_t>{low}) << "the other link is untouched";
}

TEST_F(NodeCanvasTest, PushedColoursReachOnlyWhatIsBegunWhileInForceAndOverPoppingIsRefused) {
  const ImU32 red = IM_COL32(255, 0, 0, 255);
  const ImU32 grey = IM_COL32(50, 50, 50, 255);
  pushed_around_node_ = 2;
  pushed_color_ = red;
  ui_->Frame();
  const CanvasPool<CanvasNode>& nodes = ctx_->nodes;
  EXPECT_EQ(nodes.records[nodes.Find(1)].background, grey);
  EXPECT_EQ(nodes.records[nodes.Find(2)].background, red);
  EXPECT_EQ(nodes.records[nodes.Find(3)].background, grey);
  EXPECT_EQ(NodeCanvas::GetColor(NodeCanvasColor_NodeBackground), grey);

  NodeCanvas::PushColor(NodeCanvasColor_NodeBackground, red);
  NodeCanvas::PushColor(NodeCanvasColor_Link, red);
  NodeCanvas::PopColor(5);
  EXPECT_TRUE(logged("cannot pop 5 colours: 2 pushed"));
  EXPECT_EQ(NodeCanvas::GetColor(NodeCanvasColor_Link), red) << "nothing popped";
  NodeCanvas::PopColor(2);
  EXPECT_EQ(NodeCanvas::GetColor(NodeCanvasColor_Link), IM_COL32(61, 133, 224, 200));
  EXPECT_EQ(NodeCanvas::GetColor(NodeCanvasColor_NodeBackground), grey);
}

// Two canvases drawn in one frame (each its own context, each in its own window): a
// node of the second one is dragged with the mouse as if it were alone, and a field in
// the first keeps the keyboard across the frames.
using TwoCanvasTest = testsupport::ScratchTest;

TEST_F(TwoCanvasTest, TwoCanvasesInOneFrameKeepTheirInputApart) {
  UiHarness ui;
  NodeCanvas::Initialize();
  NodeCanvasContext* first = NodeCanvas::CreateContext();
  NodeCanvasContext* second = NodeCanvas::CreateContext();
  std::string text;
  auto canvas = [&](const char* window, NodeCanvasContext* context, ImVec2 at, bool field) {
    NodeCanvas::SetCurrentContext(context);
    ImGui::SetNextWindowPos(at, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(600, 400), ImGuiCond_Always);
    ImGui::Begin(window);
    NodeCanvas::BeginCanvas();
    NodeCanvas::BeginNode(1);
    NodeCanvas::BeginTitleBar();
    ImGui::TextUnformatted("Node");
    NodeCanvas::EndTitleBar();
    if (field) {
      ImGui::PushItemWidth(100);
      UI::InputText("Name", &text);
      ImGui::PopItemWidth();
    }
    NodeCanvas::EndNode();
    NodeCanvas::EndCanvas();
    ImGui::End();
  };
  ui.SetUi([&] {
    canvas("First", first, ImVec2(0, 0), true);
    canvas("Second", second, ImVec2(700, 0), false);
  });
  NodeCanvas::SetCurrentContext(second);
  NodeCanvas::SetNodePos(1, 50, 50);
  ui.Frames(2);
  ImVec2 min, max;
  ASSERT_TRUE(NodeCanvas::GetNodeScreenRect(1, &min, &max));
  const ImVec2 grab(min.x + 12, min.y + 12);
  ui.Drag(grab, ImVec2(grab.x + 80, grab.y + 40));
  ui.Frame();
  NodeCanvas::SetCurrentContext(second);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).x, 130.0f);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).y, 90.0f);
  NodeCanvas::SetCurrentContext(first);
  EXPECT_FLOAT_EQ(NodeCanvas::GetNodePos(1).x, 100.0f) << "the other canvas's node stays";

  ASSERT_TRUE(ui.Click("editor_canvas/Name"));
  ui.Type("ab");
  ui.Frame();
  EXPECT_EQ(text, "ab");
  EXPECT_TRUE(ui.WantsTextInput());

  NodeCanvas::DestroyContext(first);
  NodeCanvas::DestroyContext(second);
  NodeCanvas::Shutdown();
}

}  // namespace
