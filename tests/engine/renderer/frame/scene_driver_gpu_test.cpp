// The scene frame of a project on lavapipe with validation on, with the deferred
// renderer's targets at a small size: the frame's ray tracer and shared ray-trace
// counts, the stage labels, the shadow-map, main and geometry passes as their callbacks
// see them, a deferred begin that fails, and the tag warning once per frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/test_components.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

// Runs whole project frames on a real device and checks what they leave behind. A Staged component
// gets lambdas from its test: during a frame, process puts items or tasks into the frame's lists,
// register_stages then turns those items into stage entries, and the item callbacks run last,
// recording the camera, pass, framebuffer and render state they find. The fixture sets the global
// render size, layer targets and current project up before a test and puts them back after it, so
// setup and teardown order matter. Expectations are checked against the recorded calls, the global
// tables, the log or texels read back.
constexpr int kWidth = 32;
constexpr int kHeight = 18;

// A component whose frame work its test hands it.
class Staged : public TestComponent {
 public:
  // The default index is the one these tests use for a component that is not a ray tracer; passing
  // kRaytracerTypeIndex instead makes one the frame can choose as CurrentRaytracer.
  explicit Staged(const std::string& name, int type_index = 114) : TestComponent(name, type_index) {}
  void Process(FrameRenderLists* lists, Timestep) override {
    // Calling an empty std::function throws, so a test may leave out either hook and the component
    // then adds nothing at that step.
    if (process) process(lists);
  }
  void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) override {
    if (register_stages) register_stages(lists, stages);
  }
  bool IsOnDemand() override { return false; }
  std::function<void(FrameRenderLists*)> process;
  std::function<void(FrameRenderLists*, std::vector<RenderStageEntry>&)> register_stages;
};

// Sixteen consecutive values, so a swapped or transposed element shows up. filled(1) holds 1 to 16
// and filled(100) holds 100 to 115; the starts used here give ranges that do not overlap, and
// whole numbers this small are exact in a float, which allows EXPECT_EQ.
Matrix filled(float first) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = first + static_cast<float>(i);
  return m;
}

// The matrices are copied, but the item and camera are kept as pointers. Pass the element inside
// lists->items, not a local copy, and only once it has its final place there; the camera has to
// outlive the frame.
RenderStageEntry item_stage(RenderItem& item, Camera* camera, int32_t pass, const Matrix& view,
                            const Matrix& projection) {
  RenderStageEntry entry;
  render_stage_entry_init(entry);
  entry.view = view;
  entry.projection = projection;
  entry.camera = camera;
  entry.item = &item;
  entry.pass = pass;
  return entry;
}

// What an item callback saw.
struct Call {
  Camera* camera;
  int32_t pass;
  std::string framebuffer;
  // Attachment 0 of the bound framebuffer in the shadow test; the main-pass test leaves it null.
  GFXAPI::Texture* depth;
  GFXAPI::CullMode cull_mode;
  // Copied at the time of the call, since a stage can write its own matrices into the camera and a
  // pointer would show only the last ones.
  Matrix view;
  Matrix projection;
};

class SceneDriverGpu : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    // Set before deferredInit and the layer targets, so that both are made for the 32 by 18 frame.
    RenderSize = {kWidth, kHeight};
    deferredInit();
    layer_ = deferredCreateLayerTargets();
    CurrentRenderTargets = layer_;
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    // Made after the reset, so the components a test adds go under a fresh root and not under one
    // from an earlier test.
    ProjectContext::MakeCurrent(ProjectContext::Create("scene"));
  }
  void TearDown() override {
    // The GPU has to finish before the project and the layer targets its commands may still use
    // are torn down.
    Idle();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    // The globals are nulled before the layer is destroyed, so none of them is left pointing at a
    // freed object.
    SharedRaytraceScene = nullptr;
    CurrentRaytracer = nullptr;
    CurrentRenderTargets = nullptr;
    deferredDestroyLayerTargets(layer_);
    GraphicsPasses::TearDown();
    RenderSize = RenderSizeInfo{};
  }

  // A null group means the current root, so a project context has to be current before the call.
  // The returned pointer is for setting hooks.
  Staged* Add(const std::string& name, int type_index = 114, ComponentGroup* group = nullptr) {
    auto* c = new Staged(name, type_index);
    (group ? group : CurrentRoot)->AddComponent(c);
    return c;
  }
  // The shadow test tells views apart by texture pointer, so each view gets a texture of its own.
  GFXAPI::Texture* ShadowMap(const std::string& name) {
    textures_.push_back(txtCreate(name, GFXAPI::TEXTURE_KIND_2D, 16, 16, GFXAPI::IMG_DEPTH32F));
    return textures_.back();
  }
  // One project frame, then the GPU drained so the next one may reuse what it used.
  void Frame() {
    render_project_frame(Timestep{});
    Idle();
  }

  RenderTargets* layer_ = nullptr;
  std::vector<GFXAPI::Texture*> textures_;
};

TEST_F(SceneDriverGpu, TheRootGroupsFirstRaytracerAndTheSharedCountsAtFrameStart) {
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, bool>> root;   // (name, is a ray tracer)
    std::vector<std::pair<const char*, bool>> child;  // in a child group
    const char* expected;                             // null: none
  } rows[] = {
      {"no ray tracer", {{"mesh", false}}, {}, nullptr},
      {"the first of the root's own", {{"mesh", false}, {"rt1", true}, {"rt2", true}}, {}, "rt1"},
      {"only in a child group", {{"mesh", false}}, {{"rt3", true}}, nullptr},
      {"the root's own before a child group's", {{"rt4", true}}, {{"rt5", true}}, "rt4"},
  };
  // The test owns the scene and lends it to the global by raw pointer; one object serves all rows
  // because its counts are set anew in each.
  auto scene = std::make_unique<RaytraceScene>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Removes the previous row's components, whose ray tracers could otherwise be found again.
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    ComponentGroup* inner = CurrentRoot->AddGroup("inner");
    // Added in row order, which is what "first" refers to: with mesh, rt1, rt2 the frame must pass
    // over mesh and stop at rt1.
    for (auto [name, raytracer] : row.root) Add(name, raytracer ? kRaytracerTypeIndex : 114);
    for (auto [name, raytracer] : row.child) Add(name, raytracer ? kRaytracerTypeIndex : 114, inner);

    SharedRaytraceScene = nullptr;
    Frame();  // before any ray tracer made the shared scene
    if (row.expected) {
      ASSERT_NE(CurrentRaytracer, nullptr);
      EXPECT_EQ(CurrentRaytracer->name, row.expected);
    } else {
      EXPECT_EQ(CurrentRaytracer, nullptr);
    }

    // With or without a ray tracer in the project, the counts move on.
    SharedRaytraceScene = scene.get();
    scene->entry_count = 5;
    scene->second_count = 7;
    // A stale value unlike 5 and 7, so a frame that fails to copy the counts leaves 99 and is
    // noticed.
    scene->previous_entry_count = scene->previous_second_count = 99;
    scene->voxelized_geometry_count = 3;
    Frame();
    EXPECT_EQ(scene->previous_entry_count, 5u);
    EXPECT_EQ(scene->previous_second_count, 7u);
    EXPECT_EQ(scene->entry_count, 0u);
    EXPECT_EQ(scene->second_count, 0u);
    EXPECT_EQ(scene->voxelized_geometry_count, 3u) << "not a count the frame start resets";
    // Nothing was counted since the last frame, so the previous counts must now drop from 5 and 7
    // to 0.
    Frame();
    EXPECT_EQ(scene->previous_entry_count, 0u);
    EXPECT_EQ(scene->previous_second_count, 0u);
  }
}

// Every project frame hands out material slots from 1 again: slot 0 stays the default.
TEST_F(SceneDriverGpu, EveryProjectFrameStartsTheMaterialTableAtSlotOne) {
  Staged* renderer = Add("renderer");
  std::vector<int32_t> indices;
  renderer->process = [&](FrameRenderLists*) {
    MaterialParams params;
    params.owner_uuid = 5;
    // Both calls carry the same owner and still get separate slots, 1 and then 2.
    indices.push_back(frame_materials_register(params, matIdentity()));
    indices.push_back(frame_materials_register(params, matIdentity()));
  };
  // If the frame did not restart the table, the first index would follow on from 300 instead of
  // being 1.
  FrameMaterials.count = 300;  // what an earlier frame left
  Frame();
  Frame();
  EXPECT_EQ(indices, (std::vector<int32_t>{1, 2, 1, 2}));
  // The default slot plus the two registered in the last frame.
  EXPECT_EQ(FrameMaterials.count, 3);
  EXPECT_EQ(FrameMaterials.slots[0].owner_uuid, 0u);
  // The table is global, so it is put back to its start-of-frame state for whichever test runs
  // next.
  frame_materials_begin_frame();
}

TEST_F(SceneDriverGpu, LabelsNameEveryStageInRunOrder) {
  Staged* mesh = Add("mesh");
  Staged* generator = Add("gen");
  // The translation sits in elements 3, 7 and 11, and these are the numbers the label ends with:
  // 0.5, 0 and -2.
  Matrix placed = matIdentity();
  placed.m[3] = 0.5f;
  placed.m[7] = 0.0f;
  placed.m[11] = -2.0f;
  int draws = 0, runs = 0;
  mesh->process = [&](FrameRenderLists* lists) {
    RenderItem item;
    render_item_init(item, [&](Camera*, const Matrix&, int32_t, Timestep) { ++draws; }, mesh, placed);
    EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
    lists->items.push_back(item);
  };
  mesh->register_stages = [&](FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) {
    // A null camera is enough for this geometry stage, since the callback ignores its camera
    // argument.
    stages.push_back(item_stage(lists->items.front(), nullptr, Renderer::Geometry, matIdentity(), matIdentity()));
  };
  // Only a task is pushed and no stage is registered; the frame makes the entry itself and runs it
  // after the registered stages, which is why it is label 1.
  generator->process = [&](FrameRenderLists* lists) {
    RenderTask task;
    task.callback = [&](Camera*, Timestep) { ++runs; };
    task.owner = generator;
    lists->tasks.push_back(task);
  };
  Frame();
  ASSERT_EQ(RenderStageLabels.size(), 2u);
  EXPECT_EQ(RenderStageLabels[0].label, "RPI:mesh / Geometry   0.5 0 -2");
  EXPECT_EQ(RenderStageLabels[0].owner, mesh);
  EXPECT_EQ(RenderStageLabels[1].label, "RFI:gen / Function");
  // Null even though the task names generator as its owner; only the label text carries the name.
  EXPECT_EQ(RenderStageLabels[1].owner, nullptr);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(runs, 1);

  Frame();
  EXPECT_EQ(RenderStageLabels.size(), 2u) << "rebuilt, not appended";
}

TEST_F(SceneDriverGpu, ShadowItemsDrawOncePerViewOfAShadowedLight) {
  struct Row {
    const char* what;
    bool shadowcasting;
    bool raytraced;
    uint32_t views;
    int missing;  // a view without a shadow-map texture, or -1
    std::vector<int> drawn;
  } rows[] = {
      {"four views", true, false, 4, -1, {0, 1, 2, 3}},
      {"one view", true, false, 1, -1, {0}},
      {"ray-traced shadows: no shadow-map draws", true, true, 4, -1, {}},
      {"no shadows", false, false, 4, -1, {}},
      {"more than four views: four", true, false, 6, -1, {0, 1, 2, 3}},
      {"a view without its texture is skipped", true, false, 4, 2, {0, 1, 3}},
  };
  GFXAPI::Texture* maps[4] = {ShadowMap("shadow0"), ShadowMap("shadow1"), ShadowMap("shadow2"), ShadowMap("shadow3")};
  const Matrix view = filled(1.0f);
  const Matrix projection = filled(100.0f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The hooks capture this light and the calls vector by reference. That holds because no frame
    // runs between the end of one row and the project reset in the next.
    Light light;
    light.shadowcasting = row.shadowcasting;
    light.raytraced = row.raytraced;
    light.shadow_view_count = row.views;
    // Differs from Front in the deferred pass and Back in the default state, so seeing None in the
    // callback proves the light's own mode was applied.
    light.culling_mode = GFXAPI::CullMode::None;
    for (int i = 0; i < 4; ++i) light.shadow_maps[i] = i == row.missing ? nullptr : maps[i];

    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    Staged* caster = Add("caster");
    std::vector<Call> calls;
    caster->process = [&](FrameRenderLists* lists) {
      RenderItem item;
      render_item_init(
          item,
          [&](Camera* camera, const Matrix&, int32_t pass, Timestep) {
            GFXAPI::Framebuffer* current = fbGetCurrent();
            calls.push_back({camera, pass, current ? current->name : "", current ? current->attachments[0].texture : nullptr,
                             GFXAPI::CurrentRenderState().cull_mode, camera->view, camera->projection});
          },
          caster, matIdentity());
      lists->items.push_back(item);
    };
    caster->register_stages = [&](FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) {
      stages.push_back(item_stage(lists->items.front(), &light, Renderer::Shadowmap, view, projection));
    };
    // Taken before the frame to check that pushes and pops balance, also in the rows where a view
    // is skipped or nothing is drawn.
    const int32_t framebuffers_before = fbStackDepth();
    const uint32_t states_before = GFXAPI::RenderStateStackDepth();
    Frame();
    EXPECT_EQ(fbStackDepth(), framebuffers_before);
    EXPECT_EQ(GFXAPI::RenderStateStackDepth(), states_before);
    // Has to stop the row on a mismatch, because row.drawn is indexed by call below. With view 2
    // missing, call 2 is matched against map 3.
    ASSERT_EQ(calls.size(), row.drawn.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "call " << i);
      EXPECT_EQ(calls[i].camera, &light);
      EXPECT_EQ(calls[i].pass, Renderer::Shadowmap);
      EXPECT_EQ(calls[i].framebuffer, "ShadowmapFB");
      EXPECT_EQ(calls[i].depth, maps[row.drawn[i]]) << "the view's own shadow map";
      EXPECT_EQ(calls[i].cull_mode, GFXAPI::CullMode::None) << "the light's cull mode";
      for (int e = 0; e < 16; ++e) {
        EXPECT_EQ(calls[i].view.m[e], view.m[e]);
        EXPECT_EQ(calls[i].projection.m[e], projection.m[e]);
      }
    }
  }
}

TEST_F(SceneDriverGpu, MainPassDrawsIntoTheGBufferOrTheParticlesAndGeometryAsItIs) {
  Staged* drawer = Add("drawer");
  Camera main_camera, geometry_camera;
  // Unlike the matrices in its stage entry, so the test can tell whether the geometry pass
  // overwrote the camera.
  geometry_camera.view = filled(-50.0f);
  geometry_camera.projection = filled(-70.0f);
  const Matrix view = filled(1.0f);
  const Matrix projection = filled(100.0f);
  std::vector<Call> calls;
  auto record = [&](Camera* camera, const Matrix&, int32_t pass, Timestep) {
    GFXAPI::Framebuffer* current = fbGetCurrent();
    calls.push_back({camera, pass, current ? current->name : "", nullptr, GFXAPI::CurrentRenderState().cull_mode,
                     camera->view, camera->projection});
  };
  drawer->process = [&](FrameRenderLists* lists) {
    for (RenderItemKind kind : {RenderItemKind::Ordinary, RenderItemKind::Blended}) {
      RenderItem item;
      render_item_init(item, record, drawer, matIdentity());
      // Set after render_item_init, which would otherwise put the kind back to Ordinary.
      item.kind = kind;
      lists->items.push_back(item);
    }
  };
  drawer->register_stages = [&](FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) {
    stages.push_back(item_stage(lists->items[0], &main_camera, Renderer::Deferred, view, projection));
    stages.push_back(item_stage(lists->items[1], &main_camera, Renderer::Deferred, view, projection));
    stages.push_back(item_stage(lists->items[0], &geometry_camera, Renderer::Geometry, view, projection));
    // The fourth entry runs no callback, so four stages give three calls.
    stages.push_back(item_stage(lists->items[0], &main_camera, Renderer::Alpha, view, projection));
  };
  Frame();
  ASSERT_EQ(calls.size(), 3u) << "other passes do nothing here";
  struct Expected {
    const char* what;
    int32_t pass;
    std::string framebuffer;
    GFXAPI::CullMode cull_mode;
    Matrix view;
  } expected[] = {
      {"kind 1 into the layer's G-buffer", Renderer::Deferred, layer_->Framebuffer(RT_FB_DEEP)->name,
       GFXAPI::CullMode::Front, view},
      {"kind 2 into the shared particles", Renderer::Deferred, "deferred_particles", GFXAPI::CullMode::Front, view},
      {"geometry: the frame's destination, the default state, the camera untouched", Renderer::Geometry,
       layer_->Framebuffer(RT_FB_DEEP_SHADOW)->name, GFXAPI::CullMode::Back, filled(-50.0f)},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(calls[i].pass, expected[i].pass);
    EXPECT_EQ(calls[i].framebuffer, expected[i].framebuffer);
    EXPECT_EQ(calls[i].cull_mode, expected[i].cull_mode);
    for (int e = 0; e < 16; ++e) EXPECT_EQ(calls[i].view.m[e], expected[i].view.m[e]) << e;
  }
  EXPECT_EQ(layer_->Framebuffer(RT_FB_DEEP)->name, "deferred_deep");
  // The deferred stages write the entry's matrices into the camera, and they are still there after
  // the frame.
  for (int e = 0; e < 16; ++e) EXPECT_EQ(main_camera.projection.m[e], projection.m[e]) << e;
}

// A graph without components neither draws into its layer nor reads from it: its frames
// clear the layer until both halves of each pair hold the clear values, then leave the
// clear out. A frame with a component clears again, and so do the two empty frames after
// it. Before every frame both halves of the depth and colour pairs are overwritten (what
// a drawing frame leaves), so a frame that left the clear out shows it.
TEST_F(SceneDriverGpu, AnEmptyGraphClearsItsLayerUntilBothHalvesHoldTheClearValues) {
  Staged* component = Add("component");
  // Taken out of the graph but kept by pointer, so single rows can put it back for one frame.
  CurrentRoot->components.clear();
  // Compares byte by byte with the pattern repeated. An empty readback, or one that is not a whole
  // number of patterns, counts as a mismatch instead of passing by default.
  auto all_texels = [](const std::vector<uint8_t>& texels, const std::vector<uint8_t>& pattern) {
    if (texels.empty() || texels.size() % pattern.size() != 0) return false;
    for (size_t i = 0; i < texels.size(); ++i)
      if (texels[i] != pattern[i % pattern.size()]) return false;
    return true;
  };
  // Eight bytes are one texel of four half floats, low byte first, so bytes 6 and 7 together read
  // 0x3C00.
  std::vector<uint8_t> one(4), black_opaque(8, 0);
  const float depth_one = 1.0f;
  std::memcpy(one.data(), &depth_one, 4);
  black_opaque[7] = 0x3C;  // half-float 1.0 in alpha
  struct Row {
    bool component;
    // The component has no hooks and draws nothing, so its frame also reads back as plain clear
    // values. It restarts the count: two more empty frames clear, and the third leaves the clear
    // out.
    bool clears;
  } rows[] = {{false, true}, {false, true}, {false, false}, {false, false}, {true, true},
              {false, true}, {false, true}, {false, false}};
  int frame = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("frame " + std::to_string(frame++) + (row.component ? ", with a component" : ", empty"));
    if (row.component) CurrentRoot->components.push_back(component);
    // Neither 0.25 nor 0.5 is a clear value, so texels that survive the frame cannot pass for
    // cleared ones.
    for (int32_t depth : {RT_DEPTH0, RT_DEPTH1}) ClearDepthStencil(layer_->Texture(depth), 0.25f, 9);
    for (int32_t colour : {RT_COLOR0, RT_COLOR1}) ClearColour(layer_->Texture(colour), {{0.5f, 0.5f, 0.5f, 0.5f}});
    Frame();
    if (row.component) CurrentRoot->components.clear();
    EXPECT_EQ(all_texels(Read(layer_->Current(RT_DEPTH0), VK_IMAGE_ASPECT_DEPTH_BIT), one), row.clears);
    EXPECT_EQ(all_texels(Read(layer_->Current(RT_COLOR0), VK_IMAGE_ASPECT_COLOR_BIT), black_opaque), row.clears);
  }
  // No longer in the root's list at this point, so the test has to free it itself.
  delete component;
}

TEST_F(SceneDriverGpu, AFailedDeferredBeginIsNotPoppedAgain) {
  Staged* drawer = Add("drawer");
  int draws = 0;
  drawer->process = [&](FrameRenderLists* lists) {
    RenderItem item;
    render_item_init(item, [&](Camera*, const Matrix&, int32_t, Timestep) { ++draws; }, drawer, matIdentity());
    lists->items.push_back(item);
  };
  drawer->register_stages = [&](FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) {
    stages.push_back(item_stage(lists->items.front(), nullptr, Renderer::Geometry, matIdentity(), matIdentity()));
  };
  // A layer without its destination: the begin cannot make it current.
  layer_->framebuffers[RT_FB_DEEP_SHADOW - kLayerTextureCount].reset();
  std::unique_ptr<GFXAPI::Framebuffer> outer = fbCreate("outer");
  fbAttach(outer.get(), GFXAPI::FB_SLOT_COLOR0, DeferredShared.temp_rgba16f);
  fbBind(outer.get());
  fbPush();  // what the caller had saved
  // Read after the push, so one pop too many in the frame would leave the depth one lower.
  const int32_t depth = fbStackDepth();
  Frame();
  EXPECT_EQ(Count(Log(), "Destination framebuffer <null> not valid"), 1);
  EXPECT_EQ(fbStackDepth(), depth) << "the caller's saved framebuffer is still saved";
  EXPECT_EQ(fbGetCurrent(), outer.get());
  EXPECT_EQ(draws, 1) << "the stages still run";
  // Undoes the test's own push and then unbinds, so outer is not still current when it is
  // destroyed at the end of the scope.
  fbPop();
  fbBind(nullptr);
}

TEST_F(SceneDriverGpu, MoreThan32TagsWarnOncePerProjectFrame) {
  const char* kWarning = "More than 32 tags present. All tagging functionality might be malfunctioning";
  Staged* tagged = Add("tagged");
  // Two digits, so that sorted order is numeric order.
  for (int i = 0; i < 32; ++i) tagged->tags.push_back((i < 10 ? "t0" : "t") + std::to_string(i));
  Frame();
  EXPECT_EQ(Count(Log(), kWarning), 0) << "32 tags fit";
  EXPECT_EQ(TagIndexMap.size(), 32u) << "the frame numbers the project's tags";

  tagged->tags.push_back("t32");
  // Starts at 0, which differs from the expected 1, so a process hook that never ran would fail
  // the check.
  uint32_t mask_in_process = 0;
  tagged->process = [&](FrameRenderLists*) { mask_in_process = tags_mask_from_text("t32"); };
  Frame();
  Frame();
  // The log still holds the 32-tag frame, which added none, so the two come from the two frames
  // with 33 tags.
  EXPECT_EQ(Count(Log(), kWarning), 2);
  EXPECT_EQ(Count(Log(), "[gather_engine_component_tags :"), 2);
  EXPECT_EQ(TagIndexMap.size(), 33u);
  // t32 sorts last and gets index 32; the bit wraps round modulo 32, so its mask is 1 << 0, the
  // same as that of t00.
  EXPECT_EQ(mask_in_process, 1u) << "numbered before the components run; index 32 sets bit 0";
}

}  // namespace
