// The renderers' per-draw blocks as the shaders read them: both fillings of the
// transform block field by field, the rigid-inverse rows, the tessellation clamps, the
// material block's bytes with the wrapping tag mask, and the modifier texts written into
// a slot material's four programs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/renderer_draw_blocks.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/modifier_code_block.h"

namespace {

// Builds a rigid matrix: a turn about y with the translation in column 3, so points are column
// vectors and are turned before they are moved. No scale enters, which the rigid inverse of the
// camera and the rigid-inverse test both depend on.
Matrix translated_rotated(float x, float y, float z, float degrees_y) {
  Matrix m;
  matFromEulerDegrees(m, 0.0f, degrees_y, 0.0f);
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

// Gives sixteen different values, 100 to 115 for a start of 100, so a transposed or shifted copy
// cannot pass as the original.
Matrix filled(float start) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = start + static_cast<float>(i);
  return m;
}

// Compares bytes and not float values, so even a negative zero counts as written.
bool zero_bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// The element number in a failure is the index in storage order, not a row and column pair. The
// tolerance is absolute and absorbs rounding in the computed products and inverses.
void expect_matrix(const Matrix& actual, const Matrix& expected, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

struct Scene {
  Camera camera;
  Matrix item;
};

// The camera stays rigid while the item gets its x axis doubled. The projection is only copied
// into the block, so distinct numbers serve better than a real projection.
Scene test_scene() {
  Scene s;
  s.camera.world = translated_rotated(1.0f, 2.0f, -5.0f, 30.0f);
  // Must follow the line that sets the camera's world matrix, since the view is derived from it.
  matInverseRigid3x4(s.camera.world, s.camera.view);
  s.camera.projection = filled(100.0f);
  s.item = translated_rotated(0.5f, -1.0f, 3.0f, -60.0f);
  // A scaled item: its inverse is not its transpose.
  for (int r = 0; r < 3; ++r) s.item.at(r, 0) *= 2.0f;
  return s;
}

TEST(RendererDrawBlocks, BothTransformColumnsFieldByField) {
  const Scene s = test_scene();
  struct Row {
    const char* name;
    TransformColumn column;
    bool camera_transform_written;
    bool camera_position_written;
  };
  // The two fillings are opposites in their camera fields: draw passes get the position and no
  // transform, the geometry pass the transform and no position.
  const Row rows[] = {
      {"draw passes", TransformColumn::Draw, false, true},
      {"geometry pass", TransformColumn::Geometry, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts from zeros in every row, so a field the fill leaves alone can be recognised by its
    // zero bytes.
    TransformParams p{};
    transform_params_fill(p, s.camera, s.item, TessellationValues{}, row.column);
    expect_matrix(p.item, s.item, "item");
    expect_matrix(p.view, s.camera.view, "view");
    Matrix inverse, inverse_t;
    // The general affine inverse is needed because the item is scaled; transposing its rotation
    // part would give a wrong expectation.
    matInverseAffine(s.item, inverse);
    matTranspose4x4(inverse, inverse_t);
    expect_matrix(p.item_inverse_transpose, inverse_t, "inverse transpose");
    // view * item: a point through the item, then the view.
    Matrix view_item;
    // Multiplies by hand with the view on the left, so the expected product does not come from a
    // matrix routine that the fill might share.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += s.camera.view.at(r, k) * s.item.at(k, c);
        view_item.at(r, c) = sum;
      }
    expect_matrix(p.view_item, view_item, "view item");
    expect_matrix(p.projection, s.camera.projection, "projection");
    EXPECT_TRUE(zero_bytes(&p.item_inverse, sizeof(Matrix))) << "the item inverse is never written";
    EXPECT_TRUE(zero_bytes(&p.unused, sizeof(float)));
    if (row.camera_transform_written) {
      expect_matrix(p.camera_transform, s.camera.world, "camera transform");
    } else {
      EXPECT_TRUE(zero_bytes(&p.camera_transform, sizeof(Matrix)));
    }
    if (row.camera_position_written) {
      // The position is the translation column of the camera's world matrix, the 1, 2, -5 given in
      // test_scene.
      EXPECT_FLOAT_EQ(p.camera_position[0], 1.0f);
      EXPECT_FLOAT_EQ(p.camera_position[1], 2.0f);
      EXPECT_FLOAT_EQ(p.camera_position[2], -5.0f);
    } else {
      EXPECT_TRUE(zero_bytes(p.camera_position, sizeof(p.camera_position)));
    }
  }
}

// Fills the same block twice. The field test starts from zeros and so cannot tell a cleared
// position from an untouched one; here the draw fill leaves 1, 2, -5 behind and the geometry fill
// has to overwrite it.
TEST(RendererDrawBlocks, GeometryColumnClearsACameraPositionLeftByADrawPass) {
  const Scene s = test_scene();
  TransformParams p{};
  transform_params_fill(p, s.camera, s.item, TessellationValues{}, TransformColumn::Draw);
  transform_params_fill(p, s.camera, s.item, TessellationValues{}, TransformColumn::Geometry);
  EXPECT_TRUE(zero_bytes(p.camera_position, sizeof(p.camera_position)));
}

TEST(RendererDrawBlocks, RigidInverseRowsUndoViewTimesItem) {
  const Scene s = test_scene();
  Camera camera = s.camera;
  // Uses an item without the scale from test_scene, because a transposed rotation equals its
  // inverse only when the axes have unit length and are perpendicular.
  const Matrix rigid_item = translated_rotated(0.5f, -1.0f, 3.0f, -60.0f);
  TransformParams p{};
  transform_params_fill(p, camera, rigid_item, TessellationValues{}, TransformColumn::Draw);
  const Matrix& mv = p.view_item;
  const Matrix& t = p.view_item_rigid_inverse_transpose;
  // For a rigid matrix with rotation R and translation t, the inverse has rotation R transposed
  // and translation -(R transposed)t. Transposing that whole matrix brings R back in the upper
  // 3x3, puts zeros in the last column and moves the translation to row 3.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(t.at(r, c), mv.at(r, c)) << "row " << r << " column " << c;
    EXPECT_EQ(t.at(r, 3), 0.0f) << "row " << r;
  }
  EXPECT_EQ(t.at(3, 3), 1.0f);
  // Row 3 is the inverse's translation: applying the rigid view-item to it gives zero.
  for (int r = 0; r < 3; ++r) {
    float back = mv.at(r, 3);
    for (int k = 0; k < 3; ++k) back += mv.at(r, k) * t.at(3, k);
    EXPECT_NEAR(back, 0.0f, 1e-5f) << "row " << r;
  }
}

TEST(RendererDrawBlocks, TessellationValuesAreClamped) {
  const Scene s = test_scene();
  struct Row {
    TessellationValues in;
    float factor, distance, area, area_factor;
  };
  // The factor is held between 1 and 16, so 0.5 becomes 1 and 40 becomes 16, while the other three
  // values only have a floor of 0. The last row sits exactly on the limits and must pass through
  // unchanged.
  const Row rows[] = {
      {{0.5f, 10.0f, 2.0f, 0.3f}, 1.0f, 10.0f, 2.0f, 0.3f},
      {{40.0f, 10.0f, 2.0f, 0.3f}, 16.0f, 10.0f, 2.0f, 0.3f},
      {{7.0f, -1.0f, -2.0f, -0.1f}, 7.0f, 0.0f, 0.0f, 0.0f},
      {{16.0f, 0.0f, 0.0f, 0.0f}, 16.0f, 0.0f, 0.0f, 0.0f},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (TransformColumn column : {TransformColumn::Draw, TransformColumn::Geometry}) {
      TransformParams p{};
      transform_params_fill(p, s.camera, s.item, rows[i].in, column);
      EXPECT_EQ(p.max_tessellation_factor, rows[i].factor) << "row " << i;
      EXPECT_EQ(p.max_distance, rows[i].distance) << "row " << i;
      EXPECT_EQ(p.min_area, rows[i].area) << "row " << i;
      EXPECT_EQ(p.area_factor, rows[i].area_factor) << "row " << i;
    }
  }
}

// The shader finds fields by offset, so inserting or reordering one breaks it without a compile
// error here. Matrices take 64 bytes each up to 512, the next 16 bytes fit the four tessellation
// floats, and the three position floats from 528 end at 540, where the unused float begins.
TEST(RendererDrawBlocks, TransformBlockOffsets) {
  EXPECT_EQ(offsetof(TransformParams, view), 64u);
  EXPECT_EQ(offsetof(TransformParams, item_inverse_transpose), 128u);
  EXPECT_EQ(offsetof(TransformParams, view_item), 192u);
  EXPECT_EQ(offsetof(TransformParams, view_item_rigid_inverse_transpose), 256u);
  EXPECT_EQ(offsetof(TransformParams, projection), 320u);
  EXPECT_EQ(offsetof(TransformParams, item_inverse), 384u);
  EXPECT_EQ(offsetof(TransformParams, camera_transform), 448u);
  EXPECT_EQ(offsetof(TransformParams, max_tessellation_factor), 512u);
  EXPECT_EQ(offsetof(TransformParams, camera_position), 528u);
  EXPECT_EQ(offsetof(TransformParams, unused), 540u);
}

TEST(RendererDrawBlocks, MaterialBlockBytesAndTagMask) {
  // The tag map is global, so it is put back at the end. The checks between are EXPECTs, which do
  // not leave the test early; an ASSERT here could skip the restore.
  const TagIndices saved = TagIndexMap;
  TagIndexMap = {{"a", 0}, {"b", 5}, {"wraps", 32}, {"wraps too", 63}};
  struct Row {
    std::vector<std::string> tags;
    uint32_t mask;
  };
  // A tag sets the bit of its index modulo 32: index 5 gives 0x20, 32 wraps to bit 0 and 63 to bit
  // 31, so 63 and 5 together give 0x80000020. A tag not in the map adds nothing.
  const Row rows[] = {
      {{}, 0u},
      {{"a"}, 0x1u},
      {{"b", "unknown"}, 0x20u},
      {{"wraps"}, 0x1u},
      {{"wraps too", "b"}, 0x80000020u},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const BaseMaterialProperties block = base_material_properties(7 + static_cast<int32_t>(i), renderer_tag_mask(rows[i].tags));
    // Covers 16 bytes of colour, 16 of integers and 4 of mask. Reading through memcpy checks the
    // raw layout without relying on the structure's field names.
    unsigned char bytes[36];
    std::memcpy(bytes, &block, sizeof(bytes));
    float colour[4];
    int32_t words[4];
    uint32_t mask;
    std::memcpy(colour, bytes, 16);
    std::memcpy(words, bytes + 16, 16);
    std::memcpy(&mask, bytes + 32, 4);
    for (float c : colour) EXPECT_EQ(c, 1.0f) << "row " << i;
    EXPECT_EQ(words[0], 0) << "row " << i;
    EXPECT_EQ(words[1], 0) << "row " << i;
    EXPECT_EQ(words[2], 0) << "row " << i;
    EXPECT_EQ(words[3], 7 + static_cast<int32_t>(i)) << "row " << i;
    EXPECT_EQ(mask, rows[i].mask) << "row " << i;
  }
  TagIndexMap = saved;
}

// A material over four empty programs, as a slot material looks after its first rebuild.
struct FourPrograms {
  // The material takes ownership of each program and hands back a plain pointer, so those pointers
  // are good only while this object lives.
  FourPrograms() : material("flat") {
    material.pass_program = material.Adopt(std::make_unique<ShaderProgram>());
    material.shadow_program = material.Adopt(std::make_unique<ShaderProgram>());
    material.pass_variant = material.Adopt(std::make_unique<ShaderProgram>());
    material.shadow_variant = material.Adopt(std::make_unique<ShaderProgram>());
  }
  Material material;
};

// Puts the tag into both texts, so a value found in a program shows which block and which half it
// came from.
ModifierCodeBlock block(const std::string& tag) {
  ModifierCodeBlock b;
  b.params = tag + " params";
  b.transform = tag + " transform";
  return b;
}

// Tells a missing entry from one that is present but empty, and uses find so that looking does not
// add the entry.
std::string value_of(const ShaderDefines& defines, const char* name) {
  auto found = defines.find(name);
  return found == defines.end() ? "<absent>" : found->second;
}

TEST(RendererDrawBlocks, InjectionWritesEachProgramItsEntries) {
  FourPrograms m;
  GFXAPI::Texture albedo{};
  MaterialParams params;
  params.albedo_texture = &albedo;
  params.flat = true;
  material_inject_modifier_code(&m.material, block("vm"), block("vgm"), block("fm"), params);
  EXPECT_EQ(m.material.rebuild_countdown, 1);

  // Vertex-geometry texts belong to the two variant programs, and the evaluation switches to the
  // two deferred ones, so each of the four programs has its own combination.
  struct Row {
    const char* program;
    ShaderProgram* target;
    bool vertex_geometry;
    bool evaluation;
  };
  const Row rows[] = {
      {"deferred", m.material.pass_program, false, true},
      {"shadow map", m.material.shadow_program, false, false},
      {"deferred variant", m.material.pass_variant, true, true},
      {"shadow-map variant", m.material.shadow_variant, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const ShaderDefines& d = row.target->defines;
    EXPECT_EQ(value_of(d, "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), "vm params");
    EXPECT_EQ(value_of(d, "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), "vm transform");
    EXPECT_EQ(value_of(d, "INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK"), "fm params");
    EXPECT_EQ(value_of(d, "INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), "fm transform");
    EXPECT_EQ(value_of(d, "INLINE_VERTEX_GEOMETRY_MODIFIERS_PARAMS_BLOCK"),
              row.vertex_geometry ? "vgm params" : "<absent>");
    EXPECT_EQ(value_of(d, "INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK"),
              row.vertex_geometry ? "vgm transform" : "<absent>");
    EXPECT_EQ(value_of(d, "MATERIAL_EVALUATE_ALBEDO_TEXTURE"), row.evaluation ? "1" : "<absent>");
    EXPECT_EQ(value_of(d, "MATERIAL_EVALUATE_FLAT"), row.evaluation ? "1" : "<absent>");
    // No normal texture was set, yet the entry must exist with the value 0 rather than be left
    // out.
    EXPECT_EQ(value_of(d, "MATERIAL_EVALUATE_NORMAL_TEXTURE"), row.evaluation ? "0" : "<absent>");
  }
}

TEST(RendererDrawBlocks, InjectionSkipsMissingProgramsAndOverwritesEarlierTexts) {
  Material plain("flat");
  plain.pass_program = plain.Adopt(std::make_unique<ShaderProgram>());
  MaterialParams params;
  material_inject_modifier_code(&plain, block("first"), block("vgm"), block("fm"), params);
  // The second call passes an empty vertex block, which must replace "first params" with an empty
  // text instead of keeping the old one.
  material_inject_modifier_code(&plain, ModifierCodeBlock{}, block("vgm"), block("fm"), params);
  EXPECT_EQ(plain.shadow_program, nullptr);
  EXPECT_EQ(plain.pass_variant, nullptr);
  EXPECT_EQ(value_of(plain.pass_program->defines, "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), "");
  EXPECT_EQ(value_of(plain.pass_program->defines, "INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK"),
            "fm transform");
  // Two injections still leave the countdown at 1: it is set, not added to.
  EXPECT_EQ(plain.rebuild_countdown, 1);
  material_inject_modifier_code(nullptr, block("vm"), block("vgm"), block("fm"), params);  // no crash
}

}  // namespace
