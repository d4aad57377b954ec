// The viewport gizmos: the maths between a component's variables and the gizmo's matrix
// and of the drags, checked against closed forms; then the gizmos in the Renderer window
// of a headless user-interface context, found and dragged by their recorded handles:
// which gizmos and handles a component gets, what a drag writes into its variables and
// keyframes, and that the window leaves the mouse alone while a gizmo is dragged.
#include "editor/viewport/viewport_gizmos.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor/ui_items.h"
#include "editor/viewport/gizmo.h"
#include "editor/viewport/renderer_window.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "support/core_fixture.h"
#include "support/hook_scope.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/app_state.h"
#include "system/timer.h"
#include "system/vulkan/hooks.h"
#include "timeline/sequencer.h"

namespace viewport_gizmos_test {

using testsupport::UiHarness;

constexpr double kPi = 3.14159265358979323846;

// A camera entity as the scene update leaves it: world, projection and view.
void place_camera(Camera& camera, const float position[3], const float rotation[3], float fov, float aspect) {
  for (int i = 0; i < 3; ++i) {
    camera.position[i] = position[i];
    camera.rotation[i] = rotation[i];
  }
  camera.fov = fov;
  camera.aspect = aspect;
  camera.near_plane = 0.1f;
  camera.far_plane = 1000.0f;
  entSetupTransformation(&camera);
  matInverseRigid3x4(camera.world, camera.view);
}

// The Euler angles (x, y; z = 0) of a camera at eye looking at target: its forward axis
// is (sin y cos x, -sin x, cos y cos x).
void look_at(const float eye[3], const float target[3], float rotation[3]) {
  double f[3], l = 0;
  for (int i = 0; i < 3; ++i) {
    f[i] = target[i] - eye[i];
    l += f[i] * f[i];
  }
  for (double& v : f) v /= std::sqrt(l);
  rotation[0] = static_cast<float>(std::asin(-f[1]) * 180.0 / kPi);
  rotation[1] = static_cast<float>(std::atan2(f[0], f[2]) * 180.0 / kPi);
  rotation[2] = 0.0f;
}

void expect_matrix_near(const Matrix& got, const Matrix& expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], expected.m[i], tolerance) << what << ", element " << i;
}

Matrix euler(float x, float y, float z) {
  Matrix m;
  matFromEulerDegrees(m, x, y, z);
  return m;
}

Matrix product(const Matrix& a, const Matrix& b) {  // a x b: b applied first
  Matrix out;
  matMul4x4Safe(b, a, out);
  return out;
}

// --- Decomposition and frames --------------------------------------------------------------

TEST(GizmoMaths, LocalMatrixDecomposesBackToItselfAlsoNearNinetyDegreesAboutX) {
  struct Row {
    const char* what;
    GizmoTransformValues values;
  } rows[] = {
      {"identity", {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}},
      {"all three, uneven scale", {{1.5f, -2, 7}, {30, -45, 60}, {2, 0.5f, 3}}},
      {"negative angles", {{-3, 0.25f, 0}, {-70, 120, -10}, {1, 1, 4}}},
      {"x at +90", {{0, 1, 0}, {90, 30, 20}, {1, 2, 1}}},
      {"x at -90", {{0, 0, -1}, {-90, -40, 15}, {3, 1, 1}}},
      {"x just under +90", {{2, 2, 2}, {89.9999f, 10, 5}, {1, 1, 1}}},
      {"x just over -90", {{2, 2, 2}, {-89.9999f, 10, 5}, {0.5f, 0.5f, 0.5f}}},
      {"tiny scale", {{0, 0, 0}, {10, 20, 30}, {1e-3f, 1, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Matrix local = gizmo_local_matrix(row.values);
    // L = T x R x S, built here from the shared rotation: translation last column, axes scaled.
    Matrix expected = euler(row.values.rotation[0], row.values.rotation[1], row.values.rotation[2]);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) expected.at(r, c) *= row.values.scale[c];
      expected.at(r, 3) = row.values.position[r];
    }
    expect_matrix_near(local, expected, 1e-6f, "L");

    const GizmoTransformValues back = gizmo_decompose_local(local);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(back.position[i], row.values.position[i], 1e-5f) << "position " << i;
      EXPECT_NEAR(back.scale[i], row.values.scale[i], 1e-4f) << "scale " << i;
      EXPECT_TRUE(std::isfinite(back.rotation[i]) && std::fabs(back.rotation[i]) <= 180.0f) << "degrees " << i;
    }
    expect_matrix_near(gizmo_local_matrix(back), local, 1e-4f, "L rebuilt from its values");
  }
}

TEST(GizmoMaths, AnAxisScaledToNothingKeepsTheValuesFinite) {
  Matrix local = gizmo_local_matrix({{1, 2, 3}, {0, 35, 0}, {1, 1, 1}});
  for (int r = 0; r < 3; ++r) local.at(r, 0) = 0.0f;  // x squashed flat
  const GizmoTransformValues values = gizmo_decompose_local(local);
  EXPECT_EQ(values.scale[0], 1e-6f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(values.rotation[i])) << i;
    EXPECT_EQ(values.position[i], static_cast<float>(i + 1));
  }
  EXPECT_NEAR(values.rotation[1], 35.0f, 1e-3f) << "the other axes still give the turn";
  // The next frame's matrices stay finite: the local inverse has no infinity or NaN.
  Matrix inverse;
  matInverseAffine(gizmo_local_matrix(values), inverse);
  for (float v : inverse.m) EXPECT_TRUE(std::isfinite(v));
}

TEST(GizmoMaths, ParentFrameIsWorldTimesInverseLocalAndACameraRebuildsItsWorld) {
  const Matrix parent = product(gizmo_local_matrix({{5, -1, 2}, {0, 90, 0}, {2, 2, 2}}), matIdentity());
  const Matrix local = gizmo_local_matrix({{1, 2, 3}, {10, 20, 30}, {1, 3, 1}});
  FrameItem item;
  item.local = local;
  item.world = product(parent, local);

  TestComponent plain("plain", 114, true);
  expect_matrix_near(gizmo_parent_frame(plain, item, &plain.position, &plain.rotation), parent, 1e-4f, "P");

  // A camera's frame item world comes from the scene hierarchy a frame late; its world is
  // rebuilt from its current values instead (no scale).
  TestComponent camera("camera", 8, true);
  const float position[3] = {4, 5, 6}, rotation[3] = {-20, 45, 0};
  for (int i = 0; i < 3; ++i) {
    camera.position.value[i] = position[i];
    camera.rotation.value[i] = rotation[i];
  }
  item.local = gizmo_local_matrix({{1, 1, 1}, {0, 10, 0}, {1, 1, 1}});
  item.world = matIdentity();  // stale: must not be used
  Matrix world = euler(rotation[0], rotation[1], rotation[2]);
  for (int r = 0; r < 3; ++r) world.at(r, 3) = position[r];
  Matrix inverse_local;
  matInverseAffine(item.local, inverse_local);
  expect_matrix_near(gizmo_parent_frame(camera, item, &camera.position, &camera.rotation),
                     product(world, inverse_local), 1e-5f, "camera P");

  // The general inverse undoes a sheared parent, which the orthogonal inverse cannot.
  Matrix sheared = parent;
  sheared.at(0, 1) += 0.7f;
  expect_matrix_near(product(gizmo_affine_inverse(sheared), sheared), matIdentity(), 1e-5f, "inverse");
}

// --- Screen maths ---------------------------------------------------------------------------

// A camera at (0, 0, -10) looking along +z with a 90 degree view over an 800 x 450 image at
// (100, 50): at depth d one world unit spans 225 / d pixels both ways.
GizmoCamera front_camera() {
  Camera camera;
  const float position[3] = {0, 0, -10}, rotation[3] = {0, 0, 0};
  place_camera(camera, position, rotation, 90.0f, 800.0f / 450.0f);
  GizmoCamera view;
  view.view = camera.view;
  view.projection = camera.projection;
  view.rect = ViewportRect{100, 50, 800, 450};
  return view;
}

TEST(GizmoMaths, ProjectionPutsUpAtTheTopAndBehindTheCameraNowhere) {
  const GizmoCamera camera = front_camera();
  struct Row {
    const char* what;
    float point[3];
    bool visible;
    ImVec2 screen;
  } rows[] = {
      {"the origin: the image centre", {0, 0, 0}, true, {500, 275}},
      {"right of it", {2, 0, 0}, true, {500 + 45, 275}},
      {"above it: higher on screen", {0, 2, 0}, true, {500, 275 - 45}},
      {"nearer: further out", {1, 1, -5}, true, {500 + 45, 275 - 45}},
      {"behind the camera", {0, 0, -11}, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ImVec2 screen(-1, -1);
    ASSERT_EQ(gizmo_world_to_screen(camera, row.point, &screen), row.visible);
    if (!row.visible) continue;
    EXPECT_NEAR(screen.x, row.screen.x, 1e-3f);
    EXPECT_NEAR(screen.y, row.screen.y, 1e-3f);
  }
}

TEST(GizmoMaths, TranslationFollowsTheClosestPointOfTheAxisToTheMouseRay) {
  const GizmoCamera camera = front_camera();
  const float origin[3] = {0, 0, 0};
  // A mouse path from the origin's pixel: the axis parameter under each point, from the
  // camera's geometry (225 / 10 pixels a unit on the plane z = 0).
  struct Row {
    const char* what;
    float axis[3];
    ImVec2 mouse;
    float t;
  } rows[] = {
      {"x, right 90 pixels", {1, 0, 0}, {590, 275}, 4.0f},
      {"x, left 45", {1, 0, 0}, {455, 275}, -2.0f},
      // Off the axis by 25 pixels down: the ray passes (4, -10 / 9, 0), and its closest
      // point to the axis lies a little short of x = 4 (worked out by hand).
      {"x, right 90 and 25 below", {1, 0, 0}, {590, 300}, 3.95127f},
      {"y, up 45", {0, 1, 0}, {500, 230}, 2.0f},
      {"y, down 22.5", {0, 1, 0}, {500, 297.5f}, -1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    float ray_origin[3], ray_direction[3], t = 0.0f;
    ASSERT_TRUE(gizmo_screen_ray(camera, row.mouse, ray_origin, ray_direction));
    EXPECT_NEAR(ray_origin[2], -9.9f, 1e-3f) << "starts on the near plane";
    ASSERT_TRUE(gizmo_closest_on_axis(origin, row.axis, ray_origin, ray_direction, &t));
    EXPECT_NEAR(t, row.t, 1e-3f);
  }
  // A z axis seen end-on from here still has one closest point; an axis along the ray none.
  float ray_origin[3], ray_direction[3], t = 0.0f;
  ASSERT_TRUE(gizmo_screen_ray(camera, ImVec2(500, 275), ray_origin, ray_direction));
  const float z[3] = {0, 0, 1};
  EXPECT_FALSE(gizmo_closest_on_axis(origin, z, ray_origin, ray_direction, &t));
}

TEST(GizmoMaths, RingAngleScreenRingAndScaleRatio) {
  struct AngleRow {
    const char* what;
    float axis[3], from[3], to[3];
    float degrees;
  } angles[] = {
      {"x towards -z about y: +90", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 90},
      {"x towards +z about y: -90", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, -90},
      {"out-of-plane parts do not count", {0, 1, 0}, {2, 5, 0}, {0, -3, -1}, 90},
      {"x towards y about z: +90", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 90},
      {"45 degrees", {0, 0, 1}, {1, 0, 0}, {1, 1, 0}, 45},
      {"half a turn less a little", {0, 0, 1}, {1, 0, 0}, {-1, 0.01f, 0}, 179.427f},
  };
  for (const AngleRow& row : angles) {
    EXPECT_NEAR(gizmo_swept_angle(row.axis, row.from, row.to), row.degrees, 1e-3f) << row.what;
  }

  // The screen ring of the front camera: around its view direction, right of the origin to
  // above it on screen is a quarter turn that takes x to y.
  const GizmoCamera camera = front_camera();
  const float origin[3] = {0, 0, 0}, forward[3] = {0, 0, 1};
  float vectors[2][3];
  const ImVec2 path[2] = {ImVec2(600, 275), ImVec2(500, 175)};
  for (int i = 0; i < 2; ++i) {
    float ray_origin[3], ray_direction[3], hit[3];
    ASSERT_TRUE(gizmo_screen_ray(camera, path[i], ray_origin, ray_direction));
    ASSERT_TRUE(gizmo_ray_plane(ray_origin, ray_direction, origin, forward, hit));
    for (int k = 0; k < 3; ++k) vectors[i][k] = hit[k] - origin[k];
  }
  const float degrees = gizmo_swept_angle(forward, vectors[0], vectors[1]);
  EXPECT_NEAR(degrees, 90.0f, 1e-3f);
  float x[3] = {1, 0, 0};
  vecRotateAxisAngle(x, forward, degrees);
  EXPECT_NEAR(x[1], 1.0f, 1e-5f) << "x turned onto y";
  // A plane behind the ray's origin is not met.
  float hit[3];
  const float behind[3] = {0, 0, -20};
  float ray_origin[3], ray_direction[3];
  ASSERT_TRUE(gizmo_screen_ray(camera, ImVec2(500, 275), ray_origin, ray_direction));
  EXPECT_FALSE(gizmo_ray_plane(ray_origin, ray_direction, behind, forward, hit));

  struct RatioRow {
    const char* what;
    ImVec2 start, now;
    float ratio;
  } ratios[] = {
      {"twice as far", {110, 100}, {120, 100}, 2.0f},
      {"sideways motion does not count", {110, 100}, {120, 180}, 2.0f},
      {"halfway back", {110, 100}, {105, 90}, 0.5f},
      {"through the origin: negative", {110, 100}, {90, 100}, -1.0f},
      {"a start on the origin: no change", {100, 100}, {140, 100}, 1.0f},
  };
  for (const RatioRow& row : ratios) {
    EXPECT_NEAR(gizmo_scale_ratio(ImVec2(100, 100), ImVec2(1, 0), row.start, row.now), row.ratio, 1e-5f) << row.what;
  }
}

// --- The gizmos in the Renderer window -------------------------------------------------------

// A transform-bearing component whose variables can be keyed and which records what its
// variables' owner is told.
class Placed : public TestComponent {
 public:
  explicit Placed(const std::string& name) : TestComponent(name, 114, true) {
    for (int i = 0; i < 3; ++i) scale.value[i] = 1.0f;
    position.keyframeable = rotation.keyframeable = scale.keyframeable = true;
  }
  void VariableChanged(Cvar* variable) override { told.push_back(variable); }
  std::vector<Cvar*> told;
};

std::vector<std::pair<int, int>> g_handler_calls;
void recording_handler(int button, int event, int, int) { g_handler_calls.emplace_back(button, event); }

constexpr uint32_t kImageWidth = 800;
constexpr uint32_t kImageHeight = 450;

class ViewportGizmoTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    System::Timer::timerResetForTests();
    project_ = ProjectContext::Create("gizmos");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    Mouse = MouseState{};
    FrameItemList.clear();
    g_handler_calls.clear();
    hooks_.set(&VulkanHookTable::mouse_button, recording_handler);
    texture_.id = 7;
    texture_.width = kImageWidth;
    texture_.height = kImageHeight;
    init_camera_resource(&image_, "Output", nullptr);
    image_.output_image = &texture_;
    CurrentRegistry->Insert(image_.name, &image_);
    component_ = new Placed("box");
    CurrentRoot->AddComponent(component_);
    state_.transform_world_space = false;
    ui_ = std::make_unique<UiHarness>();
    ui_->SetUi([this] {
      ImGui::SetWindowPos("Renderer", ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetWindowSize("Renderer", ImVec2(1400, 900), ImGuiCond_Always);
      // The window's frame input applied, as the main loop does.
      viewport_ = ui_draw_renderer_window(&state_);
      viewport_input_apply(viewport_);
    });
    FrontView();
  }
  void TearDown() override {
    ui_.reset();
    FrameItemList.clear();
    Mouse = MouseState{};
    System::Timer::timerResetForTests();
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  // The camera at (0, 0, -10) looking along +z (90 degrees): a world unit at depth 10
  // spans 450 / 20 pixels.
  void FrontView() {
    const float eye[3] = {0, 0, -10}, rotation[3] = {0, 0, 0};
    place_camera(camera_, eye, rotation, 90.0f, static_cast<float>(kImageWidth) / kImageHeight);
  }
  // Straight down from (0, 10, 0): screen right is world +x, screen up world +z.
  void TopView() {
    const float eye[3] = {0, 10, 0}, rotation[3] = {90, 0, 0};
    place_camera(camera_, eye, rotation, 90.0f, static_cast<float>(kImageWidth) / kImageHeight);
  }
  // From above, left and in front, so that no axis and no ring is seen end-on or edge-on.
  void ObliqueView() {
    const float eye[3] = {6, 5, -9}, target[3] = {0, 0, 0};
    float rotation[3];
    look_at(eye, target, rotation);
    place_camera(camera_, eye, rotation, 70.0f, static_cast<float>(kImageWidth) / kImageHeight);
  }

  // The component selected and drawn, its local transform under the identity.
  void PushItem(const char* name = "box") {
    FrameItemList.clear();
    component_->selected = true;
    FrameItem& item = frameitemPush(component_, -1, &camera_, matIdentity(), matIdentity(), nullptr, 0);
    item.name = name;
    ui_->MoveTo(ImVec2(1350, 880));  // a frame, the mouse away from the image
    ui_->Frame();
  }

  std::string Name(int frame, const char* handle) const {
    return gizmo_record_name(component_->instance_id, -1, frame) + "/" + handle;
  }
  const UiRecordedItem* Handle(int frame, const char* handle) const { return ui_->Item("Renderer/" + Name(frame, handle)); }
  // Every recorded handle and label of the component's gizmos: "<frame>/<handle>".
  std::set<std::string> Recorded() const {
    std::set<std::string> names;
    const std::string prefix = "Renderer/gizmo " + std::to_string(component_->instance_id) + "/-1/";
    for (const UiRecordedItem& item : ui_->Items().Items()) {
      if (item.path.rfind(prefix, 0) == 0) names.insert(item.path.substr(prefix.size()));
    }
    return names;
  }
  // The screen point of the gizmo's origin: its label's top-left corner.
  ImVec2 Centre(int frame) const {
    const UiRecordedItem* label = ui_->Item("Renderer/" + Name(frame, "label"));
    return label ? label->min : ImVec2(-1, -1);
  }
  void Key(Cvar& variable, int frame, float x, float y, float z) {
    const float value[4] = {x, y, z, 0};
    Sequencer::SetKeyframe(component_, &variable, frame, value);
  }
  std::vector<std::pair<int, float>> KeysX(const Cvar& variable) const {
    std::vector<std::pair<int, float>> keys;
    for (const Keyframe& key : Sequencer::FindTrack(&variable)->keyframes) keys.emplace_back(key.frame, key.value[0]);
    return keys;
  }

  testsupport::HookScope<VulkanHookTable> hooks_{VulkanHooks()};
  ProjectContext* project_ = nullptr;
  std::unique_ptr<UiHarness> ui_;
  RendererWindowState state_;
  ViewportFrameInput viewport_;
  GFXAPI::Texture texture_;
  CameraImageResource image_;
  Camera camera_;
  Placed* component_ = nullptr;
};

std::set<std::string> AtFrame(int frame, std::initializer_list<const char*> handles) {
  std::set<std::string> names;
  for (const char* handle : handles) names.insert(std::to_string(frame) + "/" + handle);
  return names;
}

const std::initializer_list<const char*> kTranslate = {"translate x", "translate y", "translate z"};
const std::initializer_list<const char*> kAll = {"translate x", "translate y", "translate z", "rotate x",
                                                 "rotate y",    "rotate z",    "rotate screen", "scale x",
                                                 "scale y",     "scale z",     "label"};

TEST_F(ViewportGizmoTest, KeyedPositionGetsAGizmoPerKeyAndOnlyTheCurrentFrameTurnsScalesAndIsNamed) {
  ObliqueView();
  Key(component_->position, 100, -2, 0, 0);
  Key(component_->position, 300, 2, 0, 1);
  Sequencer::GetSequence().currentFrame = 200;
  PushItem();
  std::set<std::string> expected = AtFrame(200, kAll);
  for (int frame : {100, 300}) {
    const std::set<std::string> keyed = AtFrame(frame, kTranslate);
    expected.insert(keyed.begin(), keyed.end());
  }
  EXPECT_EQ(Recorded(), expected);

  // Each gizmo sits at its frame's value: the key at 300 lies at (2, 0, 1), the frame-200
  // gizmo halfway between the keys; the translate arrows start from there.
  const float at_300[3] = {2, 0, 1}, at_200[3] = {0, 0, 0.5f};
  GizmoCamera view{camera_.view, camera_.projection, viewport_.image};
  ImVec2 p300, p200;
  ASSERT_TRUE(gizmo_world_to_screen(view, at_300, &p300));
  ASSERT_TRUE(gizmo_world_to_screen(view, at_200, &p200));
  EXPECT_NEAR(Centre(200).x, p200.x, 0.01f);
  EXPECT_NEAR(Centre(200).y, p200.y, 0.01f);
  const UiRecordedItem* arrow = Handle(300, "translate x");
  ASSERT_NE(arrow, nullptr);
  const float x_axis_end[3] = {3, 0, 1};
  ImVec2 towards;
  ASSERT_TRUE(gizmo_world_to_screen(view, x_axis_end, &towards));
  const ImVec2 a(arrow->Center().x - p300.x, arrow->Center().y - p300.y), b(towards.x - p300.x, towards.y - p300.y);
  EXPECT_NEAR(a.x * b.y - a.y * b.x, 0.0f, 1.0f * std::sqrt(a.x * a.x + a.y * a.y) * std::sqrt(b.x * b.x + b.y * b.y) * 0.01f)
      << "the frame-300 arrow lies on the x axis through the key";

  // Rotation keys add their frames; their gizmos move nothing, so draw nothing.
  Key(component_->rotation, 250, 0, 0, 0);
  ui_->Frame();
  EXPECT_EQ(Recorded(), expected) << "frame 250 offers no operation";
}

TEST_F(ViewportGizmoTest, WithoutKeysOneGizmoFromTheCurrentValuesLocalAxesAndNoScaleInWorldSpace) {
  ObliqueView();
  const float position[3] = {1, 0.5f, -1}, rotation[3] = {0, 90, 0};
  for (int i = 0; i < 3; ++i) {
    component_->position.value[i] = position[i];
    component_->rotation.value[i] = rotation[i];
  }
  Sequencer::GetSequence().currentFrame = 200;
  PushItem();
  EXPECT_EQ(Recorded(), AtFrame(kGizmoFrameMarker, kAll));
  GizmoCamera view{camera_.view, camera_.projection, viewport_.image};
  ImVec2 origin;
  ASSERT_TRUE(gizmo_world_to_screen(view, position, &origin));
  EXPECT_NEAR(Centre(kGizmoFrameMarker).x, origin.x, 0.01f);
  EXPECT_NEAR(Centre(kGizmoFrameMarker).y, origin.y, 0.01f);

  // The x arrow runs along the component's own x axis (world -z after the quarter turn
  // about y) in local mode, along the world's x in world space, which offers no scale.
  struct Row {
    const char* what;
    bool world_space;
    float axis[3];
    std::set<std::string> handles;
  } rows[] = {
      {"local", false, {0, 0, -1}, AtFrame(kGizmoFrameMarker, kAll)},
      {"world", true, {1, 0, 0},
       AtFrame(kGizmoFrameMarker, {"translate x", "translate y", "translate z", "rotate x", "rotate y", "rotate z",
                                   "rotate screen", "label"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    state_.transform_world_space = row.world_space;
    ui_->Frame();
    EXPECT_EQ(Recorded(), row.handles);
    const UiRecordedItem* arrow = Handle(kGizmoFrameMarker, "translate x");
    ASSERT_NE(arrow, nullptr);
    const float end[3] = {position[0] + row.axis[0], position[1] + row.axis[1], position[2] + row.axis[2]};
    ImVec2 towards;
    ASSERT_TRUE(gizmo_world_to_screen(view, end, &towards));
    const ImVec2 a(arrow->Center().x - origin.x, arrow->Center().y - origin.y);
    const ImVec2 b(towards.x - origin.x, towards.y - origin.y);
    const float cosine = (a.x * b.x + a.y * b.y) / std::sqrt((a.x * a.x + a.y * a.y) * (b.x * b.x + b.y * b.y));
    EXPECT_GT(cosine, 0.999f);
  }

  // An unnamed item carries no label; an item whose component is gone draws nothing.
  PushItem("");
  EXPECT_EQ(Recorded().count(std::to_string(kGizmoFrameMarker) + "/label"), 0u);
  FrameItemList[0].component = 999999;
  ui_->Frame();
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(ViewportGizmoTest, DragsMoveTurnAndScaleAndTheWindowLeavesTheMouseAloneMeanwhile) {
  // The toolkit takes the mouse at whole pixels: turns and scales are expected from the
  // whole-pixel path (its angle about the centre, its distances along the axis), and the
  // path's own figures are checked to be what the row says.
  enum Kind { kMove, kTurn, kScale };
  struct Row {
    const char* what;
    bool top_view;
    const char* handle;
    // The drag's end from the handle's grab point g and the gizmo's centre c on screen.
    ImVec2 (*end)(ImVec2 g, ImVec2 c);
    Kind kind;
    float figure;  // move: the position reached; turn: degrees about y; scale: the ratio
  } rows[] = {
      // 90 pixels right at depth 10: 90 x 20 / 450 = 4 units.
      {"translate along x", false, "translate x", [](ImVec2 g, ImVec2) { return ImVec2(g.x + 90, g.y); }, kMove, 4},
      {"translate along y", false, "translate y", [](ImVec2 g, ImVec2) { return ImVec2(g.x, g.y + 45); }, kMove, -2},
      // Seen from above, a quarter turn clockwise on screen takes x (right) to -z (down):
      // +90 degrees about y, by its ring and by the screen ring alike.
      {"quarter turn on the y ring", true, "rotate y",
       [](ImVec2 g, ImVec2 c) { return ImVec2(c.x - (g.y - c.y), c.y + (g.x - c.x)); }, kTurn, 90},
      {"quarter turn on the screen ring", true, "rotate screen",
       [](ImVec2 g, ImVec2 c) { return ImVec2(c.x - (g.y - c.y), c.y + (g.x - c.x)); }, kTurn, 90},
      {"scale x by two", false, "scale x",
       [](ImVec2 g, ImVec2 c) { return ImVec2(c.x + 2 * (g.x - c.x), c.y + 2 * (g.y - c.y)); }, kScale, 2},
      // Through the origin the axis would flip: it stops at 1e-6.
      {"scale x through zero", false, "scale x",
       [](ImVec2 g, ImVec2 c) { return ImVec2(c.x - (g.x - c.x), c.y - (g.y - c.y)); }, kScale, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (Cvar* variable : {&component_->position, &component_->rotation}) {
      for (int i = 0; i < 3; ++i) variable->value[i] = 0.0f;
    }
    for (int i = 0; i < 3; ++i) component_->scale.value[i] = 1.0f;
    component_->told.clear();
    g_handler_calls.clear();
    if (row.top_view) {
      TopView();
    } else {
      FrontView();
    }
    PushItem();
    const UiRecordedItem* handle = Handle(kGizmoFrameMarker, row.handle);
    ASSERT_NE(handle, nullptr);
    const ImVec2 centre = Centre(kGizmoFrameMarker);
    const ImVec2 grab(std::floor(handle->Center().x), std::floor(handle->Center().y));
    const ImVec2 to = row.end(grab, centre);
    const ImVec2 end(std::floor(to.x), std::floor(to.y));

    // Pressed and moved halfway: in use, the camera drag never starts.
    ui_->MoveTo(grab);
    ui_->Press();
    EXPECT_TRUE(gizmo_any_in_use());
    ui_->MoveTo(ImVec2(std::floor((grab.x + end.x) / 2), std::floor((grab.y + end.y) / 2)));
    ui_->MoveTo(end);
    EXPECT_TRUE(gizmo_any_in_use());
    EXPECT_FALSE(state_.camera_drag_active);
    ASSERT_NE(Handle(kGizmoFrameMarker, row.handle), nullptr);
    EXPECT_TRUE(Handle(kGizmoFrameMarker, row.handle)->active);
    ui_->Release();
    EXPECT_FALSE(gizmo_any_in_use());
    EXPECT_TRUE(g_handler_calls.empty() || g_handler_calls[0].second != 4) << "no camera drag was started";

    GizmoTransformValues expected;
    const ImVec2 a(grab.x - centre.x, grab.y - centre.y), b(end.x - centre.x, end.y - centre.y);
    if (row.kind == kMove) {
      expected.position[row.handle[10] - 'x'] = row.figure;
    } else if (row.kind == kTurn) {
      // Clockwise on a screen whose y points down is a positive angle.
      const float degrees = static_cast<float>(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y) * 180.0 / kPi);
      EXPECT_NEAR(degrees, row.figure, 1.5f) << "the path's angle";
      expected.rotation[1] = degrees;
    } else {
      const float ratio = b.x / a.x;  // the x axis runs along the screen's x here
      EXPECT_NEAR(ratio, row.figure, 0.05f) << "the path's ratio";
      expected.scale[0] = std::max(ratio, 1e-6f);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(component_->position.value[i], expected.position[i], 2e-3f) << "position " << i;
      EXPECT_NEAR(component_->scale.value[i], expected.scale[i], 1e-4f) << "scale " << i;
    }
    if (row.kind == kScale && row.figure < 0) {
      EXPECT_NEAR(component_->scale.value[0], 1e-6f, 1e-12f);
    }
    const Matrix turned = euler(component_->rotation.value[0], component_->rotation.value[1], component_->rotation.value[2]);
    expect_matrix_near(turned, euler(expected.rotation[0], expected.rotation[1], expected.rotation[2]), 1e-4f,
                       "rotation");
    ASSERT_FALSE(component_->told.empty()) << "the owner is told";

    // The frame after: drawn from the new values, nothing undefined in them.
    ui_->Frame();
    const UiRecordedItem* after = Handle(kGizmoFrameMarker, "translate x");
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(std::isfinite(after->min.x) && std::isfinite(after->min.y));
  }
}

TEST_F(ViewportGizmoTest, AutoKeyframesMoveTheDraggedKeyShiftTheWholeTrackAndPlaybackKeepsTheKeys) {
  struct Row {
    const char* what;
    bool paused, auto_keys, shift, key_at_200;
    std::vector<std::pair<int, float>> keys;  // x of each key after the drag
    float value;                              // x of the variable after it
  } rows[] = {
      // 45 pixels right at depth 10: 2 units.
      {"paused: the key at 300 moves", true, true, false, false, {{100, -8}, {300, 10}}, 1.0f},
      {"paused with Shift: the whole track moves", true, true, true, true, {{100, -6}, {200, 2}, {300, 10}}, 2.0f},
      {"playing: the keys stay, the value follows them", false, true, false, true, {{100, -8}, {200, 0}, {300, 8}}, 0.0f},
      {"Auto Keyframes off: the keys stay", true, false, false, false, {{100, -8}, {300, 8}}, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    keyframes_reset_for_tests();
    component_->position.uuid = 0;
    Key(component_->position, 100, -8, 0, 0);
    Key(component_->position, 300, 8, 0, 0);
    if (row.key_at_200) Key(component_->position, 200, 0, 0, 0);
    component_->position.uuid = 0;
    for (int i = 0; i < 3; ++i) component_->position.value[i] = 0.0f;
    Sequencer::GetSequence().currentFrame = 200;
    Sequencer::AutoKeyframes = row.auto_keys;
    System::Timer::timerState().hold = row.paused ? 1 : 0;
    component_->told.clear();
    PushItem();
    const UiRecordedItem* handle = Handle(300, "translate x");
    ASSERT_NE(handle, nullptr);
    const ImVec2 grab = handle->Center();
    if (row.shift) ImGui::GetIO().KeyShift = true;
    ui_->Drag(grab, ImVec2(grab.x + 45, grab.y));
    ImGui::GetIO().KeyShift = false;

    const std::vector<std::pair<int, float>> keys = KeysX(component_->position);
    ASSERT_EQ(keys.size(), row.keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].first, row.keys[i].first);
      EXPECT_NEAR(keys[i].second, row.keys[i].second, 2e-3f) << "key at " << keys[i].first;
    }
    EXPECT_NEAR(component_->position.value[0], row.value, 2e-3f);
    EXPECT_EQ(component_->position.uuid != 0, row.paused && row.auto_keys) << "a keyed variable gets a uuid";
    EXPECT_FALSE(component_->told.empty());
  }
}

TEST_F(ViewportGizmoTest, GridIsDrawnOnceWhateverTheNumberOfGizmosAndNothingWithoutAnImage) {
  ObliqueView();
  auto vertices = [&] {
    size_t count = 0;
    for (int i = 0; i < ui_->DrawData()->CmdListsCount; ++i) count += ui_->DrawData()->CmdLists[i]->VtxBuffer.Size;
    return count;
  };
  // What "Grid" adds, with one gizmo and with three (two keys and the current frame).
  auto grid_vertices = [&] {
    state_.grid = false;
    ui_->Frame();
    const size_t without = vertices();
    state_.grid = true;
    ui_->Frame();
    return vertices() - without;
  };
  PushItem();
  const size_t one = grid_vertices();
  Key(component_->position, 100, -2, 0, 0);
  Key(component_->position, 300, 2, 0, 0);
  Sequencer::GetSequence().currentFrame = 200;
  ui_->Frame();
  ASSERT_EQ(Recorded().count("100/translate x"), 1u);
  EXPECT_EQ(grid_vertices(), one);
  // Of the 2 x 201 lines on y = 0, all but some 35 far behind this camera are drawn, with at
  // least four vertices each.
  EXPECT_GE(one, 4u * 360u);

  // No image: nothing drawn, and no gizmo is reported in use.
  EXPECT_FALSE(ui_draw_viewport_gizmos(ViewportRect{}, &state_));
}

}  // namespace viewport_gizmos_test
