// The shared binding chain on a real device (the geometry fallbacks and the default
// instance set are GPU buffers): which names each add binds to what, what overwrites
// and what does not, the shared global variables record, the null and malformed inputs,
// and a pass whose bindings a null scene left incomplete being skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/gpu_light.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/buffers/particle_buffers.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;

// What a name is bound to.
struct Bound {
  const void* source = nullptr;
  uint32_t size = 0;
  // The chain uses offset -1 for CPU data and for the empty binding; a range inside a GPU buffer
  // has an offset of 0 or more.
  int32_t offset = 0;
  bool operator==(const Bound& other) const {
    return source == other.source && size == other.size && offset == other.offset;
  }
};
// Lets gtest print the three values when two maps differ, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Bound& bound) {
  return out << "{" << bound.source << ", " << bound.size << ", " << bound.offset << "}";
}
using Expected = std::map<std::string, Bound>;

// Copies the bindings into a sorted map of plain values. Comparing two such maps ignores the order
// of insertion and fails on an extra name as well as on a missing or different one.
Expected bound_names(const BufferBindingMap& bindings) {
  Expected out;
  for (const auto& [name, binding] : bindings) out[name] = {binding.source, binding.size, binding.offset};
  return out;
}

// CPU-side handles stand in for buffers whose contents the chain never reads.
GpuBuffer buffer_of(uint64_t size) {
  // Sets the size and nothing else. The handle's address is its identity in the comparisons, so a
  // test must keep it in a named variable for as long as a binding refers to it.
  GpuBuffer buffer;
  buffer.size = size;
  return buffer;
}
// The expected binding for a full buffer: offset 0 and the size narrowed to 32 bits, which holds
// the largest handle used here, 33554448. It keeps the address of its argument, so passing a
// temporary would leave it dangling.
Bound whole(const GpuBuffer& buffer) { return {&buffer, static_cast<uint32_t>(buffer.size), 0}; }

// Fixture for the chain tests. It also cleans up the frame-wide table ranges, which are globals
// that the tests write to directly or through uploads.
class BindingChain : public testsupport::ShaderScratchVulkanTest {
 protected:
  void TearDown() override {
    // Doing this here rather than at the end of a test frees the geometries even when an ASSERT
    // returns early.
    for (GeometryInformation* geometry : geometries_) geomDestroy(geometry);
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    // EachAddBindsItsNames points MaterialTableRange and LightListRange at handles on its own
    // stack. These two resets bring both back to the empty binding, so a later test cannot pick up
    // an address that is gone.
    deferredResetFrameTables();
    frame_materials_begin_frame();
    // Comes last because the steps above still use the device.
    ShaderScratchVulkanTest::TearDown();
  }
  // Geometries pushed here are owned by the fixture and destroyed in TearDown.
  std::vector<GeometryInformation*> geometries_;
};

// Prepares one distinct handle per role, works out the expected names, and then runs a table of
// chains. A row compares its complete map, so a name bound by mistake fails just like a missing
// one.
TEST_F(BindingChain, EachAddBindsItsNames) {
  GpuBuffer material_ring = buffer_of(65536), light_ring = buffer_of(65536);
  GpuBuffer positions = buffer_of(1600), previous = buffer_of(1600), states = buffer_of(800);
  GpuBuffer keys = buffer_of(33554448), values = buffer_of(16777216), modifier_params = buffer_of(64);
  GpuBuffer occlusion = buffer_of(1024), bbox = buffer_of(32), transformed = buffer_of(4096), faces = buffer_of(512),
            indices = buffer_of(256), face_lists = buffer_of(2048), tails = buffer_of(128), locations = buffer_of(96),
            voxel_light = buffer_of(8192);

  // The two sets differ in the middle pointer alone. Where it is null, the chain must bind the
  // current positions under the previous positions' name.
  const ParticleBuffers with_history{&positions, &previous, &states};
  const ParticleBuffers without_history{&positions, nullptr, &states};
  const GpuHashMap map{kGpuHashMapKindMap, &keys, &values, kGpuHashMapCapacity};
  auto scene = std::make_unique<RaytraceScene>();
  scene->voxel_occlusion_buffer = &occlusion;
  scene->bbox_buffer = &bbox;
  scene->geometry_buffer = &transformed;
  scene->faces_buffer = &faces;
  scene->index_buffer = &indices;
  scene->face_lists_buffer = &face_lists;
  scene->face_list_tails_buffer = &tails;
  scene->location_buffer = &locations;
  scene->voxel_colours_buffer = &voxel_light;
  ModifierCodeBlock block;
  // The three names are picked for their collisions: the first is also bound by create, VTXCoords
  // is also bound by the geometry, and VM0ParamsBuffer by neither.
  block.bindings[kMaterialPropertiesBinding] = BufferBinding::Whole(&modifier_params);
  block.bindings["VM0ParamsBuffer"] = BufferBinding::Whole(&modifier_params);
  block.bindings["VTXCoords"] = BufferBinding::Whole(&modifier_params);

  // Has coordinates and normals alone, so names such as VTXAlbedo can come from nothing but the
  // fallbacks.
  GeometryInformation* geometry =
      geomCreate(4, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]});
  ASSERT_NE(geometry, nullptr);
  geometries_.push_back(geometry);
  InstancingBuffers* instances = instancing_create_buffers(5);
  ASSERT_NE(instances, nullptr);

  // Size 4096 at offset 512 is a part of the 65536-byte ring. A chain that bound the whole buffer,
  // or dropped the offset, would not match.
  MaterialTableRange = {&material_ring, 4096, 512};
  LightListRange = {&light_ring, 2048, 256};
  const Bound material_table{&material_ring, 4096, 512};
  const Bound light_list{&light_ring, 2048, 256};
  const Expected scene_names = {{"VoxelOcclusionBuffer", whole(occlusion)},
                                {"BBoxBuffer", whole(bbox)},
                                {"InVertexBuffer", whole(transformed)},
                                {"TransformedDataFacesBuffer", whole(faces)},
                                {"TransformedDataIndexBuffer", whole(indices)},
                                {"TransformedDataGeometryBuffer", whole(transformed)},
                                {"FacesLinkedListBuffer", whole(face_lists)},
                                {"FacesLinkedListTailsBuffer", whole(tails)},
                                {"TransformedDataLocationBuffer", whole(locations)}};
  Expected lit_names = scene_names;
  lit_names["VoxelLightBuffer"] = whole(voxel_light);
  // Takes the expected names from the direct call with an empty prefix, fallbacks included, so the
  // rows check that the chain binds what that call binds. The two counts below make sure this
  // expectation is not trivially empty.
  const Expected geometry_names = [&] {
    BufferBindingMap direct;
    buffer_bindings_add_geometry_prefixed(geometry, direct, "");
    return bound_names(direct);
  }();
  ASSERT_EQ(geometry_names.count("VTXCoords"), 1u);
  ASSERT_EQ(geometry_names.count("VTXAlbedo"), 1u) << "the prefixed form supplies fallbacks";
  Expected instance_names;
  // Picks the five known names out of a direct bind. As the row compares complete maps, a sixth
  // name bound by the instance set would make it fail.
  for (const char* name : {kInstanceParamsBinding, kInstanceTransformBinding, kInstanceColorBinding,
                           kInstanceHashBinding, kInstanceFlipbookCardBinding}) {
    BufferBindingMap one;
    instancing_bind_buffers(instances, one, "");
    instance_names[name] = bound_names(one)[name];
  }
  Expected default_instance_names;
  {
    BufferBindingMap defaults;
    instancing_bind_default_buffers(defaults, "");
    default_instance_names = bound_names(defaults);
  }

  // Works on a copy of a; where both maps hold a name, b's binding wins, as with an add that
  // replaces.
  auto merged = [](Expected a, const Expected& b) {
    for (const auto& [name, bound] : b) a[name] = bound;
    return a;
  };
  // Seeds the caller's map with an unrelated entry and returns a reference to that same map.
  // Finding Kept unchanged in a row's result shows that the add left existing entries alone.
  auto fresh = [](BufferBindingMap& storage) -> BufferBindingMap& {
    storage = BufferBindingMap{};
    storage["Kept"] = BufferBinding(nullptr, 4, 0);
    return storage;
  };

  // The lambdas capture the handles above by reference, so the rows must run inside this test, as
  // the loop below does.
  struct Row {
    const char* what;
    std::function<BufferBindingMap()> build;
    Expected expected;
  } rows[] = {
      {"create then build: the material table and the light list only",
       [&] {
         // The adds take and return a reference to this map. buffer_bindings_build moves the
         // entries out into a value, which is why the map may end with the lambda.
         BufferBindingMap storage;
         return buffer_bindings_build(buffer_bindings_create(storage));
       },
       {{"MaterialPropertiesDataBuffer", material_table}, {"LightPropertiesBuffer", light_list}}},
      {"a modifier block never replaces; geometry after it does",
       [&] {
         BufferBindingMap storage;
         // Order decides here. create has bound the material table, so the block's version of it
         // is dropped; the block then adds VM0ParamsBuffer and VTXCoords; the geometry comes last
         // and replaces VTXCoords with its own buffer.
         return buffer_bindings_build(buffer_bindings_add_geometry(
             buffer_bindings_add_modifier_bindings(buffer_bindings_create(storage), &block), geometry));
       },
       merged({{"MaterialPropertiesDataBuffer", material_table},
               {"LightPropertiesBuffer", light_list},
               {"VM0ParamsBuffer", whole(modifier_params)}},
              geometry_names)},
      {"modifier bindings fill names not there yet",
       [&] {
         BufferBindingMap storage;
         // With neither create nor a geometry in front, nothing collides and all three of the
         // block's bindings land, the material name included.
         return buffer_bindings_build(buffer_bindings_add_modifier_bindings(fresh(storage), &block));
       },
       {{"Kept", {nullptr, 4, 0}},
        {"MaterialPropertiesDataBuffer", whole(modifier_params)},
        {"VM0ParamsBuffer", whole(modifier_params)},
        {"VTXCoords", whole(modifier_params)}}},
      {"particles with a history",
       [&] {
         BufferBindingMap storage;
         return buffer_bindings_build(buffer_bindings_add_particles(fresh(storage), &with_history));
       },
       {{"Kept", {nullptr, 4, 0}},
        {"ParticlePositionsData", whole(positions)},
        {"ParticlePrevPositionsData", whole(previous)},
        {"ParticleStatesData", whole(states)}}},
      {"particles without a history: positions bound twice",
       [&] {
         BufferBindingMap storage;
         // Binding the positions twice keeps ParticlePrevPositionsData present for a shader that
         // declares it; a declared name left unbound gets the dispatch skipped, as the last test
         // shows for another buffer.
         return buffer_bindings_build(buffer_bindings_add_particles(fresh(storage), &without_history));
       },
       {{"Kept", {nullptr, 4, 0}},
        {"ParticlePositionsData", whole(positions)},
        {"ParticlePrevPositionsData", whole(positions)},
        {"ParticleStatesData", whole(states)}}},
      {"pattern {}: the plain names",
       [&] {
         BufferBindingMap storage;
         // The braces are replaced by the plain name, so this pattern gives the same result as the
         // unnamed add.
         return buffer_bindings_build(buffer_bindings_add_particles_named(fresh(storage), &with_history, "{}"));
       },
       {{"Kept", {nullptr, 4, 0}},
        {"ParticlePositionsData", whole(positions)},
        {"ParticlePrevPositionsData", whole(previous)},
        {"ParticleStatesData", whole(states)}}},
      {"pattern Source{}",
       [&] {
         BufferBindingMap storage;
         // The placeholder takes the whole plain name: ParticlePositionsData becomes
         // SourceParticlePositionsData. The null history is handled as in the plain form.
         return buffer_bindings_build(
             buffer_bindings_add_particles_named(fresh(storage), &without_history, "Source{}"));
       },
       {{"Kept", {nullptr, 4, 0}},
        {"SourceParticlePositionsData", whole(positions)},
        {"SourceParticlePrevPositionsData", whole(positions)},
        {"SourceParticleStatesData", whole(states)}}},
      {"hash map under prefix Edge",
       [&] {
         BufferBindingMap storage;
         // This argument is a prefix, not a pattern: Edge is put straight in front of
         // HashMapKeysBuffer and HashMapValuesBuffer, without braces.
         return buffer_bindings_build(buffer_bindings_add_hashmap(fresh(storage), &map, "Edge"));
       },
       {{"Kept", {nullptr, 4, 0}},
        {"EdgeHashMapKeysBuffer", whole(keys)},
        {"EdgeHashMapValuesBuffer", whole(values)}}},
      {"ray-traced scene: one buffer for InVertexBuffer and TransformedDataGeometryBuffer",
       [&] {
         BufferBindingMap storage;
         return buffer_bindings_build(buffer_bindings_add_raytrace_scene(fresh(storage), scene.get()));
       },
       merged({{"Kept", {nullptr, 4, 0}}}, scene_names)},
      {"lit ray-traced scene: the voxel light buffer as well",
       [&] {
         BufferBindingMap storage;
         // Adds the nine names of the unlit form and VoxelLightBuffer, which comes from the
         // scene's voxel_colours_buffer.
         return buffer_bindings_build(buffer_bindings_add_raytrace_scene_lit(fresh(storage), scene.get()));
       },
       merged({{"Kept", {nullptr, 4, 0}}}, lit_names)},
      {"an instance set",
       [&] {
         BufferBindingMap storage;
         return buffer_bindings_build(buffer_bindings_add_instances(fresh(storage), instances));
       },
       merged({{"Kept", {nullptr, 4, 0}}}, instance_names)},
      {"no instance set: the default set",
       [&] {
         BufferBindingMap storage;
         // Null is not a no-op for instances: the default set is bound in their place. That is why
         // this add is absent from the row of nulls below.
         return buffer_bindings_build(buffer_bindings_add_instances(fresh(storage), nullptr));
       },
       merged({{"Kept", {nullptr, 4, 0}}}, default_instance_names)},
      {"null geometry, particles, hash map, modifier block and scenes add nothing",
       [&] {
         BufferBindingMap storage;
         // The adds write into this referenced map, so their return values can be ignored here.
         BufferBindingMap& chain = fresh(storage);
         buffer_bindings_add_geometry(chain, nullptr);
         buffer_bindings_add_particles(chain, nullptr);
         buffer_bindings_add_particles_named(chain, nullptr, "Source{}");
         buffer_bindings_add_hashmap(chain, nullptr, "Edge");
         buffer_bindings_add_modifier_bindings(chain, nullptr);
         buffer_bindings_add_raytrace_scene(chain, nullptr);
         buffer_bindings_add_raytrace_scene_lit(chain, nullptr);
         return buffer_bindings_build(chain);
       },
       {{"Kept", {nullptr, 4, 0}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(bound_names(row.build()), row.expected);
  }
  instancing_destroy_buffers(instances);
}

// Takes one snapshot before the tables exist and one after, then moves the light list again. Both
// snapshots must still hold what was current at their own create call.
TEST_F(BindingChain, CreateCopiesTheTablesAtTheCall) {
  // These two calls empty both ranges, so the first snapshot starts from a known state whatever
  // ran before.
  deferredResetFrameTables();
  frame_materials_begin_frame();
  BufferBindingMap before_upload;
  buffer_bindings_create(before_upload);
  deferredBuildLightList({});
  deferredUploadMaterials();
  ASSERT_NE(LightListRange.buffer, nullptr);
  ASSERT_NE(MaterialTableRange.buffer, nullptr);
  // Saved as plain values now, because the second light list build below changes LightListRange.
  const Bound lights{LightListRange.buffer, LightListRange.size, static_cast<int32_t>(LightListRange.offset)};
  const Bound materials{MaterialTableRange.buffer, MaterialTableRange.size,
                        static_cast<int32_t>(MaterialTableRange.offset)};
  // The range spans the full capacity of the table although the list was built from no lights; it
  // does not shrink to the number of entries.
  EXPECT_EQ(lights.size, kLightListSize * sizeof(GpuLight));
  EXPECT_EQ(materials.size, kFrameMaterialCapacity * sizeof(GpuMaterial));
  BufferBindingMap after_upload;
  buffer_bindings_create(after_upload);
  deferredBuildLightList({});  // a later list replaces the range; the map keeps its copy
  // Guards the test itself: had the new list landed at the old offset, a map that followed the
  // global range would look the same as one that kept its copy.
  ASSERT_NE(LightListRange.offset, static_cast<uint32_t>(lights.offset));

  const Bound empty{nullptr, 0, -1};
  EXPECT_EQ(bound_names(before_upload),
            (Expected{{"MaterialPropertiesDataBuffer", empty}, {"LightPropertiesBuffer", empty}}))
      << "made before the upload: the empty binding, not the later ranges";
  EXPECT_EQ(bound_names(after_upload),
            (Expected{{"MaterialPropertiesDataBuffer", materials}, {"LightPropertiesBuffer", lights}}));

  // build moves everything out and leaves the chain's map empty.
  const BufferBindingMap built = buffer_bindings_build(after_upload);
  EXPECT_EQ(built.size(), 2u);
  EXPECT_TRUE(after_upload.empty());
}

// Both maps point at one static record, so the second add changes what the first map delivers. A
// caller that needs its own values has to bind its map before the next add.
TEST_F(BindingChain, TwoMapsSeeTheLaterGlobalVariables) {
  // FrameNumber is a global, so its value is saved here and put back below.
  const int frame = FrameNumber;
  FrameNumber = 4711;
  BufferBindingMap first, second;
  buffer_bindings_add_global_variables(first, Timestep{1.5f, 0.25f, false});
  // Has to be read before the second add, which overwrites the record behind this pointer.
  const float earlier_application_time =
      static_cast<const GlobalVariables*>(first.at(kGlobalVariablesBinding).source)->application_time;
  // Gives the application clock time to advance, so that the strict greater-than check at the end
  // can hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  buffer_bindings_add_global_variables(second, Timestep{2.0f, 0.5f, false});
  // Restored ahead of the checks, because an ASSERT that fails returns from the test at once.
  FrameNumber = frame;

  for (const BufferBindingMap* map : {&first, &second}) {
    const BufferBinding& binding = map->at(kGlobalVariablesBinding);
    EXPECT_EQ(binding.offset, -1) << "CPU data";
    // Four fields of 4 bytes: time, time_delta, application_time and frame_counter.
    EXPECT_EQ(binding.size, 16u);
  }
  ASSERT_EQ(first.at(kGlobalVariablesBinding).source, second.at(kGlobalVariablesBinding).source)
      << "one static record";
  const auto* record = static_cast<const GlobalVariables*>(second.at(kGlobalVariablesBinding).source);
  EXPECT_EQ(record->time, 2.0f);
  EXPECT_EQ(record->time_delta, 0.5f);
  EXPECT_EQ(record->frame_counter, 4711);
  EXPECT_GT(record->application_time, 0.0f);

  // The later call's application time is what a map bound now delivers: copy both as
  // the command context would.
  GlobalVariables copied_first, copied_second;
  std::memcpy(&copied_first, first.at(kGlobalVariablesBinding).source, 16);
  std::memcpy(&copied_second, second.at(kGlobalVariablesBinding).source, 16);
  EXPECT_EQ(copied_first.application_time, copied_second.application_time);
  EXPECT_GT(copied_first.application_time, earlier_application_time);
  // The first map was filled with 1.5 but delivers the second call's 2.0.
  EXPECT_EQ(copied_first.time, 2.0f);
}

// Each row makes one add with a bad input. The map must gain no more than the names listed, keep
// its earlier entry, and the reason must be in the log.
TEST_F(BindingChain, MalformedInputsBindNothingAndAreLogged) {
  GpuBuffer positions = buffer_of(64), states = buffer_of(64), keys = buffer_of(16777232);
  const ParticleBuffers particles{&positions, nullptr, &states};
  struct Row {
    const char* what;
    std::function<void(BufferBindingMap&)> add;
    std::vector<std::string> names;  // bound besides "Kept"
    const char* logged;
  } rows[] = {
      {"pattern with an unclosed brace",
       [&](BufferBindingMap& m) { buffer_bindings_add_particles_named(m, &particles, "Source{"); }, {},
       "Particle binding pattern \"Source{\" cannot be formatted"},
      {"pattern naming a second argument",
       [&](BufferBindingMap& m) { buffer_bindings_add_particles_named(m, &particles, "{1}Data"); }, {},
       "Particle binding pattern \"{1}Data\" cannot be formatted"},
      {"a set given as a map: keys only",
       [&](BufferBindingMap& m) {
         // The kind says set and the values pointer is null, while the add binds keys and values
         // for a map. The keys are still bound and the values name is reported and left out.
         const GpuHashMap set{kGpuHashMapKindSet, &keys, nullptr, kGpuHashSetCapacity};
         buffer_bindings_add_hashmap(m, &set, "Dup");
       },
       {"DupHashMapKeysBuffer"},
       "has no values buffer: DupHashMapValuesBuffer left unbound"},
  };
  // The log is not cleared between rows. The expected texts differ by the pattern or name they
  // quote, so a line from an earlier row cannot satisfy a later one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BufferBindingMap bindings;
    bindings["Kept"] = BufferBinding(nullptr, 4, 0);
    row.add(bindings);
    // Collected in the map's own order, which does not matter because the rows expect one name at
    // most.
    std::vector<std::string> names;
    for (const auto& [name, binding] : bindings)
      if (name != "Kept") names.push_back(name);
    EXPECT_EQ(names, row.names);
    EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
  }
}

// A ray-trace consumer in a project without a ray tracer: the scene is null, the chain
// adds nothing for it, and the context reports the missing name and skips the dispatch.
TEST_F(BindingChain, PassMissingTheSceneIsReportedAndSkipped) {
  // The shader is written below the scratch asset folder, so the build call can name it relative
  // to that folder as probes/scene_reader.comp. It reads the occlusion buffer, which keeps that
  // name among those the pass needs.
  testsupport::write_file(dir_ / "assets" / "probes" / "scene_reader.comp", R"(#version 460
layout (local_size_x = 1) in;
layout (std430) readonly buffer VoxelOcclusionBuffer { uint occlusion[]; };
layout (std430) buffer ProbeResults { uint result; };
void main() { result = occlusion[0] + 1u; }
)");
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute("probes/scene_reader.comp", {});
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  GpuBuffer* results = gpubufferCreate("ProbeResults", 4);
  ASSERT_NE(results, nullptr);
  // If the shader ran, it would replace this with occlusion[0] + 1, so an unchanged 77 is the sign
  // that the dispatch was skipped.
  testsupport::fill_gpu_buffer(results, 77);

  BufferBindingMap storage;
  // SharedRaytraceScene is null in this test, so the chain holds just the two table names from
  // create. The results buffer is added by hand below, which leaves VoxelOcclusionBuffer as the
  // one name the shader declares and the map lacks.
  BufferBindingMap& chain = buffer_bindings_add_raytrace_scene(buffer_bindings_create(storage), SharedRaytraceScene);
  chain["ProbeResults"] = BufferBinding::Whole(results);
  {
    GFXAPI::CommandContext ctx;
    // Beginning the pass succeeds, since nothing is bound yet to judge. The gap stops the dispatch
    // and not the pass, so EndRender is still called.
    ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
    ctx.BindBuffers(buffer_bindings_build(chain));
    ctx.Dispatch(1, 1, 1);
    ctx.EndRender();
  }
  EXPECT_NE(Log().find("Missing:<VoxelOcclusionBuffer>"), std::string::npos) << Log();
  // The buffer is 4 bytes long, so the comparison covers its whole content, a single word.
  EXPECT_EQ(testsupport::read_gpu_words(results), std::vector<uint32_t>{77u}) << "nothing ran";
  gpubufferRelease(results);
}

}  // namespace
