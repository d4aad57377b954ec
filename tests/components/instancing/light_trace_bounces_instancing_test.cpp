// The light and trace-bounces generators on the CPU (no device: sets count but hold no
// buffers, programs cannot be bound): their variables, the blocks they fill (as offset
// tables and from real captures), the light box of a directional capture and the bytes a
// spot capture leaves alone, the counts and group counts, the light's mask precedence and
// its task's dependency, the trace source's link precedence, the root-group voxelizer,
// the passes the trace run ignores, and the failures both report.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_light.h"
#include "components/instancing/instancing_trace_bounces.h"
#include "components/scene/scene_components.h"
#include "components/scene/shadowmap_capture.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/test_components.h"
#include "support/variable_table.h"

namespace {

// Keeps severity and text in arrival order and drops the id, so a test can check how many reports
// came, at what level, or that none came at all.
struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override { got.emplace_back(severity, text); }
  std::vector<std::pair<int, std::string>> got;
};

// Publishes an instance set (or none) as a generator does on "inst".
class SetPublisher : public OneOutputComponent {
 public:
  // The base is built before record_, but publishing waits for the constructor body, when record_
  // exists and is filled. The pin gets the address of a member, so the record lives as long as
  // this component. The set is borrowed: nothing here frees it.
  SetPublisher(const std::string& name, InstancingBuffers* set) : OneOutputComponent(114, name) {
    record_.name = name + "/internal";
    record_.buffers = set;
    Publish("inst", PinTypeInstances, &record_);
  }
  // Public so that a test can compare its address with what the generator resolved.
  InstancingResource record_;
};

// Works through globals (the current root, the registries, FrameItemList, CurrentRaytracer), so
// whatever a test sets there must be undone before the next one starts.
class LightTraceInstancing : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    scene_components_init();
    instancing_components_init();
    // Retired entities and frame items from earlier work are dropped here, because tests below
    // check the exact size of FrameItemList.
    entReleaseRetired();
    FrameItemList.clear();
    ComponentStatusListeners.push_back(&messages_);
  }
  // Takes the fixture's own pointers out of the globals before the base fixture shuts down. The
  // listener list holds the raw address of messages_, which dies with this object, so it has to be
  // erased here.
  void TearDown() override {
    std::erase(ComponentStatusListeners, &messages_);
    CurrentRaytracer = nullptr;
    FrameItemList.clear();
    for (InstancingBuffers* set : sets_) instancing_destroy_buffers(set);
    project_contexts_reset_for_tests();
    entReleaseRetired();
    CoreTest::TearDown();
  }
  // Builds a component through the registry factory of its type row (43 is the light generator, 47
  // the trace one) and hands it to the group, or to the root when none is given. The cast yields
  // null when the row makes another type, which the ASSERT_NE checks in VariablesAndPins would
  // show.
  template <typename T>
  T* Make(int32_t row, const std::string& name, ComponentGroup* group = nullptr) {
    EngineComponent* made = ComponentTypeRegistry[row].factory(name);
    (group ? group : CurrentRoot)->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  // Makes a capture whose numbers reappear in the expected blocks: type 0 gives a spot light and 1
  // a directional one, while width 8, height 6 and far plane 40 become the light box.
  shadowmapcapturefx* Capture(const std::string& name, int type) {
    auto* capture = Make<shadowmapcapturefx>(shadowmapcapturefx::kTypeIndex, name);
    capture->type.value[0] = static_cast<float>(type);
    const float dimensions[3] = {8.0f, 6.0f, 0.0f};
    for (int i = 0; i < 3; ++i) capture->dimensions.value[i] = dimensions[i];
    capture->position.value[0] = 1.0f;
    capture->position.value[1] = 2.0f;
    capture->position.value[2] = 3.0f;
    capture->rotation.value[1] = 90.0f;
    capture->far_plane.value[0] = 40.0f;
    // The variables are applied first and the light's transformation is set up after them, so that
    // the tests can compare a block with the light's matrices without running a frame.
    capture->ApplyVariables();
    entSetupTransformation(capture->light());
    return capture;
  }
  // Assigns the connection list instead of appending to it, so a second Link on the same pin
  // replaces the first. The component is notified after the change, when the pin already holds the
  // new id.
  static void Link(EngineComponent* to, InputPin* pin, int32_t output_id) {
    pin->connections = {output_id};
    to->OnInputConnected(pin->id);
  }
  // The fixture owns the set through sets_ and destroys it in TearDown; callers just borrow the
  // pointer.
  InstancingBuffers* Set(uint32_t count) {
    sets_.push_back(instancing_create_buffers(count));
    return sets_.back();
  }

  Messages messages_;
  std::vector<InstancingBuffers*> sets_;
};

// Reads a T at a byte offset, not an element index: offset 20 in a block of floats is the sixth
// float. The memcpy keeps the read valid whatever the block's declared type or alignment.
template <typename T>
T At(const void* block, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof(T));
  return v;
}

TEST_F(LightTraceInstancing, VariablesAndPins) {
  auto* light = Make<instancinglightfx>(43, "L");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->GetTypeName(), "InstancingLight");
  expect_variable_table(light->node, {
                                         {"replicas", CvarTypeInt, {1000, 0, 0, 0}, 0, 0, false},
                                         {"surface distance", CvarTypeFloat, {0, 0, 0, 0}, 0, 10, false},
                                         {"seed", CvarTypeFloat, {50, 0, 0, 0}, 0, 100, false},
                                         {"near plane scale", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
                                         {"far plane scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, false},
                                         {"modulate size by mask", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
                                         {"only on mask edge", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
                                     });
  ASSERT_EQ(light->declared_inputs.size(), 3u);
  EXPECT_EQ(light->declared_inputs[0]->name, "fx_ent");
  EXPECT_EQ(light->declared_inputs[1]->name, "txt mask");
  EXPECT_EQ(light->declared_inputs[2]->name, "im");
  EXPECT_EQ(light->set()->count, 1000u) << "made for \"replicas\"";

  auto* trace = Make<instancingtracebouncesfx>(47, "T");
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->GetTypeName(), "InstancingTraceBounces");
  expect_variable_table(trace->node, {
                                         {"Position", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, false},
                                         {"Source Instances", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
                                         {"Bounces", CvarTypeInt, {4, 0, 0, 0}, 0, 0, true},
                                         {"Max Distance", CvarTypeFloat, {500, 0, 0, 0}, 1, 1000, true},
                                     });
  ASSERT_EQ(trace->declared_inputs.size(), 1u);
  EXPECT_EQ(trace->declared_inputs[0]->name, "inst");
  EXPECT_EQ(trace->set()->count, 32u);
  // The rotation and scale pointers start at a real variable, so finding them null afterwards
  // proves that GetTransformVariables cleared them and did not just leave them alone.
  Cvar *p = nullptr, *r = &trace->bounces, *s = &trace->bounces;
  EXPECT_TRUE(trace->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, &trace->position);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s, nullptr);
}

TEST_F(LightTraceInstancing, BlockLayouts) {
  using L = LightInstancingParams;
  // Matrices take 64 bytes. The three floats of capture_position cover 192 to 203, so seed fills
  // the fourth word of that 16-byte row; a field added or moved before another shifts the offsets
  // after it and fails here.
  const std::pair<size_t, size_t> light_rows[] = {
      {offsetof(L, light_projection), 0},   {offsetof(L, light_box), 64},        {offsetof(L, capture_transform), 128},
      {offsetof(L, capture_position), 192}, {offsetof(L, seed), 204},            {offsetof(L, replicas), 208},
      {offsetof(L, surface_distance), 212}, {offsetof(L, modulate_by_mask), 216}, {offsetof(L, mask_edge_only), 220},
      {offsetof(L, near_plane_scale), 224}, {offsetof(L, far_plane_scale), 228}, {offsetof(L, reserved), 232},
  };
  for (const auto& [got, want] : light_rows) EXPECT_EQ(got, want);
  EXPECT_EQ(offsetof(TraceBouncesInstancingParams, transform), 0u);
  EXPECT_EQ(offsetof(TraceBouncesInstancingParams, source_count), 64u);
}

// The scalar fields from the variables, the capture's matrices at 0 and 128, its position
// at 192; a directional capture's box at 64; a spot capture leaves 64..127 as they were.
TEST_F(LightTraceInstancing, LightBlockFromTheCapture) {
  auto* light = Make<instancinglightfx>(43, "L");
  // The inputs are picked to show the conversion: 77.9 becomes 77 and 12.7 becomes 12, so integers
  // are truncated, not rounded. For the switches 0.4 reads as 0 and 0.6 as 1, so a value that is
  // merely non-zero does not turn one on.
  light->replicas.value[0] = 77.9f;
  light->surface_distance.value[0] = 0.25f;
  light->seed.value[0] = 12.7f;
  light->near_plane_scale.value[0] = 0.1f;
  light->far_plane_scale.value[0] = 0.9f;
  light->modulate_by_mask.value[0] = 0.4f;
  light->only_on_mask_edge.value[0] = 0.6f;

  // No source: the scalars only.
  light->Generate();
  // A reference to the generator's own block, so the checks further down see what the latest
  // Generate wrote, including bytes that a run left untouched.
  const LightInstancingParams& p = light->params();
  EXPECT_EQ(p.seed, 12);
  EXPECT_EQ(p.replicas, 77);
  EXPECT_EQ(p.surface_distance, 0.25f);
  EXPECT_EQ(p.modulate_by_mask, 0);
  EXPECT_EQ(p.mask_edge_only, 1);
  EXPECT_EQ(p.near_plane_scale, 0.1f);
  EXPECT_EQ(p.far_plane_scale, 0.9f);
  const InstanceParams want_block{77, 3, 0, 77};
  EXPECT_EQ(std::memcmp(&light->set()->params, &want_block, sizeof(want_block)), 0) << "word 3 is \"replicas\"";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.light_projection.m[i], 0.0f);

  shadowmapcapturefx* directional = Capture("sun", 1);
  ASSERT_EQ(directional->light()->light_type, kLightDirectional);
  Link(light, light->source_input(), directional->all_outputs[0]->id);
  light->Generate();
  EXPECT_EQ(std::memcmp(&p.light_projection, &directional->light()->projection, 64), 0);
  const Matrix transform = directional->ItemTransform();
  EXPECT_EQ(std::memcmp(&p.capture_transform, &transform, 64), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.capture_position[i], directional->position.value[i]);
  // Scale sits on the diagonal and translation in the fourth column. It takes a unit cube to x
  // -4..4 (8 wide, moved by half), y -3..3 (6 high) and z 0..40, so depth starts at the light and
  // is not centred.
  const float box[16] = {8, 0, 0, -4, 0, 6, 0, -3, 0, 0, 40, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.light_box.m[i], box[i]) << "element " << i;
  EXPECT_EQ(light->last_groups, 0u) << "no shadow map outside the capture's stage: nothing dispatched";

  // A spot capture: its own matrices, the directional box kept.
  shadowmapcapturefx* spot = Capture("spot", 0);
  ASSERT_EQ(spot->light()->light_type, kLightSpot);
  Link(light, light->source_input(), spot->all_outputs[0]->id);
  light->Generate();
  EXPECT_EQ(std::memcmp(&p.light_projection, &spot->light()->projection, 64), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.light_box.m[i], box[i]) << "element " << i;

  // A fresh generator over the spot capture: bytes 64..127 stay zero.
  auto* fresh = Make<instancinglightfx>(43, "F");
  Link(fresh, fresh->source_input(), spot->all_outputs[0]->id);
  fresh->Generate();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fresh->params().light_box.m[i], 0.0f);
}

TEST_F(LightTraceInstancing, LightGroupsCoverEveryReplica) {
  // The count is replicas divided by 64, rounded up: 64 fits one group, 65 needs two, and 1000 /
  // 64 = 15.6 gives 16. Zero replicas give zero groups.
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 0}, {1, 1}, {63, 1}, {64, 1}, {65, 2}, {1000, 16}, {1048576, 16384}};
  for (const auto& [replicas, groups] : rows) EXPECT_EQ(light_instancing_groups(replicas), groups) << replicas;
  // Variables out of range count as 0 or the cap, never as a wrapped size.
  auto* light = Make<instancinglightfx>(43, "L");
  // 5e9 does not fit in 32 bits and would wrap to 705032704; the expected value is the cap of
  // 1048576, which is 16384 full groups.
  const std::pair<float, uint32_t> counts[] = {{-5.0f, 0}, {0.0f, 0}, {2.9f, 2}, {5e9f, 1048576}};
  for (const auto& [value, count] : counts) {
    light->replicas.value[0] = value;
    EXPECT_EQ(light->Count(), count) << value;
  }
}

TEST_F(LightTraceInstancing, TraceCountsAndThreads) {
  // The rows fit count = max(1, whole bounces) x max(1, sources) and threads = max(1, sources). So
  // 2.9 bounces over 3 sources give 2 x 3 = 6 instances on 3 threads, and zero for both still
  // gives one of each.
  struct Row {
    float bounces;
    uint32_t source_count;
    uint32_t count, threads;
  } rows[] = {{4, 1000, 4000, 1000}, {0, 1000, 1000, 1000}, {-2, 7, 7, 7}, {4, 0, 4, 1}, {0, 0, 1, 1}, {2.9f, 3, 6, 3}};
  for (const Row& row : rows) {
    const TraceBouncesCounts counts = trace_bounces_counts(row.bounces, row.source_count);
    EXPECT_EQ(counts.count, row.count) << row.bounces << " x " << row.source_count;
    EXPECT_EQ(counts.threads, row.threads) << row.bounces << " x " << row.source_count;
  }
  EXPECT_EQ((trace_bounces_counts(4, 1000).threads + 63) / 64, 16u) << "1000 sources run in 16 groups";
}

// "txt mask" holding a texture wins over the capture's mask; a linked record without a
// texture, or no link, leaves the capture's.
TEST_F(LightTraceInstancing, LightMaskPrecedence) {
  auto* light = Make<instancinglightfx>(43, "L");
  shadowmapcapturefx* capture = Capture("cap", 0);
  Link(light, light->source_input(), capture->all_outputs[0]->id);
  ASSERT_EQ(light->Capture(), capture);
  // Without this the later comparisons could pass with null on both sides and prove nothing about
  // the fallback.
  ASSERT_NE(capture->mask(), nullptr);
  EXPECT_EQ(light->Mask(*capture), capture->mask());

  // Just the address of this texture is compared, so it needs no contents.
  GFXAPI::Texture own;
  auto* with_texture = new TexturePublisher("with", &own);
  auto* without_texture = new TexturePublisher("without", nullptr);
  CurrentRoot->AddComponent(with_texture);
  CurrentRoot->AddComponent(without_texture);
  Link(light, light->mask_input(), with_texture->out->id);
  EXPECT_EQ(light->Mask(*capture), &own);
  Link(light, light->mask_input(), without_texture->out->id);
  EXPECT_EQ(light->Mask(*capture), capture->mask());
  // The pin is emptied without calling OnInputDisconnected, so the fallback has to follow from the
  // pin's connections and not from the notification.
  light->mask_input()->connections.clear();
  EXPECT_EQ(light->Mask(*capture), capture->mask());
}

// Only a capture is a source; the task waits for the capture's Deferred stage.
TEST_F(LightTraceInstancing, LightSourceAndTask) {
  auto* light = Make<instancinglightfx>(43, "L");
  auto* other = new TestComponent("other");
  CurrentRoot->AddComponent(other);
  Link(light, light->source_input(), other->out->id);
  // Source gives back whatever component is linked, while Capture narrows it to a shadow map
  // capture. The task is still queued for the wrong kind of source, just without a dependency.
  EXPECT_EQ(light->Source(), other);
  EXPECT_EQ(light->Capture(), nullptr);
  FrameRenderLists lists;
  light->Process(&lists, Timestep{});
  ASSERT_EQ(lists.tasks.size(), 1u);
  EXPECT_TRUE(lists.tasks[0].dependencies.empty());

  shadowmapcapturefx* capture = Capture("cap", 0);
  Link(light, light->source_input(), capture->all_outputs[0]->id);
  // A separate list, so the size of 1 counts this Process call alone.
  FrameRenderLists with_capture;
  light->Process(&with_capture, Timestep{});
  ASSERT_EQ(with_capture.tasks.size(), 1u);
  ASSERT_EQ(with_capture.tasks[0].dependencies.size(), 1u);
  EXPECT_EQ(with_capture.tasks[0].dependencies[0].owner, capture);
  EXPECT_EQ(with_capture.tasks[0].dependencies[0].pass, Renderer::Deferred);
  EXPECT_EQ(with_capture.tasks[0].owner, light);
}

// With a capture and both textures, a program that cannot be bound (no device here) is
// reported as an error on every run.
TEST_F(LightTraceInstancing, LightReportsAProgramThatCannotBeBound) {
  auto* light = Make<instancinglightfx>(43, "L");
  shadowmapcapturefx* capture = Capture("cap", 0);
  Link(light, light->source_input(), capture->all_outputs[0]->id);
  GFXAPI::Texture depth;
  // A depth texture in the first slot takes Generate past the point where it stops quietly for
  // lack of one, on to binding the program.
  capture->light()->shadow_maps[0] = &depth;
  light->Generate();
  light->Generate();
  // Emptied again because the texture is a local, and because the last run below needs a capture
  // without depth.
  capture->light()->shadow_maps[0] = nullptr;
  // Two runs give two reports: the failure flag checked below does not silence the second one.
  ASSERT_EQ(messages_.got.size(), 2u);
  for (const auto& [severity, text] : messages_.got) {
    EXPECT_EQ(severity, 2);
    EXPECT_FALSE(text.empty());
  }
  EXPECT_TRUE(light->code.program_failed);
  messages_.got.clear();
  light->Generate();
  EXPECT_TRUE(messages_.got.empty()) << "no depth: nothing runs, nothing is reported";
}

// The linked set wins over "Source Instances"; unlinking falls back to the name; a name
// of another type, or nothing, finds none.
TEST_F(LightTraceInstancing, TraceSourcePrecedence) {
  auto* trace = Make<instancingtracebouncesfx>(47, "T");
  EXPECT_EQ(trace->SourceInstances(), nullptr);

  InstancingResource named;
  named.name = "named/instances";
  named.buffers = Set(3);
  // The registry holds addresses of locals of this test, so it is cleared on the last line, before
  // they go out of scope.
  CurrentRegistry->resources[named.name] = &named;
  TextureResource texture;
  texture.type = PinTypeTexture;
  texture.name = "a/texture";
  CurrentRegistry->resources[texture.name] = &texture;

  trace->source_instances.text = named.name;
  EXPECT_EQ(trace->SourceInstances(), &named);
  auto* linked = new SetPublisher("G", Set(5));
  CurrentRoot->AddComponent(linked);
  Link(trace, trace->source_input(), linked->out->id);
  EXPECT_EQ(trace->SourceInstances(), &linked->record_);
  trace->source_input()->connections.clear();
  trace->OnInputDisconnected(trace->source_input()->id);
  EXPECT_EQ(trace->SourceInstances(), &named);
  trace->source_instances.text = texture.name;
  EXPECT_EQ(trace->SourceInstances(), nullptr);
  // The pin is declared as instances but carries a texture record, so the pin's type cannot reject
  // it and the value's own type must. "Source Instances" still names a texture here, so the name
  // offers no set either.
  auto* wrong = new TexturePublisher("tex", nullptr, PinTypeInstances);
  CurrentRoot->AddComponent(wrong);
  Link(trace, trace->source_input(), wrong->out->id);
  EXPECT_EQ(trace->SourceInstances(), nullptr) << "a linked value of another type";
  CurrentRegistry->resources.clear();
}

// The run needs a source, a current ray tracer and a voxelizer held by the root group
// itself (one in a child group does not count); passes other than Deferred do nothing.
// Without them only the frame item is pushed and the block keeps the set's count. (The
// run that dispatches needs a device: light_trace_bounces_instancing_gpu.cpp.)
TEST_F(LightTraceInstancing, TraceRunNeedsSourceTracerAndRootVoxelizer) {
  auto* trace = Make<instancingtracebouncesfx>(47, "T");
  trace->position.value[0] = 2.0f;
  // A source of 1000 would raise the set to 4 x 1000 = 4000 instances if the run went through, so
  // a count still at 32 shows that it stopped early.
  auto* source = new SetPublisher("G", Set(1000));
  CurrentRoot->AddComponent(source);
  Link(trace, trace->source_input(), source->out->id);
  auto* tracer = new TestComponent("rt", 4);
  CurrentRoot->AddComponent(tracer);
  CurrentRaytracer = tracer;

  ComponentGroup* child = CurrentRoot->AddGroup("child");
  child->AddComponent(new TestComponent("vox", 5));
  // Taken after the position was set, so the 2 in x shows up in the frame item's translation.
  const Matrix item = trace->Transform();
  trace->Run(nullptr, item, Renderer::Deferred);
  EXPECT_FALSE(instancingtracebouncesfx::RootHoldsVoxelizer());
  EXPECT_EQ(trace->last_threads, 0u) << "a voxelizer in a child group enables nothing";
  EXPECT_EQ(trace->set()->count, 32u);
  ASSERT_EQ(FrameItemList.size(), 1u);
  // The bounds are read as two corners of three floats: byte 0 is the low x and byte 20 the high z
  // of a box from -0.5 to 0.5.
  EXPECT_EQ(At<float>(FrameItemList[0].bounds, 0), -0.5f);
  EXPECT_EQ(At<float>(FrameItemList[0].bounds, 20), 0.5f);
  EXPECT_EQ(FrameItemList[0].local.at(0, 3), 2.0f);

  CurrentRoot->AddComponent(new TestComponent("vox", 5));
  EXPECT_TRUE(instancingtracebouncesfx::RootHoldsVoxelizer());
  // Source, tracer and root voxelizer are all in place by now, so the pass number alone keeps
  // these runs from doing anything.
  for (int32_t pass : {1, 2, 3, 6, 7, 20}) trace->Run(nullptr, item, pass);
  EXPECT_EQ(FrameItemList.size(), 1u) << "other passes do nothing";

  CurrentRaytracer = nullptr;
  trace->Run(nullptr, item, Renderer::Deferred);
  EXPECT_EQ(trace->last_threads, 0u) << "no ray tracer";
  EXPECT_EQ(trace->set()->count, 32u);
  // The tracer comes back as the source goes, so each of these last runs lacks a single condition
  // and its result can be put down to that one.
  trace->source_input()->connections.clear();
  CurrentRaytracer = tracer;
  trace->Run(nullptr, item, Renderer::Deferred);
  EXPECT_EQ(trace->last_threads, 0u) << "no source";
  EXPECT_TRUE(messages_.got.empty()) << "nothing missing is reported";
  // One item from each of the three Deferred runs: a run that dispatches nothing still pushes its
  // item.
  EXPECT_EQ(FrameItemList.size(), 3u);
}

}  // namespace
