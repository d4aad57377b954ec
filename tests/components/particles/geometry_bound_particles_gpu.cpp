// The geometry-bound particle members on lavapipe, validation on. Component side: the
// geometry and instances emitters' blocks, budgets and bindings frame by frame, the
// geometry attractor's closest-face buffer sizing and partial uploads, the along-path
// samples (with and without the timeline's keyframes) and the primitive constraint as a
// container sees it. In real containers: births on a scene's surfaces and at instances,
// the attractor's pull and remembered faces, particles carried along a path, and the
// path's uploads ordered around the lifecycle's reads through its address.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/particles/geometry_bound_emitters.h"
#include "components/particles/geometry_bound_modifiers.h"
#include "components/particles/lifecycle_injection.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/framework/modifier_injection.h"
#include "engine/api/gpu_access.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity_resource.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/keyframe_hooks.h"
#include "support/particle_twins.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "system/event_log.h"
#include "timeline/keyframes.h"

namespace {

// Copies the four bytes instead of casting the pointer, so the block needs no alignment. There is
// no bounds check: at + 4 must not pass the end of the block.
int32_t int_at(const uint8_t* block, uint32_t at) {
  int32_t v;
  std::memcpy(&v, block + at, 4);
  return v;
}
float float_at(const uint8_t* block, uint32_t at) {
  float v;
  std::memcpy(&v, block + at, 4);
  return v;
}
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A scene component whose "entity" output publishes itself, with the sub-items a test
// sets.
class SubItemSource : public OneOutputComponent {
 public:
  // The published record is a member, so the output points into this object, which must stay at
  // one address while anything is linked to it. The record names the component, and the sub-items
  // are handed out afresh at each call, so a test can change items between two frames.
  explicit SubItemSource(const std::string& name) : OneOutputComponent(1, name) {
    record_.type = PinTypeEntity;
    record_.component = this;
    Publish("entity", PinTypeEntity, &record_);
  }
  std::vector<int32_t> GetSubItems() override { return items; }
  std::vector<int32_t> items;

 private:
  EntityResource record_;
};

// An instancing output: its record and a set whose count the test sets.
class SetSource : public OneOutputComponent {
 public:
  // Room for four instances, at 48 bytes (three rows of four floats) for a transform and 8 for a
  // colour. The two buffers are plain members given only a size; the budget test compares their
  // addresses and never looks at their contents.
  explicit SetSource(const std::string& name) : OneOutputComponent(60, name) {
    transforms.size = 48 * 4;
    colors.size = 8 * 4;
    set.transforms = &transforms;
    set.colors = &colors;
    set.params_binding = BufferBinding::CpuData(&set.params, sizeof(set.params));
    record_.buffers = &set;
    Publish("inst", PinTypeInstances, &record_);
  }
  GpuBuffer transforms, colors;
  InstancingBuffers set;

 private:
  InstancingResource record_;
};

// Publishes a value of the test's on an output of the test's kind.
class OneOutputPublisher : public OneOutputComponent {
 public:
  // Hands the caller's pointer on as it is. This class neither copies nor frees the value, so it
  // has to stay in place while frames run that read it.
  OneOutputPublisher(const std::string& name, const std::string& pin, int32_t pin_type, Resource* value)
      : OneOutputComponent(60, name) {
    Publish(pin, pin_type, value);
  }
};

// Gives each test the device, the source shaders, a fresh current project and the particle
// component types. The component registry, the frame item list, the seed counter and the log are
// global, so SetUp and TearDown bring them back to a known state; otherwise results would depend
// on the tests run before.
class GeometryBoundOnDevice : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    // A project has to be current before a test builds anything, because Make and Add put their
    // components into CurrentRoot.
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    // The counter is shared by all instances emitters and feeds their seeds, so it starts over for
    // each test.
    particleemitterinstancesfx::reset_seed_counter();
    FrameItemList.clear();
    EventLog::Clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    keyframes_reset_for_tests();
    // The factories sit in a global table, so the listed rows are emptied again. The base fixture
    // goes down last, which lets the resets before it run with what it set up.
    for (int row : {12, 14, 15, 16, 17, 30, 32, 34}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ShaderScratchVulkanTest::TearDown();
  }
  // Builds the component through the registry row of its type, the way a type number leads to a
  // component, and adds it to the given group or, without one, to the current root. The cast gives
  // null if the row's factory makes some other type.
  template <typename T>
  T* Make(const std::string& name, ComponentGroup* group = nullptr) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    (group ? group : CurrentRoot)->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
  template <typename T>
  T* Add(T* component) {
    CurrentRoot->AddComponent(component);
    return component;
  }
  // Compares names exactly and gives the first match, or null when the component has no such
  // input.
  static InputPin* InputNamed(EngineComponent* c, const std::string& name) {
    for (InputPin* pin : c->all_inputs)
      if (pin->name == name) return pin;
    return nullptr;
  }
};

// Time 1 s, then a step of 1/60 s. The time stays the same however often a test hands this over;
// the emission budgets depend on the step.
constexpr Timestep kFrame60{1.0f, 1.0f / 60.0f, false};

// The labels and inputs are compared as whole lists, so an added, missing or reordered variable or
// pin fails the test, not only a renamed one. The second half checks what each component already
// has right after its construction.
TEST_F(GeometryBoundOnDevice, RowsVariablesAndPins) {
  struct Row {
    int32_t index;
    const char* type_name;
    const char* display;
    std::vector<std::string> labels;
    std::vector<std::string> inputs;
  };
  const Row rows[] = {
      {15, "ParticleEmitterGeometry", "Particle Emitter: Geometry",
       {"Area Constrained", "Position", "Radius", "Falloff", "Inverse Falloff", "emission rate", "lifetime",
        "lifetime randomness", "color", "seed", "surface distance", "transfer alpha to modifier factor"},
       {"mf", "fx_ent"}},
      {16, "ParticleEmitterInstances", "Particle Emitter: Instances",
       {"emission rate", "size", "lifetime", "lifetime randomness", "position randomness", "color", "seed",
        "random source instance"},
       {"inst"}},
      {30, "ParticleModifierPrimitiveConstraint", "Particle Modifier: Primitive Constraint",
       {"size", "strength", "primitive"}, {"modifier"}},
      {32, "ParticleModifierGeometryAttractor", "Particle Modifier: Geometry Attractor",
       {"Strength", "Strength Modifier Factor", "Min Distance", "Min Distance Modifier Factor", "Search Distance",
        "Reattach Probability"},
       {"fx_ent"}},
      {34, "ParticleModifierAlongPath", "Particle Modifier: Along Path",
       {"Start Time", "Stop Time", "Position", "Rotation", "Scale", "Attraction", "Velocity"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[r.index];
    EXPECT_EQ(info.type_name, r.type_name);
    EXPECT_EQ(info.display_name, r.display);
    EXPECT_EQ(info.category, 2);
    ASSERT_NE(info.factory, nullptr);
    EngineComponent* made = info.factory("N");
    CurrentRoot->AddComponent(made);
    std::vector<std::string> labels, inputs;
    for (Cvar* v : made->GetVariablesNode()->variables) labels.push_back(v->name);
    for (InputPin* pin : made->all_inputs) inputs.push_back(pin->name);
    EXPECT_EQ(labels, r.labels);
    EXPECT_EQ(inputs, r.inputs);
    ASSERT_EQ(made->all_outputs.size(), 1u);
    EXPECT_EQ(made->all_outputs[0]->name, "modifier");
    EXPECT_EQ(made->all_outputs[0]->type, PinTypeParticleModifier);
  }
  // The instances emitter's output is made before its input; its texts are there at once.
  auto* instances = Make<particleemitterinstancesfx>("I");
  EXPECT_LT(instances->output()->id, instances->instances_input()->id);
  EXPECT_NE(instances->resource().callCode.find("instance_params_{Name}.instance_count"), std::string::npos);
  EXPECT_EQ(instances->resource().birth_try_calls, 1u);  // its source search can fail
  EXPECT_EQ(instances->resource().params_buffer, instances->params_buffer());
  EXPECT_FALSE(instances->color.show_alpha);
  EXPECT_TRUE(instances->color.keyframeable);
  auto* geometry = Make<particleemittergeometryfx>("G");
  // Unlike the instances emitter, the geometry emitter has no call text when it is made.
  // ApplyVariables is what fills its texts, so it must run before they are looked at.
  EXPECT_TRUE(geometry->resource().callCode.empty());
  geometry->ApplyVariables();
  EXPECT_EQ(geometry->resource().params_buffer, nullptr);
  EXPECT_EQ(geometry->resource().birth_try_calls, 0u);
  EXPECT_NE(geometry->resource().paramsCode.find("#include_multiple <shaders/emitters/geometry_emitter_inl.comp>"),
            std::string::npos);
  auto* path = Make<particlemodifieralongpathfx>("A");
  // Room for the largest path: 1024 samples of 48 bytes, three rows of four floats each, make
  // 49152.
  EXPECT_EQ(path->path_buffer()->size, 49152u);
  EXPECT_EQ(path->params_buffer()->size, 24u);
  EXPECT_LT(path->path_buffer()->id, path->params_buffer()->id);
  auto* attractor = Make<particlemodifiergeometryattractorfx>("GA");
  EXPECT_EQ(attractor->resource().params_buffer, attractor->params_buffer());
  EXPECT_TRUE(attractor->resource().callCode.empty());
  // Null is passed for all three results, so the attractor has to answer false without writing
  // through them.
  EXPECT_FALSE(attractor->GetTransformVariables(nullptr, nullptr, nullptr));
}

// --- Geometry emitter ---------------------------------------------------------------------

TEST_F(GeometryBoundOnDevice, GeometryBlockFollowsTheSubItems) {
  namespace gb = geometry_emitter_block;
  auto* source = Add(new SubItemSource("mesh"));
  auto* emitter = Make<particleemittergeometryfx>("G");
  emitter->emission_rate.value[0] = 100.0f;
  // The pointer is taken once and read after each Process, so the test relies on the emitter
  // keeping the same CPU memory for its block.
  const uint8_t* block = emitter->params_buffer()->cpu_data.get();
  std::memset(const_cast<uint8_t*>(block), 0x7f, gb::kSize);  // reserved words must be rewritten
  const Timestep step{1.0f, 0.05f, false};

  // No link: nothing to emit on, the range 0 before any.
  emitter->Process(nullptr, step);
  EXPECT_EQ(int_at(block, gb::kPending), 0);
  EXPECT_EQ(int_at(block, gb::kFirstSubItem), 0);
  EXPECT_EQ(int_at(block, gb::kSubItemCount), 0);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(int_at(block, gb::kReserved + 4 * k), 0);

  emitter->entity_input()->connections = {source->out->id};
  source->items = {7, 8, 9};
  // A rate of 100 a second over 0.05 s makes 5 births. Of the list {7, 8, 9} only the first number
  // and the length reach the block, so the program sees a run of consecutive sub-items.
  emitter->Process(nullptr, step);
  EXPECT_EQ(int_at(block, gb::kPending), 5);
  EXPECT_EQ(int_at(block, gb::kFirstSubItem), 7);
  EXPECT_EQ(int_at(block, gb::kSubItemCount), 3);
  EXPECT_FLOAT_EQ(float_at(block, gb::kEmissionCount), 5.0f);

  // A frame without sub-items keeps the range, emits nothing, drops the carry.
  source->items.clear();
  // A step of 0.015 s would be worth 1.5 births and leave half a birth in the carry. It has to be
  // exactly 0, or the births missed while the mesh was away would come out in a burst once it
  // returned.
  emitter->Process(nullptr, {1.0f, 0.015f, false});
  EXPECT_EQ(int_at(block, gb::kPending), 0);
  EXPECT_EQ(int_at(block, gb::kFirstSubItem), 7);
  EXPECT_EQ(int_at(block, gb::kSubItemCount), 3);
  EXPECT_EQ(emitter->budget().carry, 0.0);

  // Variables land at their offsets.
  emitter->area_constrained.value[0] = 1.0f;
  // Fractions on purpose: the mode 2.7 is cut down to 2, while the switch 0.6 has to read as 1 and
  // so cannot go through the same cut, which would make it 0.
  emitter->falloff.value[0] = 2.7f;
  emitter->inverse_falloff.value[0] = 0.6f;
  emitter->surface_distance.value[0] = 0.25f;
  emitter->transfer_alpha.value[0] = 1.0f;
  emitter->color.value[3] = 0.5f;
  source->items = {4};
  emitter->Process(nullptr, step);
  EXPECT_EQ(int_at(block, gb::kAreaConstrained), 1);
  EXPECT_EQ(int_at(block, gb::kFalloffMode), 2);
  EXPECT_EQ(int_at(block, gb::kFalloffInverse), 1);
  EXPECT_FLOAT_EQ(float_at(block, gb::kSurfaceDistance), 0.25f);
  EXPECT_EQ(int_at(block, gb::kTransferAlpha), 1);
  EXPECT_FLOAT_EQ(float_at(block, gb::kColor + 12), 0.5f);
  // The radius and the seed were not touched above, so these are the defaults of the variables as
  // they arrive in the block.
  EXPECT_FLOAT_EQ(float_at(block, gb::kRadius), 1.0f);
  EXPECT_FLOAT_EQ(float_at(block, gb::kSeed), 50.0f);
  EXPECT_EQ(int_at(block, gb::kFirstSubItem), 4);
  EXPECT_EQ(int_at(block, gb::kSubItemCount), 1);

  // The block reaches the program only as the extra buffer "{Name}".
  EXPECT_EQ(emitter->resource().params_buffer, nullptr);
  // The key is the literal text with its placeholder, not the emitter's own name. A missing key
  // makes at() throw, which fails the test too.
  EXPECT_EQ(emitter->resource().extra_buffers.at("{Name}").source, emitter->params_buffer());
  EXPECT_EQ(emitter->resource().extra_blocks.count("INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}"), 1u);
  EXPECT_EQ(emitter->resource().extra_blocks.count("INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}"), 1u);
}

// At 1/60 s and the default 50/s the carry gives 50 births a second, none on frames
// without sub-items; a link to an output that is no entity still names its owner.
TEST_F(GeometryBoundOnDevice, GeometryBudgetAndTheAreaItem) {
  auto* source = Add(new SubItemSource("mesh"));
  source->items = {2};
  auto* emitter = Make<particleemittergeometryfx>("G");
  emitter->entity_input()->connections = {source->out->id};
  int32_t total = 0;
  for (int f = 0; f < 60; ++f) {
    FrameRenderLists lists;
    emitter->Process(&lists, kFrame60);
    // 50 births a second are about 0.83 a frame. Cutting the fraction off each frame would give 0
    // births in the 60 frames and rounding it up would give 60, so only a carry from frame to
    // frame reaches 50.
    total += emitter->budget().pending;
    EXPECT_TRUE(lists.items.empty());  // area off: no item
  }
  EXPECT_EQ(total, 50);
  EXPECT_FALSE(emitter->GetTransformVariables(nullptr, nullptr, nullptr));
  EXPECT_TRUE(FrameItemList.empty());

  // Area on: an item with the volume matrix whose callback pushes at every call.
  emitter->area_constrained.value[0] = 1.0f;
  emitter->position.value[1] = 3.0f;
  emitter->radius.value[0] = 2.0f;
  Cvar *p = nullptr, *r = nullptr, *s = nullptr;
  // The emitter hands out pointers to its own variables. The region has no rotation, so that
  // pointer comes back null and a caller has to expect it; the radius takes the place of the
  // scale.
  EXPECT_TRUE(emitter->GetTransformVariables(&p, &r, &s));
  EXPECT_EQ(p, &emitter->position);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s, &emitter->radius);
  FrameRenderLists lists;
  emitter->Process(&lists, kFrame60);
  ASSERT_EQ(lists.items.size(), 1u);
  const RenderItem& item = lists.items[0];
  EXPECT_EQ(item.owner, emitter);
  EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
  // The item's matrix has the radius on its diagonal and the position in its last column, hence 2
  // at (0, 0) and 3 at (1, 3).
  EXPECT_EQ(item.transform.at(0, 0), 2.0f);
  EXPECT_EQ(item.transform.at(1, 3), 3.0f);
  // The camera is nothing but an address to recognise again in the frame item. Nothing may read
  // through it, as only an int lies there.
  int camera_tag = 0;
  auto* camera = reinterpret_cast<Camera*>(&camera_tag);
  item.callback(camera, item.transform, Renderer::Shadowmap, kFrame60);
  item.callback(camera, item.transform, Renderer::Geometry, kFrame60);
  // One entry for each of the two calls, though they name different passes: this callback does not
  // filter by pass, and it passes the camera on as the owner.
  ASSERT_EQ(FrameItemList.size(), 2u);
  EXPECT_EQ(FrameItemList[0].index, -1);
  EXPECT_EQ(FrameItemList[0].owner, static_cast<void*>(camera));
  EXPECT_EQ(FrameItemList[0].value, 1);

  // A link to a texture output names its owner, whose sub-items count (as written).
  auto* texture_owner = Add(new TestComponent("T"));
  emitter->entity_input()->connections = {texture_owner->out->id};
  // A step of one whole second would owe 50 births at the default rate, so a pending count of 0
  // comes from the missing sub-items and not from a budget below one.
  emitter->Process(nullptr, {1.0f, 1.0f, false});
  EXPECT_EQ(emitter->budget().pending, 0);
  // A dangling id: no component, nothing emitted, no crash.
  emitter->entity_input()->connections = {424242};
  emitter->Process(nullptr, {1.0f, 1.0f, false});
  EXPECT_EQ(emitter->budget().pending, 0);
}

// --- Instances emitter --------------------------------------------------------------------

TEST_F(GeometryBoundOnDevice, InstancesBudgetBindingsAndSeed) {
  namespace ib = instances_emitter_block;
  auto* source = Add(new SetSource("gen"));
  source->set.params.instance_count = 4;
  auto* emitter = Make<particleemitterinstancesfx>("I");
  // The second emitter never gets a link. It is there to show what happens without one: it still
  // draws a number from the shared seed counter and still adds its task to the lists.
  auto* other = Make<particleemitterinstancesfx>("J");
  const uint8_t* block = emitter->params_buffer()->cpu_data.get();
  const ParticleModifierResource& res = emitter->resource();
  emitter->instances_input()->connections = {source->out->id};

  int32_t total = 0;
  for (int f = 0; f < 60; ++f) {
    // The counter is read before both calls because the emitter processed first takes the value as
    // it stands and the other takes the next. With the default seed of 50, a counter of 6 gives
    // the first emitter the seed 56 and leaves the counter at 8.
    const uint32_t before = particleemitterinstancesfx::seed_counter();
    FrameRenderLists lists;
    emitter->Process(&lists, kFrame60);
    other->Process(&lists, kFrame60);
    EXPECT_EQ(particleemitterinstancesfx::seed_counter(), before + 2);
    EXPECT_FLOAT_EQ(float_at(block, ib::kSeed), static_cast<float>(before) + 50.0f);
    // 500 births a second are 8.33 a frame, so a frame gives 8 or 9 and the fraction is carried
    // on. After 60 frames the sum has to be 500 exactly, where 8 a frame would give only 480.
    const int32_t pending = int_at(block, ib::kPending);
    EXPECT_TRUE(pending == 8 || pending == 9) << pending;
    total += pending;
    ASSERT_EQ(lists.tasks.size(), 2u);
    EXPECT_EQ(lists.tasks[0].owner, emitter);
    EXPECT_TRUE(lists.items.empty());
  }
  EXPECT_EQ(total, 500);
  EXPECT_EQ(res.extra_buffers.at("InstanceTransformBuffer{Name}").source, &source->transforms);
  EXPECT_EQ(res.extra_buffers.at("InstanceColorBuffer{Name}").source, &source->colors);
  EXPECT_EQ(res.extra_buffers.size(), 3u);
  EXPECT_EQ(int_at(block, ib::kRandomSourceInstance), 1);
  EXPECT_FLOAT_EQ(float_at(block, ib::kHalfSize), 0.5f);

  // Delta 0, no set, an empty set, a set on an output of another kind: pending 0 and the
  // default set bound in place of the linked one.
  instancing_init_default_buffers();
  const InstancingBuffers* fallback = instancing_default_buffers();
  ASSERT_NE(fallback, nullptr);
  auto* texture_owner = Add(new TestComponent("T"));
  struct Case {
    const char* what;
    std::vector<int32_t> links;
    int32_t count;
    float delta;
  };
  const Case cases[] = {
      {"delta 0", {source->out->id}, 4, 0.0f},
      {"no link", {}, 4, 1.0f / 60.0f},
      {"an empty set", {source->out->id}, 0, 1.0f / 60.0f},
      {"a texture output", {texture_owner->out->id}, 4, 1.0f / 60.0f},
      {"a dangling id", {31337}, 4, 1.0f / 60.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emitter->instances_input()->connections = c.links;
    // Only the empty set gets the count 0. In the other cases the set still holds 4 instances, so
    // the link or the step alone must stop the births.
    source->set.params.instance_count = c.count;
    // Three frames in a row, so that a budget building up behind the missing set would show as
    // well: at 8.33 a frame it would have reached 25.
    for (int f = 0; f < 3; ++f) emitter->Process(nullptr, {1.0f, c.delta, false});
    EXPECT_EQ(int_at(block, ib::kPending), 0);
    EXPECT_EQ(res.extra_buffers.at("InstanceTransformBuffer{Name}").source, fallback->transforms);
    EXPECT_EQ(res.extra_buffers.at("InstanceColorBuffer{Name}").source, fallback->colors);
  }
}

// --- Geometry attractor -------------------------------------------------------------------

TEST_F(GeometryBoundOnDevice, AttractorSizesForTheFirstContainerOfTheRootGroup) {
  namespace gab = geometry_attractor_block;
  auto* attractor = Make<particlemodifiergeometryattractorfx>("GA");
  auto* container = Make<particlecontainerfx>("C");
  InputPin* modifier = InputNamed(container, "modifier");
  ASSERT_NE(modifier, nullptr);

  // Not linked yet: 48 bytes, no entries.
  attractor->Process(nullptr, kFrame60);
  // 48 bytes are the parameters alone. Each particle of the container adds an entry of 4 bytes
  // behind them.
  EXPECT_EQ(attractor->params_buffer()->size, 48u);
  EXPECT_EQ(attractor->nearest_face_buffer_size(), 0u);

  modifier->connections = {attractor->output()->id};
  struct Step {
    uint32_t capacity;
    uint64_t bytes;
    size_t log_lines;
  };
  // The sizes are 48 + 4 x capacity: 30000 gives 120048 and 30 gives 168. The second step repeats
  // the first and must not add a log line, the third shows that the buffer also shrinks. The
  // number of log lines is counted from the start of the test.
  const Step steps[] = {{30000, 120048, 1}, {30000, 120048, 1}, {30, 168, 2}};
  for (const Step& s : steps) {
    // The capacity is written straight into the container's buffer record, which is where the
    // attractor gets it, so no particle buffers of that size have to be built.
    container->buffers.max_particles = s.capacity;
    attractor->Process(nullptr, kFrame60);
    EXPECT_EQ(attractor->params_buffer()->size, s.bytes);
    EXPECT_EQ(attractor->nearest_face_buffer_size(), s.capacity);
    // A new size means a new allocation, so the resource must point at the current buffer. A
    // pointer kept from before the change would name a buffer the attractor no longer uses.
    EXPECT_EQ(attractor->resource().params_buffer, attractor->params_buffer());
    EXPECT_EQ(count_of(Log(), "Reallocating closest-face buffer for <GA>"), s.log_lines);
  }
  EXPECT_NE(Log().find("[particlemodifiergeometryattractorfx::Process : "), std::string::npos);
  EXPECT_NE(Log().find("Reallocating closest-face buffer for <GA> : 30000"), std::string::npos);
  EXPECT_EQ(int_at(attractor->block(), gab::kNearestFaceBufferSize), 30);
}

// The link is the same as in the test before and only the group differs. The attractor looks for
// its container among the components of the root group itself, so here it finds none and keeps the
// 48 bytes without entries or a log line.
TEST_F(GeometryBoundOnDevice, AttractorIgnoresAContainerInAChildGroup) {
  auto* attractor = Make<particlemodifiergeometryattractorfx>("GA");
  ComponentGroup* child = CurrentRoot->AddGroup("child");
  auto* container = Make<particlecontainerfx>("C", child);
  InputNamed(container, "modifier")->connections = {attractor->output()->id};
  container->buffers.max_particles = 500;
  attractor->Process(nullptr, kFrame60);
  EXPECT_EQ(attractor->params_buffer()->size, 48u);
  EXPECT_EQ(attractor->nearest_face_buffer_size(), 0u);
  EXPECT_EQ(count_of(Log(), "Reallocating"), 0u);
}

// The callback writes bytes 0-35 at every call, never the entries; sub-items -1 and 0
// without an entity.
TEST_F(GeometryBoundOnDevice, AttractorParametersAtEveryCall) {
  namespace gab = geometry_attractor_block;
  auto* attractor = Make<particlemodifiergeometryattractorfx>("GA");
  auto* container = Make<particlecontainerfx>("C");
  InputNamed(container, "modifier")->connections = {attractor->output()->id};
  // Eight particles make a buffer of 48 + 8 x 4 = 80 bytes, so the entries are bytes 48 to 79, the
  // ones filled and checked below.
  container->buffers.max_particles = 8;
  FrameRenderLists lists;
  attractor->Process(&lists, kFrame60);
  ASSERT_EQ(lists.items.size(), 1u);
  // Taken only after Process, which replaces the buffer when the capacity changes; a pointer from
  // before would lead into the old memory.
  uint8_t* bytes = attractor->params_buffer()->cpu_data.get();
  std::memset(bytes + 48, 0xab, 32);  // the program's entries
  const RenderItem& item = lists.items[0];
  item.callback(nullptr, item.transform, Renderer::Shadowmap, {12.345f, 0.01f, false});
  EXPECT_EQ(int_at(bytes, gab::kFirstSubItem), -1);
  EXPECT_EQ(int_at(bytes, gab::kSubItemCount), 0);
  // The frame number is the time at 100 frames a second, cut to a whole number: 12.345 s is 1234.5
  // and gives 1234, and 0.5 s gives 50.
  EXPECT_EQ(int_at(bytes, gab::kFrame), 1234);
  EXPECT_FLOAT_EQ(float_at(bytes, gab::kSearchDistance), 500.0f);
  EXPECT_FLOAT_EQ(float_at(bytes, gab::kReattachProbability), 0.1f);
  for (int k = 48; k < 80; ++k) EXPECT_EQ(bytes[k], 0xab);

  auto* source = Add(new SubItemSource("mesh"));
  source->items = {5, 6};
  attractor->entity_input()->connections = {source->out->id};
  // The item is the one made before the link existed. The callback follows the link when it runs,
  // so the new sub-items arrive without another Process.
  item.callback(nullptr, item.transform, Renderer::Geometry, {0.5f, 0.01f, false});
  EXPECT_EQ(int_at(bytes, gab::kFirstSubItem), 5);
  EXPECT_EQ(int_at(bytes, gab::kSubItemCount), 2);
  EXPECT_EQ(int_at(bytes, gab::kFrame), 50);
  // An output that is no entity, and an entity without sub-items: none.
  auto* texture_owner = Add(new TestComponent("T"));
  attractor->entity_input()->connections = {texture_owner->out->id};
  item.callback(nullptr, item.transform, Renderer::Geometry, {0.5f, 0.01f, false});
  EXPECT_EQ(int_at(bytes, gab::kFirstSubItem), -1);
  source->items.clear();
  attractor->entity_input()->connections = {source->out->id};
  item.callback(nullptr, item.transform, Renderer::Geometry, {0.5f, 0.01f, false});
  // Without sub-items the range goes back to -1 and 0. The geometry emitter behaves differently
  // here, as it keeps its last range and sets only its pending count to 0.
  EXPECT_EQ(int_at(bytes, gab::kFirstSubItem), -1);
  EXPECT_EQ(int_at(bytes, gab::kSubItemCount), 0);
  EXPECT_TRUE(FrameItemList.empty());
}

// The closest point is checked with the point above the face, past a corner and past an edge,
// since each takes its own way through the calculation. For (2, 2, 0) the nearest place on the
// edge from b to c, where x + y = 2, is (1, 1, 0).
TEST_F(GeometryBoundOnDevice, AttractorLawTwins) {
  const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
  struct Case {
    float p[3];
    float q[3];
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 3.0f}, {0.5f, 0.5f, 0.0f}},    // above the face
      {{-1.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},  // corner a
      {{3.0f, -1.0f, 1.0f}, {2.0f, 0.0f, 0.0f}},   // corner b
      {{1.0f, -2.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},   // edge ab
      {{2.0f, 2.0f, 0.0f}, {1.0f, 1.0f, 0.0f}},    // edge bc
  };
  for (const Case& k : cases) {
    const auto q = geometry_attractor_closest_point(k.p, a, b, c);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], k.q[i], 1e-6f);
  }
  const float p[3] = {0, 0, 20}, target[3] = {0, 0, 0};
  // The particle is 20 away and the minimum distance is 10. Strength 1 over 0.5 s takes it across
  // half of the 10 units in between, from 20 to 15. With strength 100 it stops at 10, and with a
  // minimum distance of 25 it does not move at all.
  EXPECT_NEAR(geometry_attractor_pull(p, target, 1.0f, 10.0f, 0.5f)[2], 15.0f, 1e-5f);
  EXPECT_NEAR(geometry_attractor_pull(p, target, 100.0f, 10.0f, 0.5f)[2], 10.0f, 1e-5f);  // never nearer
  EXPECT_EQ(geometry_attractor_pull(p, target, 1.0f, 25.0f, 0.5f)[2], 20.0f);               // within reach
}

// --- Along path ---------------------------------------------------------------------------

// The stored rows of sample i.
Matrix sample_of(const particlemodifieralongpathfx* path, int i) {
  // A sample stores three rows of four floats, 48 bytes. Starting from the identity leaves the
  // last row at 0, 0, 0, 1, so the result is a complete matrix.
  Matrix m = matIdentity();
  std::memcpy(m.m, path->path_buffer()->cpu_data.get() + 48 * i, 48);
  return m;
}

TEST_F(GeometryBoundOnDevice, AlongPathSampleCountsAndFrames) {
  struct Case {
    float start, stop;
    int32_t count;
    float first_frame, last_frame;
  };
  // Five samples a second and 100 frames a second put the samples 20 frames apart. The stop time
  // counts as a length from the start: start 10 and stop 2 give 10 samples, from frame 1000 to
  // 1000 + 9 x 20 = 1180. The count stays within 1 and 1024, also for a negative stop or NaN, and
  // a frame below 0 becomes 0.
  const Case cases[] = {
      {0.0f, 30.0f, 150, 0.0f, 2980.0f},   {10.0f, 2.0f, 10, 1000.0f, 1180.0f}, {-3.0f, 2.0f, 10, 0.0f, 0.0f},
      {0.0f, -1.0f, 1, 0.0f, 0.0f},        {0.0f, 0.1f, 1, 0.0f, 0.0f},         {0.0f, 10000.0f, 1024, 0.0f, 20460.0f},
      {0.0f, NAN, 1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    const int32_t n = along_path_sample_count(c.stop);
    EXPECT_EQ(n, c.count);
    EXPECT_FLOAT_EQ(along_path_sample_frame(0, c.start), c.first_frame);
    EXPECT_NEAR(along_path_sample_frame(n - 1, c.start), c.last_frame, 1e-2f);
  }
  // A negative start reaches frame 0 only for the samples before it.
  EXPECT_NEAR(along_path_sample_frame(19, -3.0f), 80.0f, 1e-3f);
}

// Without keyframes every sample is H x T(P) x R x S; H is the handed matrix without the
// modifier's own position.
TEST_F(GeometryBoundOnDevice, AlongPathWithoutKeyframes) {
  namespace apb = along_path_block;
  auto* path = Make<particlemodifieralongpathfx>("A");
  const float pos[3] = {1, 2, 3}, rot[3] = {0, 90, 0}, scl[3] = {2, 2, 2};
  for (int k = 0; k < 3; ++k) {
    path->position.value[k] = pos[k];
    path->rotation.value[k] = rot[k];
    path->scale.value[k] = scl[k];
  }
  Matrix parent = matIdentity();
  parent.at(0, 3) = 100.0f;
  Matrix handed;
  // Plays the part of a parent that shifts everything by 100 in x. The handed matrix then holds
  // the modifier's own position as well, which has to come out before the sampled one is applied;
  // left in, x would end at 102 instead of 101.
  matMul4x4(path->ItemMatrix(), handed, parent);  // parent x item
  FrameRenderLists lists;
  path->Process(&lists, kFrame60);
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].transform.at(2, 3), 3.0f);
  lists.items[0].callback(nullptr, handed, Renderer::Geometry, kFrame60);
  EXPECT_EQ(FrameItemList.size(), 1u);
  // The second call names the shadow pass and must add no frame item, so the list still holds the
  // one from the geometry pass.
  lists.items[0].callback(nullptr, handed, Renderer::Shadowmap, kFrame60);
  EXPECT_EQ(FrameItemList.size(), 1u);

  const uint8_t* block = path->params_buffer()->cpu_data.get();
  // The stop time is left at its default of 30 s, and 30 x 5 samples a second make 150.
  EXPECT_EQ(int_at(block, apb::kSampleCount), 150);
  EXPECT_FLOAT_EQ(float_at(block, apb::kSamplesPerSecond), 5.0f);
  EXPECT_FLOAT_EQ(float_at(block, apb::kVelocity), 1.0f);
  Matrix r;
  matFromEulerDegrees(r, 0, 90, 0);
  // The first sample, one in between and the last: without keyframes they all have to be the same
  // matrix.
  for (int i : {0, 77, 149}) {
    const Matrix m = sample_of(path, i);
    for (int row = 0; row < 3; ++row) {
      // The scale is 2 on every axis, so rotation times scale is simply twice the rotation matrix.
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(m.at(row, col), r.at(row, col) * 2.0f, 1e-5f);
      EXPECT_NEAR(m.at(row, 3), pos[row] + (row == 0 ? 100.0f : 0.0f), 1e-4f);
    }
  }
}

// Keyframed "Position" is sampled through the timeline's hook at each sample's frame;
// unset, the current value.
TEST_F(GeometryBoundOnDevice, AlongPathSamplesKeyframesThroughTheHook) {
  auto* path = Make<particlemodifieralongpathfx>("A");
  path->stop_time.value[0] = 2.0f;  // 10 samples, frames 0 .. 180
  const float at0[4] = {0, 0, 0, 0}, at180[4] = {18, 0, 0, 0};
  Sequencer::SetKeyframe(path, &path->position, 0, at0);
  Sequencer::SetKeyframe(path, &path->position, 180, at180);
  {
    // Takes the timeline's hooks away for this block, so the path has no way to evaluate the
    // keyframes and falls back to the current value, 0, in all samples. The scope ends before the
    // keyframe hooks are put in place below.
    testsupport::HookScope<FrameworkHookTable> none(FrameworkHooks());
    none.clear();
    EXPECT_EQ(path->BuildPath(matIdentity()), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sample_of(path, i).at(0, 3), 0.0f);
  }
  testsupport::KeyframeHooksScope hooks;
  path->BuildPath(matIdentity());
  for (int i = 0; i < 10; ++i) {
    float expected[4];
    // Sample i lies i / 5 s after the start, at frame 20 x i. The expected value comes from the
    // same evaluation the timeline offers, so the test does not depend on how keys are blended.
    EvaluateKeyframes(expected, &path->position, static_cast<float>(i) * 20.0f);
    EXPECT_FLOAT_EQ(sample_of(path, i).at(0, 3), expected[0]) << i;
  }
  EXPECT_EQ(sample_of(path, 0).at(0, 3), 0.0f);
  // Sample 9 falls on frame 180, exactly on the second key, so its value has to be met without a
  // tolerance.
  EXPECT_EQ(sample_of(path, 9).at(0, 3), 18.0f);
}

// --- Primitive constraint -----------------------------------------------------------------

TEST_F(GeometryBoundOnDevice, PrimitiveConstraintIsInvisibleToTheContainer) {
  auto* constraint = Make<particlemodifierprimitiveconstraintfx>("PC");
  auto* path = Make<particlemodifieralongpathfx>("A");
  auto* container = Make<particlecontainerfx>("C");
  InputPin* modifier = InputNamed(container, "modifier");
  // The constraint is linked first on purpose. If the container counted it, the path would become
  // VM1; that the path is VM0 and nothing is listed as refused shows that the constraint is passed
  // over silently.
  modifier->connections = {constraint->output()->id, path->output()->id};
  path->ApplyVariables();

  // The pin's value is looked at as a plain Resource first, because its type says what it really
  // is: the output is declared as a particle modifier but carries an entity record. Only then is
  // the cast to EntityResource allowed.
  const auto* head = static_cast<const Resource*>(constraint->output()->value);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->type, PinTypeEntity);
  EXPECT_EQ(static_cast<const EntityResource*>(head)->component, constraint);

  const ParticleLifecycleInjection out = particle_lifecycle_injection(modifier_links_of_input(CurrentRoot, *modifier));
  EXPECT_EQ(out.params_buffers.size(), 1u);
  EXPECT_NE(out.transform.find("particle_modifier_along_path(VM0_params"), std::string::npos);
  EXPECT_TRUE(out.refused.empty());
  EXPECT_EQ(out.bindings.at("VM0").source, path->params_buffer());

  // One program for all, built by the first and kept.
  ShaderProgram* shared = particlemodifierprimitiveconstraintfx::shared_program();
  EXPECT_NE(shared, nullptr);
  Make<particlemodifierprimitiveconstraintfx>("PC2");
  EXPECT_EQ(particlemodifierprimitiveconstraintfx::shared_program(), shared);

  // The link still counts in the other direction: the constraint finds the containers linked to
  // its output by itself, although they take no text or buffer from it.
  constraint->Process(nullptr, kFrame60);
  ASSERT_EQ(constraint->downstream_containers().size(), 1u);
  EXPECT_EQ(constraint->downstream_containers()[0], container);
  EXPECT_FALSE(constraint->GetTransformVariables(nullptr, nullptr, nullptr));
}

// --- In real containers -------------------------------------------------------------------

struct State {
  // One particle's state in the order the device buffer holds it. The top bit of the first word
  // says whether the slot is alive. The size has to stay 16, because States divides the buffer
  // into pieces of this size.
  uint32_t word;
  float age;
  float lifetime;
  uint32_t color;
  bool alive() const { return (word & 0x80000000u) != 0; }
};
static_assert(sizeof(State) == 16);

// A vertex of the scene's geometry buffer as MakeScene uploads it. The entry number fills the gap
// after the position and the reserved word the one after the normal, which gives two groups of 16
// bytes.
struct Vertex {
  float position[3];
  uint32_t entry;
  float normal[3];
  uint32_t reserved;
};
static_assert(sizeof(Vertex) == 32);

// Publishes a particle resource whose call text births every dead slot at the spot the
// text says, as a container's first producer.
class Birther : public OneOutputComponent {
 public:
  // The spot is pasted into the call text as shader source, so it can use what is in scope there:
  // 0.25 * float(id) gives each slot its own x. The tests link this component before the modifier
  // they look at, so that the particles exist when the modifier's text runs.
  Birther(const std::string& name, const std::string& spot) : OneOutputComponent(114, name), resource_(name) {
    init_particle_modifier_resource(
        resource_, name,
        "\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tp.pos = " + spot +
            ";\n\t\tp.state = prt_born(p.state, 1000.0, vec4(1.0));\n\t}\n}\n",
        "", nullptr);
    Publish("modifier", PinTypeParticleModifier, &resource_);
  }

 private:
  ParticleModifierResource resource_;
};

// Adds what whole frames in a container need: a scene with real buffers behind the scene hook, a
// helper that runs a frame in the right order, and functions that read the results back from the
// device.
class GeometryBoundInContainer : public GeometryBoundOnDevice {
 protected:
  void SetUp() override {
    GeometryBoundOnDevice::SetUp();
    hooks_ = std::make_unique<testsupport::HookScope<FrameworkHookTable>>(FrameworkHooks());
    // No scene until MakeScene is called, so tests that need none do not depend on a hook left
    // behind by others.
    hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
  }
  void TearDown() override {
    // The hooks go first, so that nothing can be handed the scene while its buffers are being
    // released. The static pointer is cleared next, as the scene it names belongs to this fixture
    // and goes with it.
    hooks_.reset();
    for (GpuBuffer* b : scene_buffers_) gpubufferRelease(b);
    scene_buffers_.clear();
    Scene() = nullptr;
    GeometryBoundOnDevice::TearDown();
  }
  // The hook is a plain function pointer, so its lambda can capture nothing and cannot reach the
  // fixture. It finds the scene through this static pointer instead.
  static const RaytraceScene*& Scene() {
    static const RaytraceScene* scene = nullptr;
    return scene;
  }
  // Writes the data both to the CPU copy and to the device, so the two agree, and notes the buffer
  // for TearDown to release.
  GpuBuffer* SceneBuffer(const char* name, const void* data, size_t bytes) {
    GpuBuffer* b = gpubufferCreate(name, bytes);
    std::memcpy(b->cpu_data.get(), data, bytes);
    gpubufferUploadNow(b, 0, bytes, data);
    scene_buffers_.push_back(b);
    return b;
  }
  // The stand-in scene with two entries of transformed geometry: entry 0 a triangle at
  // y = 100, entry 1 the square x, z in [-1, 1] at y = 0 (two faces, normal +y).
  void MakeScene() {
    const RaytraceScene* stand_in = raytrace_scene_stand_in();
    ASSERT_NE(stand_in, nullptr);
    scene_ = std::make_unique<RaytraceScene>(*stand_in);
    const std::vector<Vertex> vertices = {
        {{0, 100, 0}, 0, {0, 1, 0}, 0},  {{1, 100, 0}, 0, {0, 1, 0}, 0},  {{0, 100, 1}, 0, {0, 1, 0}, 0},
        {{-1, 0, -1}, 1, {0, 1, 0}, 0}, {{-1, 0, 1}, 1, {0, 1, 0}, 0},  {{1, 0, 1}, 1, {0, 1, 0}, 0},
        {{1, 0, -1}, 1, {0, 1, 0}, 0}};
    // Indices count from the first vertex of their own entry. The last face reads indices 6 to 8,
    // which are 0, 2, 3, and with first_vertex 3 these are vertices 3, 5 and 6. The faces list
    // gives the entry each face belongs to.
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 1, 2, 0, 2, 3};
    const std::vector<uint32_t> faces = {0, 1, 1};
    RaytraceLocationRecord locations[2];
    locations[0].vertex_count = 3;
    locations[0].index_count = 3;
    locations[0].face_count = 1;
    locations[1].first_vertex = 3;
    locations[1].vertex_count = 4;
    locations[1].first_index = 3;
    locations[1].index_count = 6;
    locations[1].first_face = 1;
    locations[1].face_count = 2;
    scene_->geometry_buffer = SceneBuffer("GeometryRaytrace", vertices.data(), vertices.size() * sizeof(Vertex));
    scene_->index_buffer = SceneBuffer("TransformedDataIndices", indices.data(), indices.size() * 4);
    scene_->faces_buffer = SceneBuffer("TransformedDataFaces", faces.data(), faces.size() * 4);
    scene_->location_buffer = SceneBuffer("TransformedDataLocationBuffer", locations, sizeof(locations));
    Scene() = scene_.get();
    hooks_->set(&FrameworkHookTable::instancing_raytrace_scene, +[]() { return Scene(); });
  }
  // Each container gets the name "C", so a test that builds several renames the later ones. The
  // variable is a float and takes effect only through ApplyVariables.
  particlecontainerfx* Container(int max_particles) {
    auto* c = Make<particlecontainerfx>("C");
    c->max_particles.value[0] = static_cast<float>(max_particles);
    c->ApplyVariables();
    return c;
  }
  // Links are appended, so the order of the Link calls is the order of the modifiers in the
  // container. Writing to the connections tells nobody, hence the explicit InputChanged
  // afterwards.
  static void Link(particlecontainerfx* container, OutputPin* output) {
    container->modifier_input()->connections.push_back(output->id);
    container->InputChanged(container->modifier_input()->id);
  }
  // One frame as the scene driver runs it: the producers, their items in one pass, then
  // the container and its first reader.
  void Frame(particlecontainerfx* container, const std::vector<EngineComponent*>& producers, float delta) {
    // The clock belongs to the fixture and not to a container, so it runs on when a test goes from
    // one container to the next.
    time_ += delta;
    const Timestep step{time_, delta, false};
    FrameRenderLists lists;
    for (EngineComponent* c : producers) c->Process(&lists, step);
    // These callbacks write the attractor's parameters and the path's samples. If the container
    // ran before them, it would work with the values of the frame before, or with none in the
    // first frame.
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
    FrameItemList.clear();
    container->Process(nullptr, step);
    container->UpdateForRendering(false);
  }
  static std::vector<State> States(const particlecontainerfx* c) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(c->buffers.states);
    std::vector<State> out(bytes.size() / sizeof(State));
    // An empty buffer gives an empty list, and the copy is left out because data() may then be
    // null.
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(State));
    return out;
  }
  // Three floats for each particle without padding, so slot i starts at 3 x i.
  static std::vector<float> Positions(const particlecontainerfx* c) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(c->buffers.positions);
    std::vector<float> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  static std::vector<uint32_t> Words(const GpuBuffer* buffer) {
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(buffer);
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  float time_ = 0.0f;
  std::unique_ptr<RaytraceScene> scene_;
  std::vector<GpuBuffer*> scene_buffers_;
  std::unique_ptr<testsupport::HookScope<FrameworkHookTable>> hooks_;
};

TEST_F(GeometryBoundInContainer, GeometryEmitterBirthsOnTheSubItemsSurfaces) {
  MakeScene();
  auto* source = Add(new SubItemSource("mesh"));
  auto* container = Container(256);
  auto* emitter = Make<particleemittergeometryfx>("G");
  emitter->entity_input()->connections = {source->out->id};
  emitter->emission_rate.value[0] = 1000.0f;
  emitter->surface_distance.value[0] = 0.5f;
  Link(container, emitter->output());

  // No sub-items: nothing is born.
  Frame(container, {emitter}, 0.1f);
  for (const State& s : States(container)) ASSERT_FALSE(s.alive());

  // Entry 1 is the square. The triangle of entry 0 lies at y = 100, so a birth on the wrong
  // sub-item would miss the checks below by far.
  source->items = {1};
  Frame(container, {emitter}, 0.1f);
  std::vector<State> states = States(container);
  std::vector<float> pos = Positions(container);
  int alive = 0;
  for (size_t i = 0; i < 256; ++i) {
    if (!states[i].alive()) continue;
    ++alive;
    const float x = pos[3 * i], y = pos[3 * i + 1], z = pos[3 * i + 2];
    EXPECT_NEAR(std::fabs(y), 0.5f, 1e-4f) << i;  // on the square, moved along its normal
    EXPECT_LE(std::fabs(x), 1.0f + 1e-5f) << i;
    EXPECT_LE(std::fabs(z), 1.0f + 1e-5f) << i;
  }
  // 1000 births a second over 0.1 s. The first frame had the same budget but no surface; had it
  // been saved up, 200 slots would be alive, and the 256 slots would have had room for them.
  EXPECT_EQ(alive, 100);

  // Constrained to a region around (0.5, 0, 0.5): every new birth inside it.
  auto* constrained = Container(256);
  constrained->name = "C2";
  auto* area = Make<particleemittergeometryfx>("G2");
  area->entity_input()->connections = {source->out->id};
  area->emission_rate.value[0] = 1000.0f;
  area->area_constrained.value[0] = 1.0f;
  // The region cuts a circle of radius 0.5 out of the square, about 0.79 of its 4 units of area. A
  // birth may therefore fail to find a place inside, which is why the test asks only for more than
  // 0 and at most 100.
  const float centre[3] = {0.5f, 0.0f, 0.5f}, radius[3] = {0.5f, 2.0f, 0.5f};
  for (int k = 0; k < 3; ++k) {
    area->position.value[k] = centre[k];
    area->radius.value[k] = radius[k];
  }
  Link(constrained, area->output());
  Frame(constrained, {area}, 0.1f);
  states = States(constrained);
  pos = Positions(constrained);
  alive = 0;
  for (size_t i = 0; i < 256; ++i) {
    if (!states[i].alive()) continue;
    ++alive;
    float d = 0.0f;
    // The squared distance from the centre, with each axis measured in radii, so a point inside
    // the ellipsoid stays below 1.
    for (int k = 0; k < 3; ++k) d += std::pow((pos[3 * i + k] - centre[k]) / radius[k], 2.0f);
    EXPECT_LT(d, 1.0f) << i;
    EXPECT_NEAR(pos[3 * i + 1], 0.0f, 1e-5f);
  }
  EXPECT_GT(alive, 0);
  EXPECT_LE(alive, 100);

  // Both on one container: two instance names, two copies of the emission function.
  auto* both = Container(512);
  both->name = "C3";
  Link(both, emitter->output());
  Link(both, area->output());
  Frame(both, {emitter, area}, 0.1f);
  alive = 0;
  for (const State& st : States(both)) alive += st.alive() ? 1 : 0;
  // The first emitter alone brings 100, so more than 100 proves that the constrained one gave
  // births too; together they can bring 200 at most.
  EXPECT_GT(alive, 100);
  EXPECT_LE(alive, 200);
}

TEST_F(GeometryBoundInContainer, InstancesEmitterBirthsAtTheInstances) {
  // Four instances; the third one's rows are zero (an empty instance).
  const InstanceTransform rows[4] = {{{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}},
                                     {{1, 0, 0, 0}, {0, 1, 0, 20}, {0, 0, 1, 0}},
                                     {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
                                     {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, -30}}};
  // Built by the test in place of a generator, so the test itself has to fill the transforms on
  // both sides, set the instance count and bind the parameters before an emitter reads them.
  InstancingBuffers* set = instancing_create_buffers(4);
  ASSERT_NE(set, nullptr);
  std::memcpy(set->transforms->cpu_data.get(), rows, sizeof(rows));
  gpubufferUploadNow(set->transforms, 0, sizeof(rows), rows);
  set->params.instance_count = 4;
  set->params_binding = BufferBinding::CpuData(&set->params, sizeof(set->params));
  InstancingResource record;
  record.buffers = set;
  auto* source = Add(new OneOutputPublisher("gen", "inst", PinTypeInstances, &record));

  for (bool random : {true, false}) {
    SCOPED_TRACE(random ? "random source" : "sequential");
    auto* container = Container(64);
    container->name = random ? "CR" : "CS";
    auto* emitter = Make<particleemitterinstancesfx>(random ? "IR" : "IS");
    emitter->random_source_instance.value[0] = random ? 1.0f : 0.0f;
    // 10000 a second over 0.1 s allow 1000 births for 64 slots, so the budget is never what keeps
    // a slot empty.
    emitter->emission_rate.value[0] = 10000.0f;
    emitter->instances_input()->connections = {source->out->id};
    Link(container, emitter->output());
    Frame(container, {emitter}, 0.1f);
    const std::vector<State> states = States(container);
    const std::vector<float> pos = Positions(container);
    int alive = 0;
    for (size_t i = 0; i < 64; ++i) {
      if (!states[i].alive()) continue;
      ++alive;
      const std::array<float, 3> p = {pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]};
      if (random) {
        // The three instances that are not empty, by the fourth column of their rows. The origin
        // is missing from the list, as it would mean a birth at the empty instance.
        const bool at_one = p == std::array<float, 3>{10, 0, 0} || p == std::array<float, 3>{0, 20, 0} ||
                            p == std::array<float, 3>{0, 0, -30};
        EXPECT_TRUE(at_one) << i << ": " << p[0] << " " << p[1] << " " << p[2];
      } else {
        // In order, slot i takes instance i, so with four instances no slot from 4 on may be
        // alive.
        ASSERT_LT(i, 4u);
        EXPECT_EQ(p[0], rows[i].m0[3]) << i;
        EXPECT_EQ(p[1], rows[i].m1[3]) << i;
        EXPECT_EQ(p[2], rows[i].m2[3]) << i;
      }
    }
    // Random sources leave room for slots whose search ends at the empty instance, so more than
    // half of the 64 will do. In order, more than 3 alive together with the limit of 4 above means
    // that exactly the first four slots are born, including the one at the empty instance.
    EXPECT_GT(alive, random ? 32 : 3);
  }
  // Sequential with a random offset: slot k from instance k, as the twin places it.
  {
    auto* container = Container(64);
    container->name = "CO";
    auto* emitter = Make<particleemitterinstancesfx>("IO");
    emitter->random_source_instance.value[0] = 0.0f;
    emitter->emission_rate.value[0] = 10000.0f;
    const float randomness[3] = {1.0f, 0.5f, 0.25f}, size[3] = {2.0f, 4.0f, 8.0f};
    for (int k = 0; k < 3; ++k) {
      emitter->position_randomness.value[k] = randomness[k];
      emitter->size.value[k] = size[k];
    }
    emitter->instances_input()->connections = {source->out->id};
    Link(container, emitter->output());
    Frame(container, {emitter}, 0.1f);
    const std::vector<float> pos = Positions(container);
    // Read after the frame, because the twin needs the seed and the sizes that this very frame
    // wrote into the block.
    const uint8_t* block = emitter->params_buffer()->cpu_data.get();
    for (uint32_t k = 0; k < 4; ++k) {
      const auto twin = instances_emitter_birth(block, rows[k].m0, rows[k].m1, rows[k].m2, k, 1);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(pos[3 * k + a], twin[a], 1e-4f) << k << " " << a;
    }
    // Without this, a shader and a twin that both left out the random offset would agree and pass.
    EXPECT_NE(pos[0], 10.0f);  // moved off the instance's origin
  }
  // Emptied (as the count read back says): the default set is bound, nothing is born.
  set->params.instance_count = 0;
  auto* container = Container(64);
  container->name = "CE";
  auto* emitter = Make<particleemitterinstancesfx>("IE");
  emitter->instances_input()->connections = {source->out->id};
  Link(container, emitter->output());
  Frame(container, {emitter}, 0.1f);
  for (const State& s : States(container)) EXPECT_FALSE(s.alive());
  instancing_destroy_buffers(set);
}

TEST_F(GeometryBoundInContainer, AttractorPullsAndRemembersFaces) {
  MakeScene();
  auto* source = Add(new SubItemSource("mesh"));
  source->items = {1};
  auto* container = Container(8);
  // The particles start 50 above the square at x = 0 to 1.75. Those past x = 1 have no point of
  // the square right below them and are drawn towards its edge, so both kinds of closest point are
  // covered.
  auto* birther = Add(new Birther("B", "vec3(0.25 * float(id), 50.0, 0.0)"));
  auto* attractor = Make<particlemodifiergeometryattractorfx>("GA");
  attractor->entity_input()->connections = {source->out->id};
  // With probability 0 a particle never looks for a new face once it has one, which the comparison
  // across frames below depends on.
  attractor->reattach_probability.value[0] = 0.0f;
  attractor->strength.value[0] = 1.0f;
  Link(container, birther->out);
  Link(container, attractor->output());

  Frame(container, {birther, attractor}, 0.25f);  // sizes the buffer; announces a rebuild
  Frame(container, {birther, attractor}, 0.25f);
  // 80 bytes: 48 of parameters, which are 12 words, and one word for each of the 8 particles. Slot
  // i's entry is therefore word 12 + i.
  ASSERT_EQ(attractor->params_buffer()->size, 8u * 4 + 48);
  std::vector<float> pos = Positions(container);
  std::vector<uint32_t> words = Words(attractor->params_buffer());
  // The twin: two steps (the first frame already pulls once the buffer is sized), each
  // towards the closest point of the square's two faces.
  const float v[4][3] = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
  for (size_t i = 0; i < 8; ++i) {
    std::array<float, 3> twin = {0.25f * static_cast<float>(i), 50.0f, 0.0f};
    for (int step = 0; step < 2; ++step) {
      // The square is split along the same diagonal as in MakeScene: corners 0, 1, 2 and corners
      // 0, 2, 3.
      const auto q1 = geometry_attractor_closest_point(twin.data(), v[0], v[1], v[2]);
      const auto q2 = geometry_attractor_closest_point(twin.data(), v[0], v[2], v[3]);
      auto dist = [&](const std::array<float, 3>& q) {
        return std::hypot(q[0] - twin[0], q[1] - twin[1], q[2] - twin[2]);
      };
      // When both faces are equally near, the closest point lies on the diagonal they share, so
      // the choice does not change the pull. It can change which face is remembered, so the check
      // on the entry accepts both.
      const auto& q = dist(q1) <= dist(q2) ? q1 : q2;
      twin = geometry_attractor_pull(twin.data(), q.data(), 1.0f, 10.0f, 0.25f);
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pos[3 * i + k], twin[k], 1e-3f) << i << " " << k;
    EXPECT_LT(pos[3 * i + 1], 50.0f) << i;
    // The entry: a face of the square (scene faces 1 and 2), plus one.
    EXPECT_TRUE(words[12 + i] == 2u || words[12 + i] == 3u) << i << ": " << words[12 + i];
  }
  // Kept from before the third frame, so the loop compares the faces remembered in two different
  // frames and not two readings of the same one.
  const std::vector<uint32_t> before = words;
  Frame(container, {birther, attractor}, 0.25f);
  words = Words(attractor->params_buffer());
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(words[12 + i], before[12 + i]) << i;  // kept across frames

  // A change on "fx_ent" clears every entry.
  attractor->InputChanged(attractor->entity_input()->id);
  words = Words(attractor->params_buffer());
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(words[12 + i], 0u) << i;
}

// The path's "Position" moves from x = 0 to x = 10 over two seconds; with attraction 1 a
// particle of age t sits where the path is at t.
TEST_F(GeometryBoundInContainer, AlongPathCarriesParticles) {
  // In place before the first frame, because the path is sampled while frames run; without the
  // hooks all samples would take the current position.
  testsupport::KeyframeHooksScope keyframes;
  auto* container = Container(4);
  auto* birther = Add(new Birther("B", "vec3(0.0, 3.0, 0.0)"));
  auto* path = Make<particlemodifieralongpathfx>("A");
  path->attraction.value[0] = 1.0f;
  // 4 s at 5 samples a second make 20 samples, the last at frame 380. The path therefore reaches
  // past the last key at frame 200, and the particles, at most 1 s old here, stay well inside it.
  path->stop_time.value[0] = 4.0f;
  const float at0[4] = {0, 0, 0, 0}, at200[4] = {10, 0, 0, 0};
  Sequencer::SetKeyframe(path, &path->position, 0, at0);
  Sequencer::SetKeyframe(path, &path->position, 200, at200);
  Link(container, birther->out);
  Link(container, path->output());
  Frame(container, {birther, path}, 0.25f);
  for (int f = 0; f < 3; ++f) Frame(container, {birther, path}, 0.25f);
  const std::vector<State> states = States(container);
  const std::vector<float> pos = Positions(container);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(states[i].alive());
    float expected[4];
    // The age is taken from the device instead of being counted from the four frames, so the test
    // does not depend on the frame in which the birth happened. Times 100 it is a frame number.
    EvaluateKeyframes(expected, &path->position, states[i].age * 100.0f);
    EXPECT_NEAR(pos[3 * i], expected[0], 1e-3f) << i;
    EXPECT_NEAR(pos[3 * i + 1], 0.0f, 1e-4f) << i;
    // Shows that the particle has really travelled; a particle left at the start of the path would
    // still be at x = 0.
    EXPECT_GT(pos[3 * i], 1.0f);
  }
}

// The lifecycle reads the path through its address, which no bind shows the access
// tracking: each upload declares that read itself, so the upload is made visible to the
// lifecycle's compute stage and the next upload waits for the lifecycle's reads. Two
// frames in one command buffer; the validation layer's synchronization checks do not
// follow reads through an address, so the tracked state is what shows the barrier.
TEST_F(GeometryBoundInContainer, AlongPathUploadsAreOrderedAroundTheLifecycleReads) {
  auto* container = Container(4);
  auto* birther = Add(new Birther("B", "vec3(0.0, 3.0, 0.0)"));
  auto* path = Make<particlemodifieralongpathfx>("A");
  path->attraction.value[0] = 1.0f;
  // There are no keyframes, so every sample is the same point and the age of a particle does not
  // matter. The birth at y = 3 lies off the path, so a path that failed to arrive would show in
  // the positions.
  path->position.value[0] = 2.0f;
  Link(container, birther->out);
  Link(container, path->output());
  {
    // Lives only for this block, so that both frames go into one command buffer and it is finished
    // before the tracked state and the particles are looked at.
    testsupport::FrameCommandBuffer frame;
    Frame(container, {birther, path}, 0.25f);
    Frame(container, {birther, path}, 0.25f);
  }
  const GpuAccessState& tracked = gpubufferFindAllocation(path->path_buffer()->id)->hazards;
  // The last write to the path buffer is the second frame's upload, a transfer. The checks after
  // it ask for both halves of the order: the write is visible to shader reads in the compute
  // stage, and a compute read is on record for the next write to wait for.
  EXPECT_EQ(tracked.write_stages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
  EXPECT_NE(tracked.visible_stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u) << "the upload is not made visible";
  EXPECT_NE(tracked.visible_access & VK_ACCESS_SHADER_READ_BIT, 0u);
  EXPECT_NE(tracked.read_stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u)
      << "the next upload would not wait for the lifecycle's reads";
  // Every particle sits on the path, which the upload put at "Position" (2, 0, 0).
  const std::vector<State> states = States(container);
  const std::vector<float> pos = Positions(container);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(states[i].alive()) << i;
    EXPECT_NEAR(pos[3 * i], 2.0f, 1e-5f) << i;
    EXPECT_NEAR(pos[3 * i + 1], 0.0f, 1e-5f) << i;
    EXPECT_NEAR(pos[3 * i + 2], 0.0f, 1e-5f) << i;
  }
}

}  // namespace
