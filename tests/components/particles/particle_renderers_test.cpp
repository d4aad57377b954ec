// The instanced and blended particle renderers without a device: their blocks as byte
// tables, the instance count, the built-in meshes, the passes they draw and voxelize
// on, their variables and pins, and what Process registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/renderer_draw_blocks.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_renderers.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/shader_scratch.h"
#include "system/file_watch.h"

namespace {

// Reads by byte offset instead of by field name, so a reordered or resized field changes the
// result. memcpy avoids alignment and aliasing trouble. Nothing checks the range: offset +
// sizeof(T) must stay inside the block.
template <typename T>
T read_at(const void* block, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof(T));
  return value;
}

// The 16 floats at offset, row by row.
std::vector<float> matrix_at(const TransformParams& t, size_t offset) {
  std::vector<float> out(16);
  // 64 bytes are 16 floats of 4 bytes.
  std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(&t) + offset, 64);
  return out;
}
// Goes through at(r, c) in the order matrix_at copies memory, so comparing the two also pins that
// a block stores its matrices row by row.
std::vector<float> rows_of(const Matrix& m) {
  std::vector<float> out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.push_back(m.at(r, c));
  return out;
}
// Compares bytes, not floats: a -0.0f written into the range fails here although it equals 0.0f.
bool zero_bytes(const TransformParams& t, size_t offset, size_t count) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&t) + offset;
  for (size_t i = 0; i < count; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The offset goes in column 3. The camera position and the rigid inverse are read from that column
// further down.
Matrix translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

// A camera turned 90 degrees about y, standing at (1, 2, 3).
Camera test_camera() {
  Camera camera;
  camera.world = matIdentity();
  // Row 0 becomes (0, 0, 1) and row 2 (-1, 0, 0), so the local z axis points along world +x. The
  // rotation block is not symmetric, which lets a transposed copy show up. The world matrix must
  // be complete before the view is derived from it below.
  camera.world.at(0, 0) = 0.0f;
  camera.world.at(0, 2) = 1.0f;
  camera.world.at(2, 0) = -1.0f;
  camera.world.at(2, 2) = 0.0f;
  camera.world.at(0, 3) = 1.0f;
  camera.world.at(1, 3) = 2.0f;
  camera.world.at(2, 3) = 3.0f;
  matInverseAffine(camera.world, camera.view);
  camera.projection = matIdentity();
  // Not a real perspective, just identity with two entries changed. The one at (3, 2) has no
  // mirror at (2, 3), so a transposed projection fails the comparison.
  camera.projection.at(0, 0) = 2.0f;
  camera.projection.at(3, 2) = 1.0f;
  return camera;
}

}  // namespace

// The count is the particle count divided by 128, rounded up: 30000 / 128 = 234.375 gives 235,
// since 234 instances would hold only 29952 particles.
TEST(ParticleRendererBlocks, InstanceCountCoversEveryParticle) {
  struct Row {
    uint32_t max_particles;
    uint32_t instances;
  };
  // The last row guards against 32-bit overflow: adding 127 to 0xffffffff before dividing would
  // wrap to 126 and give 0 instances. The products below are 64-bit for the same reason, as
  // 33554432 x 128 is exactly 2^32.
  for (const Row& row : {Row{30000, 235}, Row{128, 1}, Row{129, 2}, Row{30, 1}, Row{0, 0}, Row{1, 1},
                         Row{262144, 2048}, Row{0xffffffffu, 33554432}}) {
    SCOPED_TRACE(row.max_particles);
    EXPECT_EQ(particle_renderer_instance_count(row.max_particles), row.instances);
    // Enough copies for every particle, and no instance without one.
    EXPECT_GE(uint64_t{row.instances} * 128, uint64_t{row.max_particles});
    // With 0 instances, instances - 1 would wrap to the largest uint32_t, so the lower bound is
    // checked from 1 up.
    if (row.instances > 0) {
      EXPECT_LT(uint64_t{row.instances - 1} * 128, uint64_t{row.max_particles});
    }
  }
}

// The fields get different values, so two swapped fields cannot pass unnoticed.
TEST(ParticleRendererBlocks, MeshParamsOffsets) {
  InstancedMeshParams p;
  p.size = 0.5f;
  p.vertices_per_copy = 4;
  p.material_index = 7;
  p.light_count = 3;
  EXPECT_FLOAT_EQ(read_at<float>(&p, 0), 0.5f);
  // The test does not set copies: 128 is its default, and it must match the number of copies in
  // the built-in meshes.
  EXPECT_EQ(read_at<int32_t>(&p, 4), 128);
  EXPECT_EQ(read_at<int32_t>(&p, 8), 4);
  EXPECT_EQ(read_at<int32_t>(&p, 12), 7);
  EXPECT_EQ(read_at<int32_t>(&p, 16), 3);
  // 12 bytes end after the fields at 0, 4 and 8. 20 bytes also take in the material index at 12
  // and the light count at 16.
  EXPECT_EQ(kInstancedMeshParamsBytes, 12u);
  EXPECT_EQ(kBlendedMeshParamsBytes, 20u);
}

TEST(ParticleRendererBlocks, TransformParamsInCameraPasses) {
  const Camera camera = test_camera();
  Matrix item = translation(4, 5, 6);
  item.at(0, 0) = 2.0f;  // a scale, so the inverse transposed is not the item
  // The block starts zeroed, so the reserved ranges below fail only if the fill writes something
  // other than zero there.
  TransformParams t{};
  transform_params_fill_instances(t, camera, item);

  // The expected matrices come from the same math helpers, which is why they are compared for
  // exact equality and not within a tolerance.
  Matrix inverse, inverse_transposed, item_view;
  matInverseAffine(item, inverse);
  matTranspose4x4(inverse, inverse_transposed);
  matMul4x4Safe(item, camera.view, item_view);
  EXPECT_EQ(matrix_at(t, 0), rows_of(item));
  EXPECT_EQ(matrix_at(t, 64), rows_of(camera.view));
  EXPECT_EQ(matrix_at(t, 128), rows_of(inverse_transposed));
  EXPECT_EQ(matrix_at(t, 192), rows_of(item_view));
  EXPECT_EQ(matrix_at(t, 320), rows_of(camera.projection));
  EXPECT_TRUE(zero_bytes(t, 384, 64)) << "reserved";
  EXPECT_EQ(matrix_at(t, 448), rows_of(camera.world));
  EXPECT_TRUE(zero_bytes(t, 512, 16)) << "reserved";
  // The camera position is column 3 of camera.world, (1, 2, 3), and the four bytes after it stay
  // zero.
  EXPECT_FLOAT_EQ(read_at<float>(&t, 528), 1.0f);
  EXPECT_FLOAT_EQ(read_at<float>(&t, 532), 2.0f);
  EXPECT_FLOAT_EQ(read_at<float>(&t, 536), 3.0f);
  EXPECT_TRUE(zero_bytes(t, 540, 4));

  // 256: the rigid inverse of item x view: its 3x3 block transposed, translation -R^T t.
  const std::vector<float> inv = matrix_at(t, 256);
  // The item's x scale of 2 tells this form from a general inverse: the transposed block keeps an
  // entry of magnitude 2 where a general inverse would hold 0.5.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(inv[r * 4 + c], item_view.at(c, r)) << r << "," << c;
    float expected = 0.0f;
    for (int k = 0; k < 3; ++k) expected -= item_view.at(k, r) * item_view.at(k, 3);
    EXPECT_FLOAT_EQ(inv[r * 4 + 3], expected) << r;
  }
  EXPECT_EQ(std::vector<float>(inv.begin() + 12, inv.end()), (std::vector<float>{0, 0, 0, 1}));
}

TEST(ParticleRendererBlocks, TransformParamsInVoxelization) {
  const Matrix item = translation(4, 5, 6);
  TransformParams t{};
  for (float& c : t.camera_position) c = 9.0f;  // overwritten with zero
  transform_params_fill_voxelization(t, item);
  EXPECT_EQ(matrix_at(t, 0), rows_of(item));
  // These are the matrices other than the item's own at 0. Offset 384 is left out because that
  // range is reserved and must be zero, not identity.
  for (size_t offset : {64, 128, 192, 256, 320, 448}) EXPECT_EQ(matrix_at(t, offset), rows_of(matIdentity())) << offset;
  EXPECT_TRUE(zero_bytes(t, 384, 64));
  // Covers the 16 reserved bytes at 512 and the camera position at 528. The 9s put there
  // beforehand prove that the fill writes the zeros itself.
  EXPECT_TRUE(zero_bytes(t, 512, 32));
}

// --- The components ------------------------------------------------------------------------------

class ParticleRenderersOnCpu : public CoreTest {
 protected:
  // The project, the component registry, the frame's material table and the tag map are
  // process-wide, so they are reset for each test. The tests rely on it: the first material
  // registered after this gets index 1.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    frame_materials_begin_frame();
    TagIndexMap.clear();
  }
  void TearDown() override {
    RootMaterialRegistry::Clear();
    resResetForTests();
    TagIndexMap.clear();
    // PassesThatDrawAndVoxelize points this at one of its own components, so it must not outlast
    // the project contexts reset below.
    CurrentRaytracer = nullptr;
    // Takes the factories out of the shared registry again, so tests that run later do not find
    // these rows filled.
    for (int row : {12, 14, 17, 20, 21, 22}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    cmdline_store({"solvane"});
    shaderCacheFolderReset();
    CoreTest::TearDown();
  }
  template <typename T>
  T* Make(const std::string& name) {
    // Creates through the registry row rather than the constructor, so the factory is tested too.
    // The row must have a factory, and the result is null if that factory makes another type. The
    // component is handed to CurrentRoot and the tests do not delete it.
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }
};

TEST_F(ParticleRenderersOnCpu, RowsVariablesAndPins) {
  EXPECT_EQ(ComponentTypeRegistry[23].factory, nullptr) << "trails keep no factory";
  struct Row {
    int32_t index;
    const char* type_name;
    const char* display;
    std::vector<std::string> labels;
  };
  const Row rows[] = {
      {20, "ParticleRendererInstanced", "Particle Renderer: Instanced", {"size", "voxelize"}},
      {21, "ParticleRendererBlended", "Particle Renderer: Blended", {"size"}},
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
    CvarTreeNode* node = made->GetVariablesNode();
    // Compared as an ordered list, so moving a variable fails as well as adding or renaming one.
    std::vector<std::string> labels;
    for (Cvar* v : node->variables) labels.push_back(v->name);
    EXPECT_EQ(labels, r.labels);
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0]->name, "materials");
    auto* renderer = dynamic_cast<particlerendererfx*>(made);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(node->children[0]->variables.size(), 27u) << "the material slot's variables";
    EXPECT_NE(CvarTreeFindVariable("visible", node->children[0]), nullptr);
    EXPECT_EQ(renderer->size.value[0], 1.0f);
    EXPECT_EQ(renderer->size.min, 0.0f);
    EXPECT_EQ(renderer->size.max, 5.0f);
    EXPECT_EQ(renderer->size.keyframeable, r.index == 21);
    // The instanced slot shows "terminate raytracing" (flags 1), the blended one not.
    EXPECT_EQ(renderer->slot.terminate_raytracing.visibility.Evaluate() == CvarVisibilityCondition::Hidden,
              r.index == 21);

    // The call returns true yet leaves all three pointers null. A caller has to test the pointers
    // and not just the result.
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    EXPECT_TRUE(made->GetTransformVariables(&position, &rotation, &scale));
    EXPECT_EQ(position, nullptr);
    EXPECT_EQ(rotation, nullptr);
    EXPECT_EQ(scale, nullptr);
    ASSERT_NE(made->FindInputPin("obj"), nullptr);
    EXPECT_EQ(made->FindInputPin("obj")->accepted_types, std::vector<int32_t>{PinTypeObjects});
    ASSERT_NE(made->FindInputPin("particles"), nullptr);
    EXPECT_EQ(made->FindInputPin("particles")->accepted_types, std::vector<int32_t>{PinTypeParticles});
  }
  auto* instanced = Make<particlerendererinstancedfx>("I");
  // The voxelization framebuffer exists from creation, although voxelize starts off.
  EXPECT_FALSE(instanced->voxelize.IsOn());
  ASSERT_NE(instanced->voxelization_framebuffer, nullptr);
  EXPECT_EQ(instanced->voxelization_framebuffer->name, "voxelization");
  EXPECT_EQ(instanced->voxelization_framebuffer->render_width, 256);
  EXPECT_EQ(instanced->voxelization_framebuffer->render_height, 256);
}

TEST_F(ParticleRenderersOnCpu, BuiltInMeshesHold128Copies) {
  struct Row {
    bool quad;
    uint32_t vertices_per_copy;
    uint32_t triangles_per_copy;
    std::vector<std::string> attributes;
  };
  for (const Row& r : {Row{false, 4, 4, {"VTXCoords", "VTXNormals", "VTXAlbedo"}},
                       Row{true, 4, 2, {"VTXCoords", "VTXUV0"}}}) {
    SCOPED_TRACE(r.quad ? "quad" : "tetrahedron");
    GeometryInformation* mesh = particle_renderer_build_mesh(r.quad);
    ASSERT_NE(mesh, nullptr);
    // Both shapes have 4 vertices a copy, so 512 in all. They differ in triangles: 128 x 4 = 512
    // for the tetrahedron, 128 x 2 = 256 for the quad.
    EXPECT_EQ(mesh->vertex_count, 128 * r.vertices_per_copy);
    EXPECT_EQ(particle_renderer_vertices_per_copy(mesh), static_cast<int32_t>(r.vertices_per_copy));
    ASSERT_EQ(mesh->surfaces.size(), 1u);
    EXPECT_EQ(mesh->surfaces[0]->triangle_count, 128 * r.triangles_per_copy);
    std::vector<std::string> names;
    for (const VertexAttribute& a : mesh->attributes) names.push_back(a.name);
    EXPECT_EQ(names, r.attributes);
    // Copy k is the shape again, its triangles offset by k x vertices per copy.
    const auto* coords = static_cast<const float*>(geometry_find_attribute_data(mesh, "VTXCoords"));
    ASSERT_NE(coords, nullptr);
    // Copy 127 starts at vertex 127 x 4 = 508, which is float 1524. Its 12 floats must equal those
    // of copy 0, because copies differ in index and not in position.
    const uint32_t last = 127 * r.vertices_per_copy;
    for (uint32_t v = 0; v < r.vertices_per_copy * 3; ++v) EXPECT_EQ(coords[last * 3 + v], coords[v]);
    // The caller owns the mesh that particle_renderer_build_mesh returns and has to destroy it.
    geomDestroy(mesh);
  }
  // The tetrahedron: apex at 1.333 x 0.15, normals pointing away from its centre (the
  // smooth normals of geomFromTriangleMesh, not renormalised), white albedo.
  GeometryInformation* tetra = particle_renderer_build_mesh(false);
  const auto* coords = static_cast<const float*>(geometry_find_attribute_data(tetra, "VTXCoords"));
  const auto* normals = static_cast<const float*>(geometry_find_attribute_data(tetra, "VTXNormals"));
  const auto* albedo = static_cast<const float*>(geometry_find_attribute_data(tetra, "VTXAlbedo"));
  float top = -1.0f;
  // The mean of the four corners. It has to be complete before the next loop measures directions
  // from it.
  float centre[3] = {};
  for (uint32_t v = 0; v < 4; ++v)
    for (int c = 0; c < 3; ++c) centre[c] += coords[v * 3 + c] / 4.0f;
  for (uint32_t v = 0; v < 4; ++v) {
    top = std::max(top, coords[v * 3 + 1]);
    const float* n = normals + v * 3;
    float outwards = 0.0f;
    // A positive dot product with the direction from the centre means the normal points outwards.
    // Only the sign counts, so the normal's length does not matter.
    for (int c = 0; c < 3; ++c) outwards += n[c] * (coords[v * 3 + c] - centre[c]);
    EXPECT_GT(outwards, 0.0f) << v;
    EXPECT_EQ(albedo[v * 3], 1.0f);
  }
  EXPECT_FLOAT_EQ(top, 1.333f * 0.15f);
  geomDestroy(tetra);
}

TEST_F(ParticleRenderersOnCpu, ProcessRegistersTheSlotAndOneItem) {
  auto* instanced = Make<particlerendererinstancedfx>("I");
  auto* blended = Make<particlerendererblendedfx>("B");
  instanced->tags = {"glow"};
  FrameRenderLists lists;
  instanced->Process(&lists, Timestep{});
  blended->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 2u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  EXPECT_EQ(lists.items[1].kind, RenderItemKind::Blended);
  for (const RenderItem& item : lists.items) {
    EXPECT_EQ(rows_of(item.transform), rows_of(matIdentity()));
    EXPECT_TRUE(item.dependencies.empty());
  }
  // Indices follow the order of the Process calls, and slot 0 is not handed out.
  EXPECT_EQ(instanced->frame_material_index, 1);
  EXPECT_EQ(blended->frame_material_index, 2);
  for (int32_t index : {1, 2}) {
    const MaterialParams& params = FrameMaterials.slots[index];
    EXPECT_TRUE(params.shadow_cast);
    EXPECT_TRUE(params.shadow_receive);
    EXPECT_FALSE(params.transparent);
  }
  EXPECT_EQ(FrameMaterials.slots[1].owner_uuid, instanced->uuid);

  // The mesh block: 12 bytes handed by the instanced renderer, 20 by the blended one,
  // the index and the light count in the last two.
  const InstancedMeshParams p = blended->MeshParams();
  EXPECT_EQ(p.copies, 128);
  EXPECT_EQ(p.vertices_per_copy, 4);
  EXPECT_EQ(p.material_index, 2);

  // BaseMaterialProperties: 0 at 16 in the camera passes (the W2 builder), the index at
  // 28, the tag mask at 32; the voxelization pass writes 1 at 16.
  TagIndexMap["glow"] = 33;
  // The tag got its index only after Process ran, so the mask is worked out here, from the names
  // in tags and the map as it stands now.
  const BaseMaterialProperties camera = base_material_properties(1, renderer_tag_mask(instanced->tags));
  EXPECT_EQ(read_at<int32_t>(&camera, 16), 0);
  EXPECT_EQ(read_at<int32_t>(&camera, 28), 1);
  // Tag index 33 does not fit a 32-bit mask and lands on bit 33 - 32 = 1.
  EXPECT_EQ(read_at<uint32_t>(&camera, 32), 1u << 1);
  EXPECT_FLOAT_EQ(read_at<float>(&camera, 0), 1.0f);
  EXPECT_FLOAT_EQ(read_at<float>(&camera, 12), 1.0f);

  // A full table refuses the entry: -1, and the frame draws nothing.
  FrameMaterials.count = kFrameMaterialCapacity;
  instanced->Process(&lists, Timestep{});
  EXPECT_EQ(instanced->frame_material_index, -1);
  // The count was forced up by hand. A new frame empties the table, so the full state does not
  // leak into code that runs later.
  frame_materials_begin_frame();
}

TEST_F(ParticleRenderersOnCpu, PassesThatDrawAndVoxelize) {
  auto* instanced = Make<particlerendererinstancedfx>("I");
  auto* blended = Make<particlerendererblendedfx>("B");
  EXPECT_TRUE(instanced->DrawsPass(Renderer::Deferred));
  EXPECT_TRUE(instanced->DrawsPass(Renderer::Shadowmap));
  EXPECT_FALSE(instanced->DrawsPass(Renderer::Geometry));
  EXPECT_TRUE(blended->DrawsPass(Renderer::Deferred));
  // The blended renderer stays out of the shadow map even though its material registers with
  // shadow_cast on: the pass choice does not follow that flag.
  EXPECT_FALSE(blended->DrawsPass(Renderer::Shadowmap));
  EXPECT_FALSE(blended->DrawsPass(Renderer::Geometry));

  // Voxelization needs "voxelize", "visible" and a ray tracer with a scene.
  RaytraceScene* saved_scene = SharedRaytraceScene;
  RaytraceScene scene_record_stand_in_address_only{};
  struct Row {
    bool voxelize;
    bool visible;
    bool raytracer;
    bool voxelizes;
  };
  // The first row has everything on, and each later row turns one condition off. Tracer and scene
  // change together, so the last row does not tell which of the two was missing.
  for (const Row& r : {Row{true, true, true, true}, Row{false, true, true, false}, Row{true, false, true, false},
                       Row{true, true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << r.voxelize << r.visible << r.raytracer);
    instanced->voxelize.value[0] = r.voxelize ? 1.0f : 0.0f;
    instanced->slot.visible.value[0] = r.visible ? 1.0f : 0.0f;
    CurrentRaytracer = r.raytracer ? blended : nullptr;  // any component stands for the frame's tracer
    SharedRaytraceScene = r.raytracer ? &scene_record_stand_in_address_only : nullptr;
    EXPECT_EQ(instanced->Voxelizes(), r.voxelizes);
  }
  // The scene record is a local of this test, so the global must stop pointing at it before the
  // test returns.
  SharedRaytraceScene = saved_scene;
  CurrentRaytracer = nullptr;
}

// "particles" linked to an output that is no container reads nothing; nothing is drawn
// and nothing crashes on any pass.
TEST_F(ParticleRenderersOnCpu, ParticlesLinkedToSomethingElseReadsNothing) {
  auto* instanced = Make<particlerendererinstancedfx>("I");
  auto* other = Make<particlerendererblendedfx>("B");
  // A real pin of a component that is not a container. The id 987654 further down covers the other
  // case, a link whose pin does not exist.
  OutputPin* entity = other->AddEntityPin();
  ASSERT_NE(entity, nullptr);
  instanced->particles_input->connections.push_back(entity->id);
  EXPECT_EQ(instanced->LinkedContainer(), nullptr);
  instanced->particles_input->connections = {987654};
  EXPECT_EQ(instanced->LinkedContainer(), nullptr);
  // "obj" is looked up and kept; a dangling link is no fault.
  instanced->obj_input->connections = {987655};
  // Writing to connections directly notifies nobody, so the change is reported by hand.
  instanced->InputChanged(instanced->obj_input->id);
  Camera camera = test_camera();
  // Geometry is included although DrawsPass refuses it: Draw itself has to cope with a pass it
  // does not serve.
  for (int32_t pass : {Renderer::Deferred, Renderer::Shadowmap, Renderer::Geometry})
    instanced->Draw(&camera, matIdentity(), pass, Timestep{});
  EXPECT_EQ(instanced->draws, 0u);
}

// The Deferred program of each particle renderer's material clone is kept off hot
// reload: right after the factory, and after the material's rebuilds, which build it
// anew; an edit of its files then rebuilds nothing. The roots are made of small
// programs of the scratch asset folder.
TEST_F(ParticleRenderersOnCpu, TheClonedDeferredProgramsStayOffHotReload) {
  // Comes before any program is built, because the shader paths below are relative and must
  // resolve inside the scratch folder.
  testsupport::use_scratch_shader_folders(dir_);
  resResetForTests();
  const std::string vertex = "#version 460\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
  const std::string fragment =
      "#version 460\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n";
  testsupport::write_file(dir_ / "assets/shaders/p.vert", vertex);
  testsupport::write_file(dir_ / "assets/shaders/p.frag", fragment);
  // The registry receives raw pointers to these programs. Holding them by unique_ptr keeps their
  // addresses fixed while the vector grows. They must be registered before Make, since the
  // factories clone their materials from them.
  std::vector<std::unique_ptr<ShaderProgram>> roots;
  for (const char* root : {"flat_cube_instancing", "flat_quad_instancing", "flat_ribbon_particle",
                           "voxelization_points_partitioning", "voxelization_ribbon_partitioning"}) {
    roots.push_back(shaderBuildProgramVF("shaders/p.vert", "shaders/p.frag", {}));
    ASSERT_EQ(roots.back()->failed, 0u) << root << "\n" << log_text();
    RootMaterialRegistry::Register(root, 0, roots.back().get(), nullptr);
  }
  // Counts the watch entries owned by one program. Zero means an edited shader file has no entry
  // through which to reach it.
  auto watched = [](const ShaderProgram* program) {
    int entries = 0;
    for (const ResourceWatchEntry* e : resWatchList()) entries += e->owner == program ? 1 : 0;
    return entries;
  };

  struct Row {
    const char* label;
    Material* material;
  };
  const Row rows[] = {
      {"instanced", Make<particlerendererinstancedfx>("I")->material.get()},
      {"blended", Make<particlerendererblendedfx>("B")->material.get()},
      {"ribbon", Make<particlerendererribbonfx>("R")->material.get()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_NE(row.material, nullptr);
    ASSERT_NE(row.material->pass_program, nullptr);
    EXPECT_FALSE(row.material->pass_program->hot_reload);
    EXPECT_EQ(watched(row.material->pass_program), 0);
    // The second round shows that a program which is itself the result of a rebuild stays off hot
    // reload too.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
      // A define that differs in each round gives the rebuild changed input.
      row.material->pass_program->defines["REBUILD"] = std::to_string(rebuild);
      // At 1, the next GetProgram call does the rebuild. The program is reached through the
      // material each time, because the rebuild may replace it.
      row.material->rebuild_countdown = 1;
      const int32_t before = row.material->pass_program->id;
      ASSERT_NE(row.material->GetProgram(Renderer::Deferred), nullptr) << log_text();
      EXPECT_NE(row.material->pass_program->id, before) << "rebuilt " << rebuild;
      EXPECT_FALSE(row.material->pass_program->hot_reload);
      EXPECT_EQ(watched(row.material->pass_program), 0) << "after rebuild " << rebuild;
    }
  }
  // Taken after the forced rebuilds, which change the ids. From here on the ids must hold.
  std::vector<int32_t> ids;
  for (const Row& row : rows) ids.push_back(row.material->pass_program->id);
  // The edit only appends a comment, so the shader still compiles and a failed build cannot be why
  // the ids stay the same.
  testsupport::write_file(dir_ / "assets/shaders/p.frag", fragment + "// edited\n");
  // Moves the file time 10 seconds ahead, so the edit counts as newer even where file times are
  // coarse or the write falls in the same tick.
  std::filesystem::last_write_time(dir_ / "assets/shaders/p.frag",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
  for (int i = 0; i < 3; ++i) resUpdateAll();
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].material->pass_program->id, ids[i]) << rows[i].label;
  // Without this check, an empty watch list would let the zero counts above pass for the wrong
  // reason.
  EXPECT_GT(watched(roots[0].get()), 0) << "the roots are watched as before";
  RootMaterialRegistry::Clear();  // before the roots' programs go
}
