// The geometry operators' kernels on lavapipe with validation on: a two-surface mesh
// mirrored and read back against a CPU reflection, attribute creation chained after it
// in the same frame, the statistics text, a refusal by a full pool and the header a
// stopped generation leaves; every component class's program set across a device reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/framework/evaluate_modifier_factor.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_copy_deform.h"
#include "components/geometry/geometry_create_attribute.h"
#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/geometry/geometry_instantiate.h"
#include "components/geometry/geometry_mirror.h"
#include "components/geometry/geometry_rebuild_normals.h"
#include "components/geometry/geometry_subdivide.h"
#include "components/image/image_components.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/texgen_from_depth.h"
#include "components/image/texgen_from_normal.h"
#include "components/image/texgen_mask_from_depth.h"
#include "components/image/texgen_mask_from_tags.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_image.h"
#include "components/instancing/instancing_light.h"
#include "components/particles/geometry_bound_modifiers.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/primitive_emitters.h"
#include "components/particles/ribbon_renderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "components/scene/shadowmap_capture.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/hooks.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/frame_command_buffer.h"
#include "support/gpu_buffer_readback.h"
#include "support/gpu_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "system/app_state.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;
using testsupport::words_of;

// The counts in these tests follow from this mesh of four vertices and three triangles. A mirror
// doubles it to 8 vertices and 6 triangles, which is 18 indices.
constexpr uint32_t kVertices = 4;
// The surfaces hold two triangles and one, so their doubled counts, 4 and 2, differ and a mix-up
// of the surfaces shows in the header checks.
const std::vector<std::array<uint32_t, 3>> kSurface0 = {{0, 1, 2}, {0, 2, 3}};
const std::vector<std::array<uint32_t, 3>> kSurface1 = {{1, 3, 2}};

struct Vec3 {
  float x, y, z;
};

// Each test starts with a device, a GPU pool for geometry, a current project and a source mesh
// registered as "src". A test makes operators with Make, points them at "src" or at each other,
// and runs Generate. It then reads the output header from the GPU and follows the offsets in it
// into the pool. Expected values come from the CPU copy of the source mesh or from an earlier run.
class GeometryOperatorsGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    GPUOnlyMemoryAllocator::Install();
    // Geometry code finds its pool through this hook, so the allocator is installed first and the
    // hook is set before any mesh or operator exists.
    geometry_hooks_.set(&GeometryHookTable::gpu_pool, GPUOnlyMemoryAllocator::PoolForGeometry);
    project_contexts_reset_for_tests();
    // CurrentRegistry and CurrentRoot belong to the current project, so one has to be current
    // before the source list is inserted below or Make adds a component.
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    geometry_components_init();
    NextFrame();
    source_ = MakeSource();
    list_.type = PinTypeObjects;
    list_.name = "src";
    list_.objects = {source_};
    // The registry gets the address of the fixture's own list. A test can therefore change what
    // the operators find by editing list_.objects without inserting it again, and the list has to
    // outlive the project, which TearDown drops first.
    CurrentRegistry->Insert("src", &list_);
  }
  void TearDown() override {
    // Submitted work may still use the buffers about to be freed, so the device goes idle first.
    // The project with its operators goes next, then the retired entities, and last the source
    // mesh, which the fixture owns and which the operators refer to through the list.
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    project_contexts_reset_for_tests();
    entReleaseRetired();
    geomDestroy(source_->geometry);
    delete source_;
    component_type_set_factory_for_tests(kGeometryMirrorRow, nullptr);
    component_type_set_factory_for_tests(kGeometryCreateAttributeRow, nullptr);
    ShaderScratchVulkanTest::TearDown();
  }

  // Waiting for the device makes it possible to free retired entities at once, before the next
  // frame opens. SetUp calls this too, so the first Generate of a test already runs inside a
  // frame.
  static void NextFrame() {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    entReleaseRetired();
    GFXAPI::GetDeviceContext()->BeginFrame();
  }

  // Four vertices with coordinates, normals and albedo; two surfaces.
  static Object* MakeSource() {
    // UV0 and custom1 are left out, so the attribute creation test has something to add. Albedo is
    // present in the source although the mirror is expected to leave it out of its output.
    AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                BuiltinVertexAttributes[VTX_ALBEDO]};
    GeometryInformation* g = geomCreate(kVertices, 1, 0, 2, attributes);
    for (uint32_t v = 0; v < kVertices; ++v) {
      auto* p = static_cast<float*>(geomGetAttributeData(g, VTX_COORDS, v));
      // Each vertex gets its own position, so a swapped or skipped vertex shows. Vertex 3, for
      // example, lies at (3, 0.25, 2), and a mirror in the plane y = 1 puts its copy at (3, 1.75,
      // 2).
      p[0] = static_cast<float>(v);
      p[1] = 0.25f * static_cast<float>(v) - 0.5f;
      p[2] = 1.0f + static_cast<float>(v % 2);
      auto* n = static_cast<float*>(geomGetAttributeData(g, VTX_NORMALS, v));
      n[0] = 0.0f;
      // Normals alternate between -Y and +Y. A reflection in a horizontal plane flips their sign,
      // and none of them equals the (0, 0, 1) that stands for an absent normal.
      n[1] = v % 2 ? 1.0f : -1.0f;
      n[2] = 0.0f;
      auto* a = static_cast<float*>(geomGetAttributeData(g, VTX_ALBEDO, v));
      a[0] = a[1] = a[2] = 0.3f;
    }
    // The loop above wrote through raw pointers, so the attribute buffers are marked dirty by hand
    // before geomUpload is asked to send them.
    for (GpuBuffer* buffer : g->attribute_buffers) buffer->dirty = true;
    for (const auto& t : kSurface0) g->surfaces[0]->AddTriangle(t[0], t[1], t[2]);
    for (const auto& t : kSurface1) g->surfaces[1]->AddTriangle(t[0], t[1], t[2]);
    geomUpload(g, 0, kVertices);
    return entCreateObject(g);
  }

  // Goes through the registered factory, as a project load does, so the class's init function must
  // have run before. The component joins the current root and the caller does not delete it. The
  // result is null if the row's factory made some other class.
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }

  // One frame's Geometry pass for the operators, in order, in one command buffer: each
  // step reads what the one before wrote with no hand barrier between them.
  static void Generate(std::initializer_list<EngineComponent*> operators) {
    // Declared before the lists, so it is destroyed after them, when all callbacks have recorded
    // their work.
    testsupport::FrameCommandBuffer frame;
    FrameRenderLists lists;
    // Items are queued in argument order and run in that order below, so an operator that reads
    // another's output has to be named after it.
    for (EngineComponent* op : operators) op->Process(&lists, Timestep{});
    for (RenderItem& item : lists.items) {
      // The pass is just an argument of the callback, and the same item is called for both passes.
      // The callback itself has to tell them apart.
      item.callback(nullptr, item.transform, Renderer::Deferred, Timestep{});
      item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
    }
  }

  // The counts and offsets of an output are known on the GPU, so they are read back from there. If
  // the size read differs from the struct's, the default header is returned and nothing is copied
  // past either end.
  static GeometryHeader Header(const GeometryInformation* mesh) {
    GeometryHeader header;
    const std::vector<uint8_t> bytes = read_gpu_buffer(mesh->header);
    if (bytes.size() == sizeof(header)) std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
  }
  // Offset and count are in 32-bit words, as in the header. They are widened before the
  // multiplication by 4, so a large offset cannot wrap. Offset 48 with count 24, for example,
  // reads 96 bytes from byte 192. A count of zero returns an empty vector without touching the
  // GPU.
  static std::vector<uint32_t> PoolWords(uint32_t offset, uint32_t count) {
    if (count == 0) return {};
    return words_of(read_gpu_buffer(GPUOnlyMemoryAllocator::Pool(), uint64_t{offset} * 4, uint64_t{count} * 4));
  }
  // Copies the bit patterns instead of converting the integers, since the pool holds floats and
  // indices side by side as plain words.
  static std::vector<float> PoolFloats(uint32_t offset, uint32_t count) {
    std::vector<uint32_t> words = PoolWords(offset, count);
    std::vector<float> floats(words.size());
    std::memcpy(floats.data(), words.data(), words.size() * 4);
    return floats;
  }
  // Reads the CPU copy of the source, and fits attributes of at least three floats, such as
  // coordinates and normals.
  Vec3 SourceVec(int32_t id, uint32_t v) const {
    const auto* p = static_cast<const float*>(geomGetAttributeData(source_->geometry, id, v));
    return {p[0], p[1], p[2]};
  }

  Object* source_ = nullptr;
  ObjectListResource list_;
  testsupport::HookScope<GeometryHookTable> geometry_hooks_{GeometryHooks()};
};

// The plane y = 1 ("Position" (0, 1, 0)): the output is the source, then its reflection
// (y -> 2 - y, normals' y negated), with each surface's triangles followed by their
// mirrored copies in reversed winding; albedo is neither declared nor written.
TEST_F(GeometryOperatorsGpu, MirrorWritesTheSourceAndItsReflection) {
  auto* mirror = Make<geometrymirrorfx>("M");
  mirror->ObjectVariable().text = "src";
  // The rotation is left at its default, so the plane stays horizontal and this value moves it up
  // to y = 1. Vertex 0 at y = -0.5 then has its copy at y = 2.5.
  mirror->position.value[1] = 1.0f;
  mirror->mirroring_type.value[0] = 1.0f;  // "Refract (not implemented)" reflects as well
  mirror->ApplyVariables();
  // The output mesh object exists before anything is generated. Its counts and contents are
  // checked through the GPU header after Generate.
  GeometryInformation* out = mirror->OutputMesh();
  ASSERT_NE(out, nullptr);
  Generate({mirror});

  const GeometryHeader h = Header(out);
  ASSERT_EQ(h.vertex_count, 2 * kVertices);
  ASSERT_EQ(h.surface_count, 2u);
  EXPECT_EQ(h.surface_triangle_count[0], 4u);
  EXPECT_EQ(h.surface_triangle_count[1], 2u);
  EXPECT_EQ(h.builtin_attribute_mask, 0x3u) << "coords and normals; no albedo bit";
  EXPECT_EQ(h.builtin_attributes[VTX_ALBEDO].stride, 0u);
  EXPECT_EQ(h.card_count, 1);
  EXPECT_GT(h.mesh_bytes, 0u);
  // mesh_bytes is this mesh's own share of the pool, while total_bytes is the use of the pool as a
  // whole, so it can equal the share but not fall below it.
  EXPECT_GE(h.total_bytes, h.mesh_bytes);

  // Three floats for each of the 8 output vertices make 24 words, packed without gaps from the
  // attribute's offset.
  const std::vector<float> coords = PoolFloats(h.builtin_attributes[VTX_COORDS].offset, 3 * 2 * kVertices);
  const std::vector<float> normals = PoolFloats(h.builtin_attributes[VTX_NORMALS].offset, 3 * 2 * kVertices);
  ASSERT_EQ(coords.size(), 3u * 2 * kVertices);
  for (uint32_t v = 0; v < kVertices; ++v) {
    SCOPED_TRACE(v);
    const Vec3 p = SourceVec(VTX_COORDS, v);
    const Vec3 n = SourceVec(VTX_NORMALS, v);
    const Vec3 expected[2] = {p, {p.x, 2.0f - p.y, p.z}};
    const Vec3 expected_n[2] = {n, {n.x, -n.y, n.z}};
    for (int half = 0; half < 2; ++half) {
      // The copy of vertex v is vertex v + 4 of the output. For v = 1 in the mirrored half the
      // floats therefore start at 3 * 5 = 15.
      const uint32_t o = 3 * (v + half * kVertices);
      EXPECT_NEAR(coords[o], expected[half].x, 1e-6f);
      EXPECT_NEAR(coords[o + 1], expected[half].y, 1e-6f);
      EXPECT_NEAR(coords[o + 2], expected[half].z, 1e-6f);
      EXPECT_NEAR(normals[o + 1], expected_n[half].y, 1e-6f);
    }
  }
  const std::vector<uint32_t> indices = PoolWords(h.index_offset, 3 * 6);
  std::vector<uint32_t> expected;
  // A reflection turns a triangle's front to its back, so the copies swap their last two corners
  // to face outward again. Surface 0 gives 0 1 2, 0 2 3, 4 6 5, 4 7 6. Surface 1 follows with 1 3
  // 2, 5 6 7. The order matters, because each surface's triangles have to be contiguous.
  for (const auto* surface : {&kSurface0, &kSurface1}) {
    for (const auto& t : *surface) expected.insert(expected.end(), t.begin(), t.end());
    for (const auto& t : *surface) expected.insert(expected.end(), {t[0] + kVertices, t[2] + kVertices, t[1] + kVertices});
  }
  EXPECT_EQ(indices, expected);
}

// Mirror, then attribute creation linked to it, in one frame: the second reads the
// first's pool data through its header. UV0 and albedo are created (0 and 1), normals
// and positions copied; indices as the mirror wrote them; the same when the frame's
// descriptor sets are released between the passes.
TEST_F(GeometryOperatorsGpu, CreateAttributeChainsAfterTheMirrorInOneFrame) {
  auto* mirror = Make<geometrymirrorfx>("M");
  mirror->ObjectVariable().text = "src";
  mirror->ApplyVariables();
  auto* create = Make<geometrycreateattributefx>("C");
  InputPin* pin = create->FindInputPin("obj");
  // Adding the id to the pin does not tell the component anything, so OnInputConnected has to
  // follow. Called earlier, it would find the pin still empty.
  pin->connections.push_back(mirror->all_outputs.front()->id);
  create->OnInputConnected(pin->id);
  create->create_uv0.value[0] = 1.0f;
  create->create_albedo.value[0] = 1.0f;
  create->create_custom1.value[0] = 1.0f;
  ASSERT_NE(create->OutputMesh(), nullptr);
  EXPECT_EQ(create->OutputMesh()->builtin_slots[VTX_ALBEDO], -1) << "albedo lives in the header only";
  Generate({mirror, create});

  const GeometryHeader m = Header(mirror->OutputMesh());
  const GeometryHeader c = Header(create->OutputMesh());
  ASSERT_EQ(c.vertex_count, 2 * kVertices);
  EXPECT_EQ(c.surface_count, 2u);
  EXPECT_EQ(c.surface_triangle_count[0], 4u);
  EXPECT_EQ(c.surface_triangle_count[1], 2u);
  // The mask has five bits set: the two of 0x3 that the mirror delivers, and three more for UV0,
  // albedo and custom1, which were switched on above.
  EXPECT_EQ(c.builtin_attribute_mask, 0x8Fu);
  EXPECT_GT(c.builtin_attributes[VTX_COORDS].offset, m.index_offset) << "placed after the mirror's data";
  const uint32_t n = 2 * kVertices;
  // Comparing words instead of floats demands a copy that is exact to the bit, with no tolerance.
  EXPECT_EQ(PoolWords(c.builtin_attributes[VTX_COORDS].offset, 3 * n),
            PoolWords(m.builtin_attributes[VTX_COORDS].offset, 3 * n));
  EXPECT_EQ(PoolWords(c.builtin_attributes[VTX_NORMALS].offset, 3 * n),
            PoolWords(m.builtin_attributes[VTX_NORMALS].offset, 3 * n));
  EXPECT_EQ(PoolFloats(c.builtin_attributes[VTX_UV0].offset, 2 * n), std::vector<float>(2 * n, 0.0f));
  EXPECT_EQ(PoolFloats(c.builtin_attributes[VTX_ALBEDO].offset, 3 * n), std::vector<float>(3 * n, 1.0f));
  // Custom1 takes one word per vertex, where UV0 takes two and albedo three.
  EXPECT_EQ(PoolWords(c.builtin_attributes[VTX_CUSTOM1].offset, n), std::vector<uint32_t>(n, 0u));
  EXPECT_EQ(PoolWords(c.index_offset, 18), PoolWords(m.index_offset, 18));

  // The same frame with its descriptor sets released midway, again and again (a budget of
  // two sets: each pass that begins past them submits the work so far and waits for it):
  // the same meshes.
  const auto mesh_words = [&](const GeometryHeader& h) {
    std::vector<uint32_t> words = PoolWords(h.builtin_attributes[VTX_COORDS].offset, 3 * n);
    for (int32_t id : {VTX_NORMALS, VTX_UV0, VTX_ALBEDO, VTX_CUSTOM1}) {
      const std::vector<uint32_t> more = PoolWords(h.builtin_attributes[id].offset, 3 * n);
      words.insert(words.end(), more.begin(), more.end());
    }
    const std::vector<uint32_t> indices = PoolWords(h.index_offset, 18);
    words.insert(words.end(), indices.begin(), indices.end());
    return words;
  };
  // The words are gathered through each header's own offsets, so the comparison is about contents
  // and still holds if the second generation places its mesh elsewhere in the pool.
  const std::vector<uint32_t> whole = mesh_words(c);
  GFXAPI::FrameContext& frame_context = GFXAPI::GetDeviceContext()->frame;
  const GFXAPI::DescriptorBudget kept = frame_context.descriptor_budget;
  // The counter runs on over the life of the context, so the check below looks at its growth and
  // not at its value.
  const uint64_t recycles = frame_context.descriptor_recycles;
  frame_context.descriptor_budget = {1, 2, 8};
  NextFrame();
  Generate({mirror, create});
  // The usual budget comes back before anything is read or checked, so the small one applies to
  // this single Generate and not to the rest of the test.
  frame_context.descriptor_budget = kept;
  EXPECT_GE(frame_context.descriptor_recycles, recycles + 2);
  // Running past the budget must lead to a release and a fresh start, not to a set being denied.
  EXPECT_EQ(frame_context.descriptor_refusals, 0u);
  EXPECT_EQ(mesh_words(Header(create->OutputMesh())), whole);
  // The escape sequence switches a terminal to red, so a count of zero means that nothing was
  // logged in red during either run.
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();

  // "Copy Present Attributes" off: the normals read as an absent attribute's, (0, 0, 1).
  create->copy_present.value[0] = 0.0f;
  NextFrame();
  Generate({mirror, create});
  // The header is read again because the new generation may have placed its attributes at other
  // offsets.
  const GeometryHeader c2 = Header(create->OutputMesh());
  const std::vector<float> normals = PoolFloats(c2.builtin_attributes[VTX_NORMALS].offset, 3 * n);
  // The mirror's normals point along Y, so a Z of 1 cannot come from copied data.
  for (uint32_t v = 0; v < n; ++v) {
    EXPECT_EQ(normals[3 * v], 0.0f);
    EXPECT_EQ(normals[3 * v + 1], 0.0f);
    EXPECT_EQ(normals[3 * v + 2], 1.0f);
  }
}

// "Geometry" after two frames: the text of the header the first frame wrote.
TEST_F(GeometryOperatorsGpu, GeometryTextShowsAnEarlierFramesHeader) {
  auto* mirror = Make<geometrymirrorfx>("M");
  mirror->ObjectVariable().text = "src";
  mirror->ApplyVariables();
  Generate({mirror});
  NextFrame();
  Generate({mirror});
  NextFrame();
  const GeometryHeader h = Header(mirror->OutputMesh());
  GeometryHeader expected;
  expected.vertex_count = 8;
  expected.surface_count = 2;
  expected.builtin_attribute_mask = 0x3;
  expected.surface_triangle_count[0] = 4;
  expected.surface_triangle_count[1] = 2;
  // Both byte counts are taken from the real header, so the text comparison does not depend on how
  // full the pool is. The mesh's own size is checked separately below.
  expected.mesh_bytes = h.mesh_bytes;
  expected.total_bytes = h.total_bytes;
  // Space is handed out in blocks of 64 words. Eight vertices with two attributes of three floats
  // need 48 words and six triangles need 18. These 66 words round up to 128, which is 512 bytes.
  const uint32_t words = (2 * 8 * 3 + 6 * 3 + 63) / 64 * 64;
  EXPECT_EQ(h.mesh_bytes, words * 4);
  EXPECT_EQ(mirror->GeometryText(), mesh_stats_text_of_header(reinterpret_cast<const uint32_t*>(&expected)));
  // Looks for literal text, because the comparison above uses the same formatting function for the
  // expected side and would not notice a wrong number there. The 6 faces are the 4 and 2 triangles
  // of the two surfaces.
  EXPECT_NE(mirror->GeometryText().find("Faces:   6\nVertices:8\n"), std::string::npos);
}

// A pool with no room left: the placement is refused, the header keeps zero counts and
// nothing is written (validation stays quiet).
TEST_F(GeometryOperatorsGpu, AFullPoolRefusesWithZeroCounts) {
  auto* mirror = Make<geometrymirrorfx>("M");
  auto* create = Make<geometrycreateattributefx>("C");
  // The casts give the braced list a single element type, which two different derived pointers
  // would not. Both operators read "src" directly and are not chained, so each one meets the full
  // pool with a real mesh to place.
  for (GeometryOperatorComponent* op : {static_cast<GeometryOperatorComponent*>(mirror),
                                        static_cast<GeometryOperatorComponent*>(create)}) {
    op->ObjectVariable().text = "src";
    op->ApplyVariables();
  }
  const uint32_t pool_words = static_cast<uint32_t>(GPUOnlyMemoryAllocator::Pool()->size / 4);
  // Word 0 of the allocator's state is the number of pool words in use, and word 1 counts
  // refusals. This leaves 16 free words, while the mirror's output alone needs 66 before rounding.
  const uint32_t state[4] = {pool_words - 16, 0, 0, 0};
  // Written at once, so the state is in place before the operators' work runs.
  gpubufferUploadNow(GPUOnlyMemoryAllocator::Info(), 0, sizeof(state), state);
  Generate({mirror, create});
  for (GeometryOperatorComponent* op : {static_cast<GeometryOperatorComponent*>(mirror),
                                        static_cast<GeometryOperatorComponent*>(create)}) {
    SCOPED_TRACE(op->name);
    const GeometryHeader h = Header(op->OutputMesh());
    EXPECT_EQ(h.vertex_count, 0u);
    EXPECT_EQ(h.surface_triangle_count[0], 0u);
    EXPECT_EQ(h.surface_triangle_count[1], 0u);
    EXPECT_EQ(h.index_offset, 0u);
    EXPECT_EQ(h.mesh_bytes, 0u);
    // Both headers report the level set above, so the first refusal left the amount in use
    // unchanged for the second operator.
    EXPECT_EQ(h.total_bytes, (pool_words - 16) * 4);
  }
  // One refusal is counted for each of the two operators.
  EXPECT_EQ(words_of(read_gpu_buffer(GPUOnlyMemoryAllocator::Info()))[1], 2u);
}

// A generation that stops once the output exists (the source gone from its list) zeroes
// the output header: nothing points into pool space another mesh now holds.
TEST_F(GeometryOperatorsGpu, AStoppedGenerationLeavesAZeroedHeader) {
  auto* mirror = Make<geometrymirrorfx>("M");
  mirror->ObjectVariable().text = "src";
  mirror->ApplyVariables();
  Generate({mirror});
  // Shows that the header was filled before the source went away. Without this, the zeros expected
  // below could also come from a mesh that was never generated.
  ASSERT_EQ(Header(mirror->OutputMesh()).vertex_count, 8u);
  NextFrame();
  // The list stays registered and merely becomes empty, so the operator still finds "src" but has
  // no object to read.
  list_.objects.clear();
  Generate({mirror});
  // The raw bytes are compared instead of single fields, so a leftover offset anywhere in the
  // header fails the test, and so does a read of the wrong size.
  const std::vector<uint8_t> bytes = read_gpu_buffer(mirror->OutputMesh()->header);
  EXPECT_EQ(bytes, std::vector<uint8_t>(kGeometryHeaderSize, 0));
  list_.objects = {source_};
}

// Every class that shares GPU objects keeps them in its component program set; a device
// reset releases every set (programs, textures, buffers, the ray tracer's pass objects),
// and on the new device the same work builds them again and gives the same result: each
// row of outputs below runs a shared program, once before the reset and once after.
TEST_F(GeometryOperatorsGpu, EveryProgramSetGoesWithTheDeviceAndComesBack) {
  // The names have to match what each set returns from ClassName. The test checks both ways: each
  // name here needs a set, and a set whose class is missing here fails as unknown. A new class
  // with a program set therefore needs an entry.
  const std::set<std::string> kSetNames = {
      geometrymirrorfx::kClassName,       geometrycreateattributefx::kClassName, geometrysubdividefx::kClassName,
      geometryinstantiatefx::kClassName,  geometryextruderibbonfx::kClassName,   geometrycopydeformfx::kClassName,
      geometryrebuildnormalsfx::kClassName, "instancinglightfx",               "instancingimagefx",
      "postdepthoffieldfx",               "shadowmapcapturefx",                  "raytracerfx",
      kEvaluateAndStoreScope,             "particlecontainerfx",                 "particlerendererribbonfx",
      particlemodifierprimitiveconstraintfx::kClassName, texgenfromdepthfx::kClassName,
      texgenmaskfromdepthfx::kClassName,  texgenmaskfromtagsfx::kClassName,      texgenfromnormalfx::kClassName};
  // Their sets hold nothing until asked; the ray tracer's shares only a release.
  const std::string kReleaseOnly = "raytracerfx";
  // The init calls below register factories for more classes, so the whole table is saved first
  // and Restore puts it back row by row. The geometry classes were registered in SetUp.
  std::vector<ComponentFactory> factories(kComponentTypeCount);
  for (int32_t row = 0; row < kComponentTypeCount; ++row) factories[row] = ComponentTypeRegistry[row].factory;
  scene_components_init();
  image_components_init();
  instancing_components_init();
  particle_components_init();
  // Small generator images and layer targets.
  const RenderSizeInfo saved_size = RenderSize;
  // The depth image made below has this size too, and its camera's aspect of 2 fits 16 by 8.
  RenderSize = {16, 8};

  // One of each class, as a project load makes them, and what each shares besides.
  auto make_every_class = [&] {
    // These rows cover the sets that a component fills when it is made. The sets for instanced
    // images, modifier evaluation and the ray tracer have no row here and are filled by the three
    // direct calls after the loop.
    for (int32_t row : {geometrymirrorfx::kTypeIndex, geometrycreateattributefx::kTypeIndex,
                        geometrysubdividefx::kTypeIndex, geometryinstantiatefx::kTypeIndex,
                        geometryextruderibbonfx::kTypeIndex, geometrycopydeformfx::kTypeIndex,
                        geometryrebuildnormalsfx::kTypeIndex, instancinglightfx::kTypeIndex,
                        postdepthoffieldfx::kTypeIndex, shadowmapcapturefx::kTypeIndex,
                        particlecontainerfx::kTypeIndex, particlerendererribbonfx::kTypeIndex,
                        particlemodifierprimitiveconstraintfx::kTypeIndex, texgenfromdepthfx::kTypeIndex,
                        texgenmaskfromdepthfx::kTypeIndex, texgenmaskfromtagsfx::kTypeIndex,
                        texgenfromnormalfx::kTypeIndex}) {
      EngineComponent* made = ComponentTypeRegistry[row].factory("k" + std::to_string(row));
      ASSERT_NE(made, nullptr) << "row " << row;
      CurrentRoot->AddComponent(made);
    }
    ASSERT_NE(image_instancing_dummy_black(), nullptr);
    ASSERT_NE(evaluate_modifier_factor_program_for(ModifierCodeBlock{}), nullptr);
    ASSERT_TRUE(raytracer_init_programs());
  };

  // The mirror's output vertices and indices of one frame.
  auto mirrored = [&] {
    auto* mirror = Make<geometrymirrorfx>("M");
    mirror->ObjectVariable().text = "src";
    mirror->position.value[1] = 1.0f;
    mirror->ApplyVariables();
    Generate({mirror});
    const GeometryHeader h = Header(mirror->OutputMesh());
    // With 8 vertices this gives 24 words of coordinates, and the 18 indices bring the result to
    // 42. They are kept as bit patterns for an exact comparison across the reset.
    std::vector<uint32_t> words = PoolWords(h.builtin_attributes[VTX_COORDS].offset, 3 * h.vertex_count);
    const std::vector<uint32_t> indices = PoolWords(h.index_offset, 3 * 6);
    words.insert(words.end(), indices.begin(), indices.end());
    EXPECT_EQ(words.size(), 3u * 2 * kVertices + 18);
    return words;
  };

  // A screen emitter into a container of 64 slots for three frames (births ranked by the
  // container's shared programs), a ribbon renderer taking a snapshot after each: the
  // particles' states and positions, then the ribbons' history.
  auto particles_and_ribbons = [&] {
    auto* container = Make<particlecontainerfx>("PC");
    container->max_particles.value[0] = 64.0f;
    container->ApplyVariables();
    auto* screen = Make<particleemitterscreenfx>("PS");
    screen->ApplyVariables();
    // As with the operators' pins, the connection is added first and the component is told
    // afterwards. The chain runs from the emitter to the container and from its particles to the
    // ribbon.
    container->modifier_input()->connections.push_back(screen->output()->id);
    container->InputChanged(container->modifier_input()->id);
    auto* ribbon = Make<particlerendererribbonfx>("PR");
    ribbon->segments.value[0] = 4.0f;
    ribbon->particles_input()->connections.push_back(container->particles_output()->id);
    ribbon->InputChanged(ribbon->particles_input()->id);
    for (int frame = 1; frame <= 3; ++frame) {
      // Time comes from the frame number and not from a clock, so the run after the reset sees the
      // same steps and can be compared bit for bit.
      const Timestep step{frame / 60.0f, 1.0f / 60.0f, false};
      testsupport::FrameCommandBuffer commands;
      FrameRenderLists lists;
      screen->Process(&lists, step);
      // The emitter's work is recorded before the container advances, and the ribbon takes its
      // snapshot last, so each snapshot sees the particles of the frame just computed.
      for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
      // This list is global and outlives the loop, so it is emptied before the container takes its
      // step.
      FrameItemList.clear();
      container->Process(nullptr, step);
      container->UpdateForRendering(false);
      ribbon->SnapshotParticles(step, true);
    }
    std::vector<uint32_t> words = read_gpu_words(container->buffers.states);
    size_t alive = 0;
    // A particle's state takes four words, and the top bit of the first one marks it as alive,
    // hence the step of 4.
    for (size_t i = 0; i < words.size(); i += 4) alive += (words[i] & 0x80000000u) ? 1 : 0;
    EXPECT_GT(alive, 0u) << "no particle was born";
    EXPECT_EQ(ribbon->snapshot_dispatches, 3u);
    for (const GpuBuffer* buffer : {container->buffers.positions, ribbon->history().states, ribbon->history().positions}) {
      const std::vector<uint32_t> more = read_gpu_words(buffer);
      // Two empty buffers would compare as equal after the reset and hide missing work.
      EXPECT_FALSE(more.empty());
      words.insert(words.end(), more.begin(), more.end());
    }
    return words;
  };

  // The layer the G-buffer generators read, its targets cleared to known values, and a
  // camera image whose depth they take.
  RenderTargets* layer = nullptr;
  GFXAPI::Texture* depth = nullptr;
  CameraImageResource depth_image;
  Camera image_camera;
  image_camera.fov = 60.0f;
  image_camera.near_plane = 0.5f;
  image_camera.far_plane = 20.0f;
  image_camera.aspect = 2.0f;
  image_camera.position[2] = -2.0f;
  entSetupTransformation(&image_camera);
  // The view is the inverse of the world matrix, so entSetupTransformation has to fill the latter
  // first.
  matInverseRigid3x4(image_camera.world, image_camera.view);
  auto open_layer = [&] {
    layer = deferredCreateLayerTargets();
    // The G-buffer generators are not given a layer, they take the current one, so it has to be
    // set before they run.
    CurrentRenderTargets = layer;
    depth = txtCreate("depth image", GFXAPI::TEXTURE_KIND_2D, 16, 8, GFXAPI::IMG_DEPTH32F);
    ASSERT_NE(depth, nullptr);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      const float grey[4] = {0.25f, 0.5f, 0.75f, 1.0f};
      txtClear(ctx, layer->Current(RT_COLOR0)->id, 0, grey);
      txtClear(ctx, layer->Texture(RT_GLOBAL_SHADOWS)->id, 0, grey);
      const uint32_t normal[4] = {0x1040c020u, 0, 0, 0};  // a packed normal, not the empty bit
      txtClearInteger(ctx, layer->Texture(RT_NORMAL_ATTRIBUTE)->id, 0, normal);
      const uint32_t tags[4] = {0, 0, 1u << 3, 0};  // tag 3 in the low half of the mask
      txtClearInteger(ctx, layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS)->id, 0, tags);
      // The camera image and the layer get the same depth, which lies inside the range and at
      // neither end of it.
      txtClearDepthAttachments(ctx, {depth->id, layer->Current(RT_DEPTH0)->id}, 0.9f);
      ctx.EndRender();
    }
    init_camera_resource(&depth_image, "depth", &image_camera);
    depth_image.second_target = depth;
    register_resource("depth", &depth_image);
    TagIndexMap = {{"hero", 3}};
  };
  // Runs before the device reset and again from Restore, so released pointers are set to null and
  // the registry and layer are tested before use. The registry may already be gone with its
  // project. The "depth" entry is erased because it points at a local of this test.
  auto close_layer = [&] {
    if (CurrentRegistry) CurrentRegistry->resources.erase("depth");
    TagIndexMap.clear();
    txtRelease(depth);
    depth = nullptr;
    CurrentRenderTargets = nullptr;
    if (layer) deferredDestroyLayerTargets(layer);
    layer = nullptr;
  };
  // What the test changed goes back on every way out, a failed assertion's too.
  struct Restore {
    std::function<void()> run;
    // Runs when the test body ends, before TearDown, so the device is still there for the layer's
    // release. The object is declared after the locals its function refers to and is therefore
    // destroyed before them.
    ~Restore() { run(); }
  } restore{[&] {
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    close_layer();
    RenderSize = saved_size;
    for (int32_t row = 0; row < kComponentTypeCount; ++row) component_type_set_factory_for_tests(row, factories[row]);
  }};
  // One generation of the generator, as its frame task runs it: its image's texels.
  auto generated = [&](TextureGenerator* generator) {
    {
      // The inner block ends the recording before the wait and the read below it.
      testsupport::FrameCommandBuffer commands;
      generator->Generate(Timestep{});
    }
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    const std::vector<uint32_t> words = words_of(testsupport::read_texture(generator->image()->id));
    // Rejects an image in which every word is zero, since two blank images would pass as equal
    // before and after the reset.
    EXPECT_NE(std::count(words.begin(), words.end(), 0u), static_cast<std::ptrdiff_t>(words.size()))
        << generator->name << " wrote nothing";
    return words;
  };
  auto from_depth = [&] {
    auto* generator = Make<texgenfromdepthfx>("FD");
    // The name is looked up in the registry, so the generators that use it work between open_layer
    // and close_layer.
    generator->depth_image.text = "depth";
    generator->depth_max.value[0] = 20.0f;
    return generated(generator);
  };
  auto mask_from_depth = [&] {
    auto* generator = Make<texgenmaskfromdepthfx>("MD");
    generator->depth_image.text = "depth";
    generator->base_depth.value[0] = 0.0f;
    generator->depth_range.value[0] = 1000.0f;
    return generated(generator);
  };
  auto mask_from_tags = [&] {
    auto* generator = Make<texgenmaskfromtagsfx>("MT");
    // open_layer maps this name to tag 3 and clears the tag target to 1 << 3, so the whole image
    // carries the tag being asked for.
    generator->tags.text = "hero";
    return generated(generator);
  };
  auto from_normal = [&] { return generated(Make<texgenfromnormalfx>("FN")); };

  struct OutputRow {
    const char* what;
    std::function<std::vector<uint32_t>()> run;
  };
  // The runs before and after the reset are compared by position in this table, and the name is
  // what a failure reports.
  const std::vector<OutputRow> outputs = {
      {"mirror", mirrored},
      {"particle births and ribbon snapshots", particles_and_ribbons},
      {"from depth", from_depth},
      {"mask from depth", mask_from_depth},
      {"mask from tags", mask_from_tags},
      {"from normal", from_normal},
  };
  auto run_outputs = [&] {
    // The layer stays open after the last row. The caller closes it before the device goes, and
    // Restore closes the second one.
    open_layer();
    std::vector<std::vector<uint32_t>> out;
    for (const OutputRow& row : outputs) {
      SCOPED_TRACE(row.what);
      out.push_back(row.run());
      NextFrame();
    }
    return out;
  };

  struct Counts {
    size_t programs, shared;
    uint64_t builds, releases;
  };
  // Copies the numbers out of the sets, so the states before the reset, after it and after the
  // rebuild can be compared later.
  auto counts = [&] {
    std::map<std::string, Counts> out;
    for (const ComponentProgramSet* set : component_program_sets())
      out[set->ClassName()] = {set->ProgramCount(), set->SharedObjectCount(), set->Builds(), set->Releases()};
    return out;
  };
  auto expect_held = [&](const std::map<std::string, Counts>& now, const char* when) {
    for (const std::string& name : kSetNames) {
      SCOPED_TRACE(testing::Message() << name << " " << when);
      // Has to come first, because at() throws for a missing name. A failed assertion leaves just
      // this lambda, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(now.count(name), 1u);
      if (name != kReleaseOnly) {
        EXPECT_GT(now.at(name).programs + now.at(name).shared, 0u);
      }
    }
  };

  make_every_class();
  const std::vector<std::vector<uint32_t>> before_reset = run_outputs();
  // Taken after the outputs have run, so programs that are built on first use are counted as well.
  const std::map<std::string, Counts> made = counts();
  ASSERT_NO_FATAL_FAILURE(expect_held(made, "before the reset"));
  for (const auto& [name, c] : made) EXPECT_EQ(kSetNames.count(name), 1u) << "a set of an unknown class: " << name;

  // The device goes (with the project, its mesh and the layer first, as at shutdown).
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  // What holds GPU memory goes while the device still exists: the project with its components, the
  // retired entities, the source mesh, then the layer. The reset comes last.
  project_contexts_reset_for_tests();
  entReleaseRetired();
  geomDestroy(source_->geometry);
  delete source_;
  source_ = nullptr;
  close_layer();
  GFXAPI::ResetDeviceContext();
  // The sets themselves outlive the device and can still be asked. It is their contents that have
  // to be gone.
  const std::map<std::string, Counts> released = counts();
  for (const std::string& name : kSetNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(released.at(name).programs, 0u);
    EXPECT_EQ(released.at(name).shared, 0u);
    EXPECT_EQ(released.at(name).releases, made.at(name).releases + 1) << "released once by the one hook";
  }

  // A new device, the same project again: everything is built anew and works alike.
  ASSERT_TRUE(GFXAPI::InitDeviceContext());
  // The factories, the allocator's installation and the pool hook are not set up again, as they
  // stay in place across the reset. The project is new, so its registry is empty and "src" has to
  // be inserted once more.
  ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  NextFrame();
  source_ = MakeSource();
  list_.objects = {source_};
  CurrentRegistry->Insert("src", &list_);
  make_every_class();
  const std::vector<std::vector<uint32_t>> after_reset = run_outputs();
  ASSERT_EQ(after_reset.size(), before_reset.size());
  // The comparison is exact, so a difference of one bit in a vertex, particle or texel fails.
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(after_reset[i], before_reset[i]) << outputs[i].what;
  const std::map<std::string, Counts> rebuilt = counts();
  ASSERT_NO_FATAL_FAILURE(expect_held(rebuilt, "after the reset"));
  for (const std::string& name : kSetNames) {
    // A set that held just textures or buffers has no program to build again. For the others the
    // build count must have grown, which shows that the programs were made anew and not kept from
    // the old device.
    if (made.at(name).programs > 0) {
      EXPECT_GT(rebuilt.at(name).builds, made.at(name).builds) << name;
    }
  }

}

}  // namespace
