// The ray tracer component on lavapipe with validation on. The ray-traced scene data
// (about 0.65 GB) is made once in this program, by the first ray tracer of the one test
// that needs it: its buffers, textures and framebuffer as created, the shared binding
// map, the process-wide textures two ray tracers share, and a project without ray
// tracer rendered after one with. The factory without its draw-indirect program makes no
// scene. The variables and bounce variants are checked without a device
// (raytracer_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/raytrace_outputs.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/root_materials.h"
#include "support/scene_hooks.h"
#include "support/shader_scratch_vulkan.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::read_texture;

// Gives each test a Vulkan device, a scratch directory with the root materials built in it, and a
// fresh current project named "first" with an empty start for the variables. Tests add ray tracers
// through Make and read the global results (SharedRaytraceScene, RaytracerTextures,
// CurrentRaytracer) directly, so TearDown has to clear what outlives a test.
class RaytracerGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the steps below use its scratch directory dir_ and its
    // device.
    ShaderScratchVulkanTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    // A project must be current before Make is called, because Make adds the component to
    // CurrentRoot.
    ProjectContext::MakeCurrent(ProjectContext::Create("first"));
    scene_components_init();
  }
  void TearDown() override {
    // The GPU may still be using resources of the last frame, so the device has to go idle before
    // the project contexts that hold them are reset.
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    // This is a plain global pointer to a component, and a frame sets it. Left alone, it would
    // carry a component of this test's project into the next test.
    CurrentRaytracer = nullptr;
    testsupport::release_root_materials();
    ShaderScratchVulkanTest::TearDown();
  }

  // A ray tracer made through the type table, in the current root (null when refused).
  raytracerfx* Make(const std::string& name) {
    // The factory may return null. Nothing is then added to the root, and the cast of a null
    // pointer gives null again, so a caller can compare the result with nullptr in both cases.
    EngineComponent* made = ComponentTypeRegistry[raytracerfx::kTypeIndex].factory(name);
    if (made) CurrentRoot->AddComponent(made);
    return dynamic_cast<raytracerfx*>(made);
  }
  // Counts the terminal code for red text in the log, which stands here for the number of error
  // lines printed so far.
  int Errors() const { return Count(Log(), "[31m"); }

  // As a fixture member it is constructed before SetUp runs and destroyed after TearDown, so the
  // hooks are in place for the whole life of the projects.
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

// --- The scene data, the shared textures and the frames of two projects ------------------

struct BufferRow {
  const char* name;
  // A pointer to member lets one loop visit the buffers of whichever scene is given, as
  // scene->*row.field.
  GpuBuffer* RaytraceScene::*field;
  uint64_t asked;
  // Also selects the expected size: rows with true may be cut to the device's storage range limit,
  // while rows with false must have exactly the size asked.
  bool gpu_only;  // no CPU copy
};

const BufferRow kBuffers[] = {
    {"GeometryRaytrace", &RaytraceScene::geometry_buffer, kRaytraceGeometryBytes, true},
    {"VoxelColorsBuffer", &RaytraceScene::voxel_colours_buffer, kRaytraceVoxelBufferBytes, true},
    {"VoxelOcclusionBuffer", &RaytraceScene::voxel_occlusion_buffer, kRaytraceVoxelBufferBytes, true},
    {"TransformedDataLocationBuffer", &RaytraceScene::location_buffer, kRaytraceLocationBytes, true},
    {"TransformedDataLocationReadbackBuffer", &RaytraceScene::location_readback, kRaytraceLocationBytes, false},
    {"GridMarkers[buff]", &RaytraceScene::grid_marker_buffer, kRaytraceGridMarkerBytes, true},
    {"TransformedDataIndices", &RaytraceScene::index_buffer, kRaytraceIndexBytes, true},
    {"TransformedDataFaces", &RaytraceScene::faces_buffer, kRaytraceFacesBytes, true},
    {"BBoxBuffer", &RaytraceScene::bbox_buffer, kRaytraceBBoxBytes, true},
    {"BBoxBufferReadback", &RaytraceScene::bbox_readback, kRaytraceBBoxBytes, false},
    {"GeometryIndicesList", &RaytraceScene::face_lists_buffer, kRaytraceFaceListBytes, true},
    {"FaceIndicesListHeaderBufferReadback", &RaytraceScene::face_list_header_readback, kRaytraceFaceListHeaderBytes,
     false},
    {"GeometryIndicesListTails", &RaytraceScene::face_list_tails_buffer, kRaytraceFaceListTailsBytes, true},
};

struct TextureRow {
  std::string name;
  GFXAPI::Texture* RaytracerSharedTextures::*field;
  GFXAPI::ImageType type;
  // The all-bits-set last component is a NaN when read as a float, so such a texture can only be
  // checked by its bytes, not by comparing floats.
  bool no_hit;  // cleared to (0, 0, 0, all bits set), else to 0
};

// Three of the names are fixed and the other six start with the name of the ray tracer that made
// the textures, so "Tracer A" gives "Tracer A:shadedReflection".
std::vector<TextureRow> shared_texture_rows(const std::string& first) {
  using T = RaytracerSharedTextures;
  return {
      {"raytrace", &T::raytrace, GFXAPI::IMG_RGBA16F, false},
      {"raytrace_glass_reflection", &T::glass_reflection, GFXAPI::IMG_RGBA16F, false},
      {"raytrace_composite", &T::composite, GFXAPI::IMG_RGBA16F, false},
      {first + ":hitDirectionPrimitiveIDReflection", &T::hit_reflection, GFXAPI::IMG_RGBA32F, true},
      {first + ":hitDirectionPrimitiveIDReflectionDebug", &T::hit_reflection_debug, GFXAPI::IMG_RGBA8, false},
      {first + ":hitDirectionPrimitiveIDTransparency", &T::hit_transparency, GFXAPI::IMG_RGBA32F, true},
      {first + ":hitDirectionPrimitiveIDTransparencyDebug", &T::hit_transparency_debug, GFXAPI::IMG_RGBA8, false},
      {first + ":shadedReflection", &T::shaded_reflection, GFXAPI::IMG_RGBA16F, false},
      {first + ":shadedTransparency", &T::shaded_transparency, GFXAPI::IMG_RGBA16F, false},
  };
}

// True when every texel of mip 0 holds the given texel bytes.
bool every_texel_is(const GFXAPI::Texture* texture, const void* texel, size_t bytes) {
  const std::vector<uint8_t> texels = read_texture(texture->id);
  // A read-back of another size means the format or extent is not the expected one. Returning here
  // also keeps the loop below, which steps by whole texels, from comparing past the end. The width
  // is widened to size_t first so the product is not computed in 32 bits.
  if (texels.size() != size_t{texture->width} * texture->height * bytes) return false;
  for (size_t at = 0; at < texels.size(); at += bytes)
    if (std::memcmp(texels.data() + at, texel, bytes) != 0) return false;
  return true;
}

// Writes the last 32-bit word of each named storage buffer of the map (and reads the
// first), as a pass reaching the end of the bound range would.
void write_last_words(const BufferBindingMap& bindings, const std::vector<std::string>& names) {
  // The block names in the generated source are the map's own keys, which is how each block is
  // matched to its buffer. The arrays are unsized, so length() follows the bound range and not a
  // constant.
  std::string source = "#version 460\nlayout(local_size_x = 1) in;\n";
  for (size_t i = 0; i < names.size(); ++i)
    source += "layout(std430) buffer " + names[i] + " { uint words[]; } b" + std::to_string(i) + ";\n";
  source += "void main() {\n";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string b = "b" + std::to_string(i);
    // Block i gets 0xC0FFEE00 + i plus its own first word. A caller that expects exactly
    // 0xC0FFEE01 for the second name therefore also requires that buffer's first word to read as
    // zero.
    source += "  " + b + ".words[" + b + ".words.length() - 1] = 0xC0FFEE00u + " + std::to_string(i) + "u + " + b +
              ".words[0];\n";
  }
  source += "}\n";
  auto program = shaderCreateComputeProgram(shaderBuildGenericFromString("last_words", source, 5, {}));
  // A failed assertion in this helper leaves only the helper. The calling test goes on and then
  // fails on the words that were never written.
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->failed, 0u);
  GFXAPI::CommandContext ctx;
  ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
  ctx.BindBuffers(bindings);
  ctx.Dispatch(1, 1, 1);
  ctx.BarrierBoundResources();
  ctx.EndRender();
  // The caller reads the buffers back on the CPU right after this, so the dispatch must have
  // finished.
  vkDeviceWaitIdle(vulkanState().device->logical_device);
}

TEST_F(RaytracerGpu, SceneDataSharedTexturesAndAProjectWithoutRaytracer) {
  // The largest range one storage buffer binding may cover on this device. The expected buffer
  // sizes depend on it, so the test adapts to the device instead of fixing the sizes.
  const uint64_t limit = vulkanState().device->properties.limits.maxStorageBufferRange;
  raytracerfx* first = Make("Tracer A");
  ASSERT_NE(first, nullptr);
  RaytraceScene* scene = SharedRaytraceScene;
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(first->scene, scene);
  // A copy of the log taken before the second ray tracer exists, so the counts made on it concern
  // only the creation of the first one and its scene.
  const std::string log = Log();

  {
    SCOPED_TRACE("buffers: names, sizes (storage ranges cut to the device's limit), kinds");
    for (const BufferRow& row : kBuffers) {
      SCOPED_TRACE(row.name);
      const GpuBuffer* buffer = scene->*row.field;
      ASSERT_NE(buffer, nullptr);
      const GpuBufferAllocation* record = gpubufferFindAllocation(buffer->id);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->name, row.name);
      // With a limit of 134217728, for example, a GPU-only buffer asked at 320000000 bytes is
      // expected at 134217728, while a smaller one keeps the size asked.
      const uint64_t expected = row.gpu_only ? std::min(row.asked, limit) : row.asked;
      EXPECT_EQ(buffer->size, expected);
      EXPECT_EQ(record->size, expected);
      EXPECT_EQ(buffer->cpu_data == nullptr, row.gpu_only);
    }
    EXPECT_NE(gpubufferGetDeviceAddress(scene->grid_marker_buffer), 0u) << "the trace passes reach it by address";
    // The record needs no null check here because the loop above has already asserted one for
    // every row, this buffer included.
    const GpuBufferAllocation* indices = gpubufferFindAllocation(scene->index_buffer->id);
    // The same buffer has to serve as index buffer, storage buffer and copy destination. Usage is
    // fixed when a Vulkan buffer is created, so a missing flag could not be added later.
    EXPECT_TRUE(indices->usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    EXPECT_TRUE(indices->usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    EXPECT_TRUE(indices->usage & VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (limit < kRaytraceGeometryBytes) {
      EXPECT_EQ(Count(log, "Ray-trace scene buffers cut to " + std::to_string(limit) + " bytes"), 1) << log;
      EXPECT_EQ(Count(log, "GeometryRaytrace (320000000 asked)"), 1);
      // The space and bracket after the name keep "GeometryIndicesListTails" from being counted as
      // this buffer.
      EXPECT_EQ(Count(log, "GeometryIndicesList (256000032 asked)"), 1);
      // The message names only buffers that were really cut, and this one must fit within the
      // limit.
      EXPECT_EQ(Count(log, "VoxelColorsBuffer ("), 0);
    }
    // The read-backs read as zero before any copy reaches them.
    const uint8_t* bbox = static_cast<const uint8_t*>(gpubufferFindAllocation(scene->bbox_readback->id)->mapped);
    ASSERT_NE(bbox, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bbox, bbox + kRaytraceBBoxBytes), std::vector<uint8_t>(kRaytraceBBoxBytes, 0));
  }
  {
    SCOPED_TRACE("volumes, their mips and formats, and the warning of the unequal one");
    // The mip counts are full chains down to one texel, set by the longest side: 256 halves eight
    // times to 1, giving 9 levels, and 128 halves seven times, giving 8 for the 64 x 64 x 128
    // volume.
    struct VolumeRow {
      GFXAPI::Texture* texture;
      const char* name;
      uint32_t size[3];
      int32_t mips;
      GFXAPI::ImageType type;
      VkFormat format;
    } rows[] = {
        {scene->voxel_colours, "VoxelColors", {256, 256, 256}, 9, GFXAPI::IMG_RGB9E5, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32},
        {scene->voxel_occupancy, "VoxelOccupancy", {256, 256, 256}, 9, GFXAPI::IMG_R8, VK_FORMAT_R8_UNORM},
        {scene->grid_marker_texture, "GridMarkers[txt]", {64, 64, 128}, 8, GFXAPI::IMG_R32UI, VK_FORMAT_R32_UINT},
    };
    for (const VolumeRow& row : rows) {
      SCOPED_TRACE(row.name);
      ASSERT_NE(row.texture, nullptr);
      const GFXAPI::TextureImage* image = txtGet(row.texture->id);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(row.texture->name, row.name);
      EXPECT_EQ(row.texture->kind, GFXAPI::TEXTURE_KIND_VOLUME);
      EXPECT_EQ(row.texture->type, row.type);
      // The extra parentheses keep the commas inside the braces from being taken as separators of
      // the macro's arguments.
      EXPECT_EQ((std::vector<uint32_t>{image->width, image->height, image->depth}),
                (std::vector<uint32_t>{row.size[0], row.size[1], row.size[2]}));
      EXPECT_EQ(image->mips, static_cast<uint32_t>(row.mips));
      EXPECT_EQ(image->format, row.format);
      EXPECT_TRUE(image->volume);
    }
    // Only the 64 x 64 x 128 volume has unequal sides, so the two cubes must not add a warning.
    EXPECT_EQ(Count(log, "[GFXAPI::txtCreateWithMips3D : "), 1) << log;
    EXPECT_EQ(Count(log, "3d textures with non-equal dimensions might be problematic!"), 1);
  }
  {
    SCOPED_TRACE("bounds, switches, partition framebuffer");
    for (const auto& corner : scene->bounds)
      for (float c : corner) EXPECT_EQ(c, -0.5f);
    EXPECT_EQ(scene->switches[0], 1);
    EXPECT_EQ(scene->switches[1], 1);
    ASSERT_NE(scene->partition_framebuffer, nullptr);
    EXPECT_EQ(scene->partition_framebuffer->name, "raytracer_partitioning");
    EXPECT_EQ(scene->partition_framebuffer->width_limit, 256u);
    EXPECT_EQ(scene->partition_framebuffer->height_limit, 256u);
    EXPECT_FALSE(scene->partition_framebuffer->dirty);
  }
  {
    SCOPED_TRACE("the binding map: one geometry buffer under two names, every range bindable and writable to its end");
    BufferBindingMap bindings;
    buffer_bindings_add_raytrace_scene_lit(bindings, scene);
    EXPECT_EQ(bindings["InVertexBuffer"].Buffer(), scene->geometry_buffer);
    EXPECT_EQ(bindings["TransformedDataGeometryBuffer"].Buffer(), scene->geometry_buffer);
    EXPECT_EQ(bindings["VoxelLightBuffer"].Buffer(), scene->voxel_colours_buffer);
    // Counts names, not buffers: the geometry buffer is entered twice.
    EXPECT_EQ(bindings.size(), 10u);
    for (const auto& [name, binding] : bindings)
      EXPECT_TRUE(gpubufferCheckBindingRange(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding.size, name.c_str())) << name;
    // The order of this list fixes the values: geometry gets 0xC0FFEE00, the face lists 0xC0FFEE01
    // and the voxel colours 0xC0FFEE02. The rows below must keep the same order of values.
    write_last_words(bindings, {"TransformedDataGeometryBuffer", "FacesLinkedListBuffer", "VoxelLightBuffer"});
    struct Row {
      GpuBuffer* buffer;
      uint32_t value;
    } rows[] = {{scene->geometry_buffer, 0xC0FFEE00u},
                {scene->face_lists_buffer, 0xC0FFEE01u},
                {scene->voxel_colours_buffer, 0xC0FFEE02u}};
    for (const Row& row : rows) {
      // The last word starts four bytes before the end. For a buffer of 256000032 bytes the
      // shader's last index is 64000007, which is byte 256000028. The value is found here only if
      // the bound range reaches the buffer's true end.
      const auto last = testsupport::words_of(read_gpu_buffer(row.buffer, row.buffer->size - 4, 4));
      ASSERT_EQ(last.size(), 1u);
      EXPECT_EQ(last[0], row.value) << gpubufferFindAllocation(row.buffer->id)->name;
    }
  }

  const std::vector<TextureRow> textures = shared_texture_rows("Tracer A");
  {
    SCOPED_TRACE("the nine shared textures: named after the first ray tracer, full size, cleared");
    for (const TextureRow& row : textures) {
      SCOPED_TRACE(row.name);
      const GFXAPI::Texture* texture = RaytracerTextures.*row.field;
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(texture->name, row.name);
      EXPECT_EQ(texture->width, 1920u);
      EXPECT_EQ(texture->height, 1080u);
      EXPECT_EQ(texture->mips, 1);
      EXPECT_EQ(texture->type, row.type);
      const uint32_t no_hit[4] = {0, 0, 0, 0xFFFFFFFFu};
      const uint8_t zero[16] = {};
      // Bytes per texel: four 32-bit floats make 16, four 16-bit floats make 8, and the remaining
      // format, RGBA8, has 4.
      const size_t bytes = row.type == GFXAPI::IMG_RGBA32F ? 16 : row.type == GFXAPI::IMG_RGBA16F ? 8 : 4;
      // The two arrays have different element types, so one is cast to give the conditional a
      // common pointer type. The zero array is 16 bytes long to cover the largest texel.
      EXPECT_TRUE(every_texel_is(texture, row.no_hit ? static_cast<const void*>(no_hit) : zero, bytes));
    }
    ASSERT_NE(first->fallback_envmap, nullptr);
    EXPECT_EQ(first->fallback_envmap->name, "FallbackEnvMap");
    EXPECT_EQ(first->fallback_envmap->kind, GFXAPI::TEXTURE_KIND_CUBE);
    EXPECT_EQ(first->fallback_envmap->width, 2u);
    EXPECT_EQ(first->fallback_envmap->layers, 6);
    EXPECT_EQ(first->fallback_envmap->type, GFXAPI::IMG_RGBA16F);
    ASSERT_NE(first->framebuffer, nullptr);
    EXPECT_EQ(first->framebuffer->name, "raytracer_raytrace");
  }
  {
    SCOPED_TRACE("a second ray tracer shares the scene and the textures, has its own everything else");
    raytracerfx* second = Make("Tracer B");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->scene, scene);
    EXPECT_EQ(SharedRaytraceScene, scene);
    // The prefix still being "Tracer A" shows that the second ray tracer neither remade nor
    // renamed the textures.
    EXPECT_EQ(RaytracerTextures.hit_reflection->name, "Tracer A:hitDirectionPrimitiveIDReflection");
    EXPECT_NE(second->trace_material.get(), first->trace_material.get());
    EXPECT_NE(second->framebuffer.get(), first->framebuffer.get());
    EXPECT_NE(second->fallback_envmap, first->fallback_envmap);
    EXPECT_NE(second->GetVariablesNode(), first->GetVariablesNode());
    // Read from the whole log this time: a count still at 1 shows that no second marker volume was
    // created.
    EXPECT_EQ(Count(Log(), "3d textures with non-equal dimensions might be problematic!"), 1);
  }
  {
    SCOPED_TRACE("the frame's ray tracer is the first of the root; its images are bound");
    // Both ray tracers are in the current root at this point, so the frame has to choose between
    // them.
    render_project_frame(Timestep{});
    EXPECT_EQ(CurrentRaytracer, first);
    const RaytraceOutputImages bound = raytraceOutputsForBinding();
    EXPECT_EQ(bound.hit_reflection, RaytracerTextures.hit_reflection);
    EXPECT_EQ(bound.shaded_transparency, RaytracerTextures.shaded_transparency);
  }
  {
    SCOPED_TRACE("a project without ray tracer after one with");
    // Two different non-zero counts are planted so that the next frame's move into the previous_
    // fields is visible, and a swap of the two would be noticed.
    scene->entry_count = 3;
    scene->second_count = 2;
    // The id is kept because an unchanged scene pointer alone would not show that the buffer
    // inside it had been remade.
    const int32_t geometry_id = scene->geometry_buffer->id;
    // Make is not called after this, so the new project's root holds no ray tracer, while the
    // shared scene and textures from the first project still exist.
    ProjectContext::MakeCurrent(ProjectContext::Create("second"));
    render_project_frame(Timestep{});
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    EXPECT_EQ(CurrentRaytracer, nullptr);
    EXPECT_EQ(SharedRaytraceScene, scene) << "the record is kept";
    EXPECT_EQ(scene->geometry_buffer->id, geometry_id);
    // The frame carries the counts over and resets them even though no ray tracer is present.
    // Otherwise the 3 and 2 of the earlier project would stay as current entries.
    EXPECT_EQ(scene->previous_entry_count, 3u);
    EXPECT_EQ(scene->previous_second_count, 2u);
    EXPECT_EQ(scene->entry_count, 0u) << "nothing submitted";
    EXPECT_EQ(scene->second_count, 0u);
    const RaytraceOutputImages bound = raytraceOutputsForBinding();
    const GFXAPI::Texture* shared[] = {RaytracerTextures.hit_reflection, RaytracerTextures.hit_transparency,
                                       RaytracerTextures.shaded_reflection, RaytracerTextures.shaded_transparency};
    const GFXAPI::Texture* got[] = {bound.hit_reflection, bound.hit_transparency, bound.shaded_reflection,
                                    bound.shaded_transparency};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("output " + std::to_string(i));
      // Something must still be bound for each output, since null is not accepted even without a
      // ray tracer.
      ASSERT_NE(got[i], nullptr);
      EXPECT_NE(got[i], shared[i]) << "the earlier project's results are not merged";
      EXPECT_EQ(got[i]->width, 1u);
    }
  }
  // Covers the whole test, including both frames and the shader written by the helper.
  EXPECT_EQ(Errors(), 0) << Log();
}


// Without its draw-indirect generation program the factory makes nothing (the loader
// says why) and no scene data is made. The file is asked for six times: once by each of
// the partitioning's five entries, which the program set builds first, and once by the
// generation.
TEST_F(RaytracerGpu, NoComponentWithoutTheDrawIndirectProgram) {
  // SetUp has already built the root materials, so only programs loaded from here on miss their
  // files. Unlike remove_all, remove takes away a link without touching what it points to, and
  // throws if the path is a directory that is not empty.
  fs::remove(dir_ / "assets" / "shaders");
  // An empty directory takes its place, so the path exists and only the files in it are missing.
  fs::create_directories(dir_ / "assets" / "shaders");
  EXPECT_EQ(Make("rt"), nullptr);
  // This pointer is process-wide, so the check also needs a scene made by an earlier test in the
  // same process to have been cleared.
  EXPECT_EQ(SharedRaytraceScene, nullptr);
  EXPECT_EQ(RaytracerTextures.raytrace, nullptr);
  EXPECT_EQ(Count(Log(), "Failed to load shader file <shaders/geometry_partitioning/raytrace_partition_geometry.comp>"),
            6)
      << Log();
}

}  // namespace
