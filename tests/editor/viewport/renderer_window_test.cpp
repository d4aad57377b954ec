// The Renderer window in a headless user-interface context: where the image goes and
// which part of it shows, the picking position the scene player is given, camera drags
// through the installed mouse-button handler, the navigation maths on a real camera
// controller, Ctrl + click picking into the node editor's selection, and what the
// window does without an image. The window's frame input is applied after every frame,
// as the main loop does, except where a test shows that the window alone changes
// nothing in the engine.
#include "editor/viewport/renderer_window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "components/scene/sceneplayer.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/shell/ui.h"
#include "editor/ui_items.h"
#include "editor/ui_state.h"
#include "editor/ui_texture.h"
#include "engine/api/texture.h"
#include "engine/core/camera_controller.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/editor_links.h"
#include "support/core_fixture.h"
#include "support/hook_scope.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/app_state.h"
#include "system/vulkan/hooks.h"
#include "timeline/sequencer.h"

namespace renderer_window_test {

using testsupport::UiHarness;

// Tolerance for pixel values. It also covers expected sizes written with four decimals, such as
// 1777.7778 for 1000 x 1920 / 1080. Texture coordinates run over about 0 to 1, so the table below
// holds them to 1e-5 instead.
constexpr float kEps = 1e-3f;

// --- Layout and picking position, as pure functions --------------------------------------

TEST(RendererViewportLayout, RectangleAndTextureCoordinatesTable) {
  // Floats, because the Zoom Native rows divide by the size less one: as integers 1920 / 1919
  // would truncate to 1 and the expected coordinates would lose the part beyond the edge.
  const float w1920 = 1920.0f, h1080 = 1080.0f;
  // The expected rectangle is centred on the cursor plus half of content_max. In the first row the
  // height limits the image to 1000, so the width is 1000 x 1920 / 1080 = 1777.78, x is 10 + 900 -
  // 888.89 = 21.11 and y is 40 + 500 - 500 = 40.
  struct Row {
    const char* what;
    ImVec2 content_max;
    ImVec2 cursor;
    uint32_t w, h;
    bool zoom_2x, zoom_native;
    ViewportRect rect;
    // The v of uv_min is the larger one, so the texture is shown flipped vertically: {0, 1}
    // belongs to the top-left corner. A zoom shrinks the span around 0.5, and Zoom Native spans
    // drawn size / (size - 1), for example 1777.78 / 1919 = 0.926 or 0.463 to either side.
    ImVec2 uv_min, uv_max;
  } rows[] = {
      {"content 1000 high: narrowed to its height, centred", {1800, 1000}, {10, 40}, 1920, 1080, false, false,
       {10 + 900 - 1777.7778f / 2, 40 + 500 - 500, 1777.7778f, 1000}, {0, 1}, {1, 0}},
      {"content 1200 high: native size, never enlarged", {2400, 1200}, {0, 30}, 1920, 1080, false, false,
       {1200 - 960, 30 + 600 - 540, 1920, 1080}, {0, 1}, {1, 0}},
      {"Zoom 2x: the centre half", {2400, 1200}, {0, 30}, 1920, 1080, true, false,
       {1200 - 960, 30 + 600 - 540, 1920, 1080}, {0.25f, 0.75f}, {0.75f, 0.25f}},
      {"Zoom Native: one texel a pixel", {2400, 1200}, {0, 30}, 1920, 1080, false, true,
       {1200 - 960, 30 + 600 - 540, 1920, 1080},
       {0.5f - w1920 / (w1920 - 1) / 2, 0.5f + h1080 / (h1080 - 1) / 2},
       {0.5f + w1920 / (w1920 - 1) / 2, 0.5f - h1080 / (h1080 - 1) / 2}},
      {"Zoom Native, narrowed image", {1800, 1000}, {10, 40}, 1920, 1080, false, true,
       {10 + 900 - 1777.7778f / 2, 40, 1777.7778f, 1000},
       {0.5f - 1777.7778f / (w1920 - 1) / 2, 0.5f + 1000 / (h1080 - 1) / 2},
       {0.5f + 1777.7778f / (w1920 - 1) / 2, 0.5f - 1000 / (h1080 - 1) / 2}},
      {"both zooms: Zoom 2x wins", {2400, 1200}, {0, 30}, 1920, 1080, true, true,
       {1200 - 960, 30 + 600 - 540, 1920, 1080}, {0.25f, 0.75f}, {0.75f, 0.25f}},
      // Drawn 1 x 400 texels: the one-texel axis spans width / 1 / 2 each side.
      {"Zoom Native, an image one texel wide", {800, 1000}, {0, 0}, 1, 400, false, true,
       {400 - 0.5f, 500 - 200, 1, 400}, {0.5f - 0.5f, 0.5f + 400.0f / 399 / 2}, {0.5f + 0.5f, 0.5f - 400.0f / 399 / 2}},
      {"Zoom Native, an image one texel high", {800, 1000}, {0, 0}, 300, 1, false, true,
       {400 - 150, 500 - 0.5f, 300, 1}, {0.5f - 300.0f / 299 / 2, 0.5f + 0.5f}, {0.5f + 300.0f / 299 / 2, 0.5f - 0.5f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ViewportImageLayout got =
        renderer_viewport_layout(row.content_max, row.cursor, row.w, row.h, row.zoom_2x, row.zoom_native);
    EXPECT_NEAR(got.rect.x, row.rect.x, kEps);
    EXPECT_NEAR(got.rect.y, row.rect.y, kEps);
    EXPECT_NEAR(got.rect.width, row.rect.width, kEps);
    EXPECT_NEAR(got.rect.height, row.rect.height, kEps);
    for (const auto& [value, expected] : {std::pair{got.uv_min, row.uv_min}, std::pair{got.uv_max, row.uv_max}}) {
      // A one-texel axis has a size less one of zero, so a plain division would give infinity or
      // NaN here. The assertion stops at that with a clear message before the comparisons run.
      ASSERT_TRUE(std::isfinite(value.x) && std::isfinite(value.y));
      EXPECT_NEAR(value.x, expected.x, 1e-5f);
      EXPECT_NEAR(value.y, expected.y, 1e-5f);
    }
  }
}

// The position is the mouse's offset into the rectangle, scaled by target size over shown size,
// here 2 on both axes: the centre gives (580 - 100) x 2 = 960 and the last pixel 959.5 x 2 = 1919.
// Nothing is clamped, so a mouse outside the image gives values below zero or beyond the size.
TEST(RendererViewportLayout, PickingPositionTable) {
  // A 1920 x 1080 target shown at half size from (100, 50).
  const ViewportRect rect{100, 50, 960, 540};
  struct Row {
    const char* what;
    ImVec2 mouse;
    int32_t x, y;
  } rows[] = {
      {"top-left corner", {100, 50}, 0, 0},
      {"centre", {580, 320}, 960, 540},
      {"last pixel", {1059.5f, 589.5f}, 1919, 1079},
      {"left of and above the image: negative", {90, 40}, -20, -20},
      {"past the bottom-right: past the size", {1100, 600}, 2000, 1100},
  };
  for (const Row& row : rows) {
    // A start value that no row expects, so an output left unwritten fails the comparison instead
    // of passing by chance on a zero.
    int32_t x = 12345, y = 12345;
    renderer_picking_position(row.mouse, rect, 1920, 1080, &x, &y);
    EXPECT_EQ(x, row.x) << row.what;
    EXPECT_EQ(y, row.y) << row.what;
  }
}

// --- The window ---------------------------------------------------------------------------

// What the installed mouse-button handler was told, forwarded to the program's own.
struct HandlerCall {
  // In the calls these tests expect, event 4 is a press and 3 a release, and button 0 is the left
  // one and 2 the right one. The position is in whole pixels.
  int button, event, x, y;
  // Lets a whole vector of calls be compared at once, which checks their number and order as well
  // as their fields.
  bool operator==(const HandlerCall&) const = default;
};
// A global, because the hook is a plain function with no place for a pointer to the fixture. SetUp
// empties it, so a test counts its own calls.
std::vector<HandlerCall> g_handler_calls;
void recording_handler(int button, int event, int x, int y) {
  g_handler_calls.push_back({button, event, x, y});
  // Passing the call on keeps the program's own effect on the global Mouse, which the drag test
  // reads back through Mouse.press.
  mouse_button_callback(button, event, x, y);
}

const ImVec2 kWindowPos(0, 0);
// Leaves room around the small image for clicks beside it, while (1500, 1000) lies outside the
// window and serves as the mouse's resting place.
const ImVec2 kWindowSize(1200, 800);
// Small enough to be drawn at its native size in this window, so one screen pixel is one texel and
// an offset of (32, 18) from the image's corner is also the picking position (32, 18).
constexpr uint32_t kImageWidth = 320;
constexpr uint32_t kImageHeight = 180;

// Holds one project, one camera image and a harness that draws the window once a frame. A test
// adds the image and the player it needs, calls Settle, then sends input and reads record_,
// state_, the player or the globals. Images and players are left out of SetUp so that a test can
// check the window without them.
class RendererWindowTest : public CoreTest {
 protected:
  // The order matters: the old contexts and sequencer state go first, the project is made current
  // before anything is added to it, and the node editor is set up before the harness brings a
  // user-interface context. The canvas is initialised after the harness and shut down before it in
  // TearDown.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    project_ = ProjectContext::Create("viewport");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    uiSetup();  // the node editor; no user-interface context yet
    ASSERT_NE(ui_node_editor(), nullptr);
    ui_node_editor()->selected_ids.clear();
    // The view mode, the mouse state and the frame items are globals that the window's input
    // changes, so they are put back to their defaults here. Otherwise a drag or view mode from an
    // earlier test could decide the outcome of the next one.
    EditorUiState = UiState();
    MainViewMode = 0;
    Mouse = MouseState{};
    FrameItemList.clear();
    g_handler_calls.clear();
    hooks_.set(&VulkanHookTable::mouse_button, recording_handler);
    // A recognisable id: TextureDrawn looks for it among the textures of the drawn frame.
    texture_.id = 42;
    texture_.width = kImageWidth;
    texture_.height = kImageHeight;
    ui_ = std::make_unique<UiHarness>();
    NodeCanvas::Initialize();
    // The function captures the fixture and runs for every frame. A test that needs more in the
    // frame replaces it with its own SetUi call, and must then place the window itself if it
    // depends on the position.
    ui_->SetUi([this] {
      // Placed once it exists (its own first-use size and place come first).
      ImGui::SetWindowPos("Renderer", kWindowPos, ImGuiCond_Always);
      ImGui::SetWindowSize("Renderer", kWindowSize, ImGuiCond_Always);
      DrawWindow();
    });
  }
  void TearDown() override {
    NodeCanvas::Shutdown();
    ui_.reset();
    FrameItemList.clear();
    Mouse = MouseState{};
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // A finished camera image (an output buffer's) and, with it, a scene player whose
  // controller the project's navigation moves.
  void AddImage(bool with_texture = true) {
    init_camera_resource(&image_, "Output", nullptr);
    // With a null output image the resource is still there, which is enough for the toolbar, but
    // there is no picture to lay out. This separates "no camera image" from "camera image without
    // a texture".
    image_.output_image = with_texture ? &texture_ : nullptr;
    CurrentRegistry->Insert(image_.name, &image_);
  }
  sceneplayerfx* AddPlayer() {
    player_ = static_cast<sceneplayerfx*>(sceneplayerfx::Create("player"));
    // The player goes into the current project's tree, so the project made current in SetUp is the
    // one it serves. The pointer is kept for Value and for the picking fields that the tests read
    // and write.
    CurrentRoot->AddComponent(player_);
    return player_;
  }
  // Frames until the window's size settles, the mouse away from the image.
  void Settle() {
    // MoveTo runs a frame of its own, so three frames pass in all. Tests call this before they
    // read record_.image, which is taken from the latest frame.
    ui_->MoveTo(ImVec2(1500, 1000));
    ui_->Frames(2);
  }
  // Valid only after a frame that drew the image; without one the recorded rectangle has zero
  // width.
  ImVec2 ImageCentre() const {
    return ImVec2(record_.image.x + record_.image.width / 2,
                  record_.image.y + record_.image.height / 2);
  }
  bool TextureDrawn() const {
    for (ImTextureID id : ui_->TextureIds()) {
      int32_t texture = 0;
      if (ui_texture_from_standin_id(id, &texture) && texture == texture_.id) return true;
    }
    return false;
  }
  // Needs AddPlayer first, as player_ is null until then. The pointer leads into the live
  // controller, so a test can fetch it once, run frames, and read the new values through it.
  float* Value(CameraController::Variable variable) { return player_->controller->Value(variable); }
  // The window, and its frame input applied unless a test holds it back.
  void DrawWindow() {
    // record_ is overwritten in each frame. A test that needs an earlier frame's rectangle or
    // requests must copy them, as the tests below do with the image rectangle.
    record_ = ui_draw_renderer_window(&state_);
    if (apply_) viewport_input_apply(record_);
  }

  testsupport::HookScope<VulkanHookTable> hooks_{VulkanHooks()};
  ProjectContext* project_ = nullptr;
  std::unique_ptr<UiHarness> ui_;
  RendererWindowState state_;
  GFXAPI::Texture texture_;
  CameraImageResource image_;
  sceneplayerfx* player_ = nullptr;
  ViewportFrameInput record_;
  bool apply_ = true;
};

TEST_F(RendererWindowTest, WithoutACameraImageTheWindowIsEmptyAndWithoutATextureOnlyTheToolbarShows) {
  Settle();
  EXPECT_TRUE(ui_->Window("Renderer").found);
  EXPECT_EQ(ui_->Item("Renderer/BBox"), nullptr) << "no toolbar without camera images";

  // The player's own image is intermediate, the output has no texture yet: no image.
  AddPlayer();
  AddImage(/*with_texture=*/false);
  Settle();
  ASSERT_NE(ui_->Item("Renderer/BBox"), nullptr);
  for (const char* label : {"Renderer/Main", "Renderer/Transform World Space", "Renderer/Grid", "Renderer/Gizmos",
                            "Renderer/Zoom 2x", "Renderer/Zoom Native"}) {
    EXPECT_NE(ui_->Item(label), nullptr) << label;
  }
  EXPECT_EQ(ui_->Item("Renderer/##viewport"), nullptr);
  EXPECT_FALSE(TextureDrawn());
  EXPECT_EQ(record_.image.width, 0.0f);
  // The values are set to what the window would not hand over: -777 is no position a click here
  // could give, and the overlay flag is off although the Gizmos option starts on. Any write by the
  // window would therefore show.
  player_->pick_x = player_->pick_y = -777;
  player_->gizmo_overlay = false;
  ui_->Click(ImVec2(600, 400));
  // The second click is with the right button, so both kinds of camera drag are tried in the
  // middle of the window, where an image could have been.
  ui_->Click(ImVec2(600, 400), 1);
  EXPECT_EQ(player_->pick_x, -777) << "no picking position without an image";
  EXPECT_FALSE(player_->gizmo_overlay);
  EXPECT_TRUE(g_handler_calls.empty()) << "no mouse handling without an image";
  EXPECT_FALSE(state_.camera_drag_active);
}

TEST_F(RendererWindowTest, TheImageIsDrawnLiveAndThePlayerGetsThePickingPositionGizmoFlagAndCtrlD) {
  AddImage();
  AddPlayer();
  Settle();
  ASSERT_TRUE(TextureDrawn());
  ASSERT_NE(ui_->Item("Renderer/##viewport"), nullptr);
  // Native size (the content region is far taller than 180), centred across the window.
  EXPECT_NEAR(record_.image.width, kImageWidth, kEps);
  EXPECT_NEAR(record_.image.height, kImageHeight, kEps);
  // The layout centres on the cursor plus half the content maximum, which the window's padding can
  // shift a few pixels off the window's middle, hence the wide tolerance.
  EXPECT_NEAR(record_.image.x + kImageWidth / 2.0f, kWindowSize.x / 2, 10.0f);
  EXPECT_GT(record_.image.y, kWindowPos.y + 40) << "below the title bar and the toolbar";
  EXPECT_TRUE(player_->gizmo_overlay) << "Gizmos is on at first";

  // A copy, because the moves below each run a frame and overwrite record_.
  const ViewportRect rect = record_.image;
  struct Row {
    const char* what;
    ImVec2 offset;  // from the image's top-left corner
    int32_t x, y;
  } rows[] = {{"inside", {32, 18}, 32, 18}, {"left of and above it", {-16, -4}, -16, -4}, {"past it", {330, 200}, 330, 200}};
  for (const Row& row : rows) {
    ui_->MoveTo(ImVec2(rect.x + row.offset.x, rect.y + row.offset.y));
    EXPECT_EQ(player_->pick_x, row.x) << row.what;
    EXPECT_EQ(player_->pick_y, row.y) << row.what;
  }

  ASSERT_TRUE(ui_->Click("Renderer/Gizmos"));
  EXPECT_FALSE(state_.gizmos);
  EXPECT_FALSE(player_->gizmo_overlay);

  // Ctrl+D re-attaches the camera wherever the mouse is; D alone does not.
  ui_->MoveTo(ImVec2(1500, 1000));
  // Set by hand, as if the camera had been flown, so that the re-attachment has something to undo.
  Value(CameraController::kDetached)[0] = 1.0f;
  ui_->Key(GLFW_KEY_D);
  EXPECT_EQ(Value(CameraController::kDetached)[0], 1.0f);
  ui_->Key(GLFW_KEY_D, testsupport::kModCtrl);
  EXPECT_EQ(Value(CameraController::kDetached)[0], 0.0f);
}

TEST_F(RendererWindowTest, DragsGoThroughTheHandlerLeftWinsAndTheDragOutlivesTheImage) {
  AddImage();
  AddPlayer();
  Settle();
  const ImVec2 centre = ImageCentre();
  const ImVec2 outside(record_.image.x - 50, record_.image.y - 30);
  struct Row {
    const char* what;
    bool left, right;
    int button;  // the handler's code for the button that counts
    // The expected Mouse.press during the drag: 1 turns the camera and 2 rolls and lifts it, as
    // the navigation test below shows. With both buttons down the left one decides, so that row
    // expects button 0 and mode 1.
    int mode;
  } rows[] = {{"left", true, false, 0, 1}, {"right", false, true, 2, 2}, {"both in one frame", true, true, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_handler_calls.clear();
    ui_->MoveTo(centre);
    ImGuiIO& io = ImGui::GetIO();
    // Written straight into the input state, followed by a single frame, so that the third row's
    // two buttons go down in the same frame.
    io.MouseDown[0] = row.left;
    io.MouseDown[1] = row.right;
    ui_->Frame();
    // The handler takes integers, so the expected position is the centre with its fraction cut
    // off.
    const int cx = static_cast<int>(centre.x), cy = static_cast<int>(centre.y);
    ASSERT_EQ(g_handler_calls, (std::vector<HandlerCall>{{row.button, 4, cx, cy}}));
    EXPECT_EQ(Mouse.press, row.mode);
    EXPECT_TRUE(state_.camera_drag_active);

    // Held, the drag goes on outside the image: the last mouse position follows.
    ui_->MoveTo(outside);
    // The last mouse position is stored as a float but holds whole pixels, hence the conversion to
    // int and back.
    EXPECT_EQ(Mouse.x, static_cast<float>(static_cast<int>(outside.x)));
    EXPECT_EQ(Mouse.y, static_cast<float>(static_cast<int>(outside.y)));
    EXPECT_TRUE(state_.camera_drag_active);

    io.MouseDown[0] = io.MouseDown[1] = false;
    ui_->Frame();
    ASSERT_EQ(g_handler_calls.size(), 2u);
    // Although the mouse is now outside the image, the release carries the position of the press,
    // so cx and cy are expected again.
    EXPECT_EQ(g_handler_calls[1], (HandlerCall{row.button, 3, cx, cy})) << "released where it was clicked";
    EXPECT_EQ(Mouse.press, 0);
    EXPECT_FALSE(state_.camera_drag_active);
  }

  // A click outside the image starts nothing; without a handler the flag still changes.
  g_handler_calls.clear();
  ui_->Click(outside);
  EXPECT_TRUE(g_handler_calls.empty());
  // With the hook empty there is nothing to call, yet the window must still follow press and
  // release in its own flag; the recorded calls stay empty.
  hooks_.set(&VulkanHookTable::mouse_button, nullptr);
  ui_->MoveTo(centre);
  ui_->Press();
  EXPECT_TRUE(state_.camera_drag_active);
  ui_->Release();
  EXPECT_FALSE(state_.camera_drag_active);
  EXPECT_TRUE(g_handler_calls.empty());
}

// The rotations as the window describes them, computed independently in double.
using Vec = std::array<double, 3>;
// Rodrigues' formula: v cos a + (axis x v) sin a + axis (axis . v)(1 - cos a). The axis must have
// unit length. Turning (0, 0, 1) by 90 degrees about (0, 1, 0) gives (1, 0, 0), which fixes the
// sign that the expected yaw relies on.
Vec rotate(const Vec& v, const Vec& axis, double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  const double dot = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2];
  const Vec cross = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2], axis[0] * v[1] - axis[1] * v[0]};
  Vec out;
  for (int i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + axis[i] * dot * (1 - c);
  return out;
}
Vec normalised(const Vec& v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector comes back unchanged instead of being divided by zero.
  return l > 0 ? Vec{v[0] / l, v[1] / l, v[2] / l} : v;
}
// The order of the arguments sets the sign. Up (0, 1, 0) crossed with forward (0, 0, 1) gives (1,
// 0, 0), the right axis that the pitch turns about; swapped, the pitch would be reversed.
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

TEST_F(RendererWindowTest, MouseNavigationTurnsRollsAndLiftsTheSelectedProjectsCamera) {
  AddPlayer();
  // The player's controller must be the one the project navigates, or the poses set and read
  // through Value below would belong to a camera that the input never touches.
  ASSERT_EQ(project_->camera_controller, player_->controller.get());
  struct Row {
    const char* what;
    int mode;
    Vec d, u;
    float lx, ly;
    int x, y;
  } rows[] = {
      {"turn, straight ahead", 1, {0, 0, 1}, {0, 1, 0}, 100, 100, 90, 130},
      {"turn, a tilted camera", 1, normalised({0.3, -0.2, 0.9}), normalised({0.1, 1, 0.2}), 400, 300, 437, 251},
      {"roll and lift", 2, normalised({0.3, -0.2, 0.9}), {0, 1, 0}, 200, 200, 170, 160},
      {"no drag", 0, {0, 0, 1}, {0, 1, 0}, 10, 20, 50, 70},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    float* d = Value(CameraController::kDirection);
    float* u = Value(CameraController::kUp);
    float* position = Value(CameraController::kPosition);
    for (int i = 0; i < 3; ++i) {
      d[i] = static_cast<float>(row.d[i]);
      u[i] = static_cast<float>(row.u[i]);
      position[i] = 0.0f;
    }
    Value(CameraController::kDetached)[0] = 0.0f;
    // The drag mode and the previous mouse position. The navigation works from the difference
    // between that position and the row's new one.
    Mouse = MouseState{row.mode, row.lx, row.ly};

    // The input is filled here without the window, so just the navigation and its application are
    // under test. The navigated project has to be set before the call.
    ViewportFrameInput input;
    input.navigated = renderer_window_inputs().navigated;
    ASSERT_EQ(input.navigated, project_);
    ui_renderer_mouse_navigation(row.x, row.y, input);
    EXPECT_EQ(input.move_count, row.mode == 0 ? 0 : 1);
    viewport_input_apply(input);

    // A tenth of a degree for each pixel, measured from the new position back to the old one. In
    // the first row that is (100 - 90) x 0.1 = 1 degree of yaw and (100 - 130) x 0.1 = -3 degrees
    // of pitch.
    const double yaw = (row.lx - row.x) * 0.1, pitch = (row.ly - row.y) * 0.1;
    Vec ed = row.d, eu = row.u, moved = {0, 0, 0};
    if (row.mode == 1) {
      // The pitch comes first, about the right axis of the starting pose, and the yaw then turns
      // about the already pitched up vector. Rotations do not commute, so the other order would
      // give a different direction. Up needs no yaw, being its axis.
      const Vec r = normalised(cross(row.u, row.d));
      ed = normalised(rotate(ed, r, pitch));
      eu = normalised(rotate(eu, r, pitch));
      ed = normalised(rotate(ed, eu, yaw));
    } else if (row.mode == 2) {
      // Rolling turns up about the viewing direction and leaves the direction alone. The vertical
      // motion becomes a distance instead of an angle: (200 - 160) x 0.1 lifts the camera by 4
      // units.
      eu = normalised(rotate(eu, row.d, yaw));
      moved[1] = pitch;  // camera space up; the controller's pose is still the identity
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(d[i], ed[i], 1e-5) << "direction " << i;
      EXPECT_NEAR(u[i], eu[i], 1e-5) << "up " << i;
      EXPECT_NEAR(position[i], moved[i], 1e-5) << "position " << i;
    }
    EXPECT_EQ(Value(CameraController::kDetached)[0], row.mode == 0 ? 0.0f : 1.0f);
    // Holds for the row without a drag as well: the position is kept current, so a drag that
    // starts later does not jump by the distance moved before it.
    EXPECT_EQ(Mouse.x, static_cast<float>(row.x));
    EXPECT_EQ(Mouse.y, static_cast<float>(row.y));
  }

  // Without a controller nothing is navigated and only the last mouse position moves.
  project_->camera_controller = nullptr;
  // The mode says that a drag is under way, so it is the absent controller alone that prevents a
  // move.
  Mouse = MouseState{1, 0, 0};
  ViewportFrameInput input;
  input.navigated = renderer_window_inputs().navigated;
  EXPECT_EQ(input.navigated, nullptr);
  ui_renderer_mouse_navigation(30, 40, input);
  EXPECT_EQ(input.move_count, 0);
  EXPECT_EQ(Mouse.x, 30.0f);
  EXPECT_EQ(Mouse.y, 40.0f);
  // Still the straight-ahead direction that the last row of the table set.
  EXPECT_EQ(Value(CameraController::kDirection)[2], 1.0f);
}

TEST_F(RendererWindowTest, ArrowKeysFlyTheCameraShiftFiveTimesCtrlOrATakenKeyboardNot) {
  AddPlayer();
  bool field = false;
  std::string text;
  // Replaces the fixture's function so that a text field can appear beside the window. No output
  // image is added in this test, so the keys have to work without one.
  ui_->SetUi([&] {
    DrawWindow();
    if (field) {
      ImGui::SetNextWindowPos(ImVec2(1300, 40), ImGuiCond_Always);
      ImGui::Begin("Field");
      UI::InputText("Name", &text);
      ImGui::End();
    }
  });
  Settle();
  struct Row {
    const char* what;
    int key;
    int mods;
    bool field;
    // The step of one frame in units: 1, or 5 with Shift. Forward is +z and right is +x in the
    // controller's starting pose.
    Vec moved;
  } rows[] = {
      {"Up", GLFW_KEY_UP, 0, false, {0, 0, 1}},
      {"Shift+Up", GLFW_KEY_UP, testsupport::kModShift, false, {0, 0, 5}},
      {"Down", GLFW_KEY_DOWN, 0, false, {0, 0, -1}},
      {"Left", GLFW_KEY_LEFT, 0, false, {-1, 0, 0}},
      {"Shift+Right", GLFW_KEY_RIGHT, testsupport::kModShift, false, {5, 0, 0}},
      {"Ctrl+Up", GLFW_KEY_UP, testsupport::kModCtrl, false, {0, 0, 0}},
      {"Up while a text field has the keyboard", GLFW_KEY_UP, 0, true, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    field = row.field;
    // Runs a frame with the new setting, so that the field has been drawn and recorded before it
    // is looked up and clicked.
    ui_->Frame();
    if (row.field) {
      ASSERT_TRUE(ui_->Click("Field/Name"));
      ASSERT_TRUE(ui_->WantsKeyboard());
    }
    float* position = Value(CameraController::kPosition);
    for (int i = 0; i < 3; ++i) position[i] = 0.0f;
    Value(CameraController::kDetached)[0] = 0.0f;
    ui_->Key(row.key, row.mods);  // down for exactly one frame
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(position[i], row.moved[i], 1e-5) << i;
    const bool moved = row.moved != Vec{0, 0, 0};
    EXPECT_EQ(Value(CameraController::kDetached)[0], moved ? 1.0f : 0.0f);
    // Escape ends the editing and gives the keyboard back, so a row added after this one would not
    // start with it taken.
    if (row.field) ui_->Key(GLFW_KEY_ESCAPE);
  }
}

TEST_F(RendererWindowTest, CtrlReleaseSelectsThePickedComponentsNodeOrChangesNothing) {
  AddImage();
  AddPlayer();
  auto* target = new TestComponent("target");
  CurrentRoot->AddComponent(target);
  // A second project that is never made current for the window; its frame item shows that a pick
  // clears the items of its own project and no others.
  ProjectContext* other = ProjectContext::Create("other");
  Settle();
  const ImVec2 centre = ImageCentre();
  auto push_items = [&] {
    FrameItemList.clear();
    frameitemPush(target, -1, nullptr, matIdentity(), matIdentity(), nullptr, 0);
    // Items belong to the project that is current when they are pushed, so this scope is what
    // gives the second one to the other project.
    ScopedCurrentProject scope(other);
    frameitemPush(nullptr, -1, nullptr, matIdentity(), matIdentity(), nullptr, 0);
  };
  auto canvas_selection = [] {
    // The canvas fills a plain array, so the vector is sized from its count first. With nothing
    // selected the call is skipped, since an empty vector need not have storage to point at.
    std::vector<int> ids(static_cast<size_t>(NodeCanvas::NumSelectedNodes()));
    if (!ids.empty()) NodeCanvas::GetSelectedNodes(ids.data());
    return ids;
  };
  UI::NodeEditor& editor = *ui_node_editor();
  // An id put into both the canvas and the editor's own set, so the test can tell an untouched
  // selection from one that was cleared or replaced in just one of them.
  const int earlier = 99999;
  NodeCanvas::SelectNode(earlier);
  editor.selected_ids = {earlier};
  auto ctrl_click = [&] {
    // Ctrl is held through press and release, because the pick happens on the release while Ctrl
    // also keeps the press from starting a drag. The frame afterwards runs with the key up again.
    ImGui::GetIO().KeyCtrl = true;
    ui_->Click(centre);
    ImGui::GetIO().KeyCtrl = false;
    ui_->Frame();
  };

  // Nothing under the cursor: no change at all.
  push_items();
  player_->picked_component = nullptr;
  ctrl_click();
  EXPECT_EQ(canvas_selection(), std::vector<int>{earlier});
  EXPECT_EQ(editor.selected_ids, (std::unordered_set<int32_t>{earlier}));
  EXPECT_EQ(FrameItemList.size(), 2u);
  EXPECT_TRUE(g_handler_calls.empty()) << "a Ctrl click starts no drag";

  // The picked component's node becomes the selection; the project's items go.
  player_->picked_component = target;
  ctrl_click();
  EXPECT_EQ(canvas_selection(), std::vector<int>{target->instance_id});
  EXPECT_EQ(editor.selected_ids, (std::unordered_set<int32_t>{target->instance_id}));
  ASSERT_EQ(FrameItemList.size(), 1u);
  EXPECT_EQ(FrameItemList[0].project, other);

  // A release with Ctrl held ends a drag without telling the handler.
  ui_->MoveTo(centre);
  ui_->Press();
  ASSERT_TRUE(state_.camera_drag_active);
  ImGui::GetIO().KeyCtrl = true;
  ui_->Release();
  ImGui::GetIO().KeyCtrl = false;
  EXPECT_FALSE(state_.camera_drag_active);
  // The one call is the press made without Ctrl. A count of 1 also confirms that neither of the
  // Ctrl clicks above reached the handler.
  ASSERT_EQ(g_handler_calls.size(), 1u);
  EXPECT_EQ(g_handler_calls[0].event, 4);
}

// The window alone changes nothing in the engine: the picking position, the overlay
// flag, Ctrl+D, the camera moves, the view mode and a pick's frame items all travel in
// its frame input, and reach the scene only when that input is applied.
TEST_F(RendererWindowTest, TheWindowWritesNothingIntoTheSceneItHandsItAllBackAsAFrameInput) {
  AddImage();
  AddPlayer();
  auto* target = new TestComponent("target");
  CurrentRoot->AddComponent(target);
  Settle();
  const ImVec2 centre = ImageCentre();
  const ViewportRect image = record_.image;

  // Switched off after Settle, so the frames so far were applied as usual and those from here on
  // are merely collected.
  apply_ = false;
  std::vector<ViewportFrameInput> records;
  ui_->SetUi([&] {
    ImGui::SetWindowPos("Renderer", kWindowPos, ImGuiCond_Always);
    ImGui::SetWindowSize("Renderer", kWindowSize, ImGuiCond_Always);
    DrawWindow();
    records.push_back(record_);
  });
  // The scene starts from values that the coming input would change: a picking position off the
  // image, the overlay on before Gizmos is switched off, and a detached camera before Ctrl+D.
  player_->pick_x = player_->pick_y = -777;
  player_->gizmo_overlay = true;
  player_->picked_component = target;
  float* position = Value(CameraController::kPosition);
  float* direction = Value(CameraController::kDirection);
  Value(CameraController::kDetached)[0] = 1.0f;
  frameitemPush(target, -1, nullptr, matIdentity(), matIdentity(), nullptr, 0);

  ui_->MoveTo(ImVec2(image.x + 32, image.y + 18));
  ASSERT_TRUE(ui_->Click("Renderer/Gizmos"));
  ui_->Key(GLFW_KEY_D, testsupport::kModCtrl);
  ui_->Key(GLFW_KEY_UP, testsupport::kModShift);
  // "Main": its popup lists the labels one line each below its padding; the second is
  // "Albedo".
  const UiRecordedItem* combo = ui_->Item("Renderer/Main");
  ASSERT_NE(combo, nullptr);
  ui_->Click(ImVec2(combo->min.x + 20, (combo->min.y + combo->max.y) * 0.5f));
  ui_->Frame();
  const testsupport::UiWindowRect popup = ui_->Window("##Combo_00");
  ASSERT_TRUE(popup.found);
  // 8 pixels of padding, 17 for the first line and 6 more land inside the second entry.
  ui_->Click(ImVec2(popup.min.x + 20, popup.min.y + 8 + 17 + 6));
  ui_->Frame();
  ui_->MoveTo(centre);
  ui_->Press();
  // Moves 10 pixels right and 5 down, a turn of about one degree of yaw and half a degree of
  // pitch. That is small, but enough to take the direction's z below 1 once applied.
  ui_->MoveTo(ImVec2(centre.x + 10, centre.y + 5));
  ui_->Release();
  ImGui::GetIO().KeyCtrl = true;
  ui_->Click(centre);
  ImGui::GetIO().KeyCtrl = false;
  ui_->Frame();

  // Nothing in the engine moved.
  EXPECT_EQ(player_->pick_x, -777);
  EXPECT_TRUE(player_->gizmo_overlay);
  EXPECT_EQ(Value(CameraController::kDetached)[0], 1.0f);
  EXPECT_EQ(position[0], 0.0f);
  EXPECT_EQ(position[2], 0.0f);
  EXPECT_EQ(direction[2], 1.0f);
  EXPECT_EQ(MainViewMode, 0);
  EXPECT_EQ(FrameItemList.size(), 1u);
  EXPECT_EQ(ui_node_editor()->selected_ids, (std::unordered_set<int32_t>{target->instance_id}))
      << "the editor's own selection follows the pick at once";

  // Everything is in the frame inputs, in the frames it happened.
  auto any = [&](auto test) { return std::any_of(records.begin(), records.end(), test); };
  EXPECT_TRUE(any([&](const ViewportFrameInput& r) {
    return r.scene == project_ && r.pick_x == 32 && r.pick_y == 18 && r.gizmo_overlay;
  })) << "the picking position over the image";
  EXPECT_TRUE(any([&](const ViewportFrameInput& r) { return r.scene == project_ && !r.gizmo_overlay; }));
  EXPECT_TRUE(any([](const ViewportFrameInput& r) { return r.reattach_camera; }));
  EXPECT_TRUE(any([&](const ViewportFrameInput& r) {
    return r.navigated == project_ && r.move_count == 1 && r.moves[0].kind == ViewportCameraMove::kTranslate &&
           r.moves[0].values[2] == 5.0f;
  })) << "Shift+Up";
  EXPECT_TRUE(any([](const ViewportFrameInput& r) {
    return r.move_count == 1 && r.moves[0].kind == ViewportCameraMove::kTurn;
  })) << "the drag";
  EXPECT_TRUE(any([](const ViewportFrameInput& r) { return r.view_mode == 1; }));
  EXPECT_TRUE(any([&](const ViewportFrameInput& r) { return r.picked_in == project_; }));

  // Applied in order, as the main loop would have after each frame, they reach it.
  for (const ViewportFrameInput& record : records) viewport_input_apply(record);
  EXPECT_EQ(player_->pick_x, records.back().pick_x);
  EXPECT_FALSE(player_->gizmo_overlay);
  EXPECT_EQ(MainViewMode, 1);
  EXPECT_NEAR(position[2], 5.0f, 1e-5) << "Shift+Up, before the drag turned the camera";
  EXPECT_LT(direction[2], 1.0f) << "the drag turned it";
  EXPECT_EQ(Value(CameraController::kDetached)[0], 1.0f) << "re-attached, then detached again by the moves";
  EXPECT_TRUE(FrameItemList.empty());
}

// Ctrl+D alone, applied: the camera follows its source again.
TEST_F(RendererWindowTest, AppliedCtrlDReattachesAndTheReattachIsOneFramesRequest) {
  AddImage();
  AddPlayer();
  Settle();
  Value(CameraController::kDetached)[0] = 1.0f;
  // Holds the key down after its frame, so record_ is that frame's input and can be checked before
  // the key goes up.
  ui_->KeyDown(GLFW_KEY_D, testsupport::kModCtrl);
  EXPECT_TRUE(record_.reattach_camera);
  EXPECT_EQ(Value(CameraController::kDetached)[0], 0.0f);
  ui_->KeyUp(GLFW_KEY_D);
  EXPECT_FALSE(record_.reattach_camera);
  // Flown again: the next frame's input does not undo it.
  Value(CameraController::kDetached)[0] = 1.0f;
  ui_->Frame();
  EXPECT_EQ(Value(CameraController::kDetached)[0], 1.0f);
}

}  // namespace renderer_window_test
