/*
 * Fills the CPU-side parameter blocks for draws and compute passes, and puts modifier code into
 * material programs. The camera fillers share one order: item and view go in first, then their
 * product, then the rigid inverse computed from that product. Injection only writes defines and
 * sets a rebuild countdown, whereas switching tessellation on may request a program at once.
 */
#include "components/framework/renderer_draw_blocks.h"

#include <algorithm>

#include "components/framework/material_slot.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/entity.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/render_stage.h"

namespace {

// The transpose of the rigid inverse of m: the upper 3x3 block R kept, column 3 zero,
// the last row (-R^T t, 1) with t the translation of m.
Matrix rigid_inverse_transposed(const Matrix& m) {
  Matrix out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.at(r, c) = m.at(r, c);
  // Each entry is minus the dot product of column c of R with the translation. With R the identity
  // and t = (1, 2, 3) the last row becomes (-1, -2, -3, 1).
  for (int c = 0; c < 3; ++c) {
    float sum = 0.0f;
    for (int r = 0; r < 3; ++r) sum += m.at(r, c) * m.at(r, 3);
    out.at(3, c) = -sum;
  }
  out.at(3, 3) = 1.0f;
  return out;
}

// The inverse of a rigid m: the 3x3 block transposed, translation -R^T t, last row
// (0, 0, 0, 1).
Matrix affine_rigid_inverse(const Matrix& m) {
  Matrix out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.at(r, c) = m.at(c, r);
  for (int r = 0; r < 3; ++r) {
    float sum = 0.0f;
    // Reading m.at(k, r) walks R transposed. For a quarter turn about z with at(1, 0) = 1 and
    // at(0, 1) = -1, and t = (5, 0, 0), the resulting translation is (0, 5, 0).
    for (int k = 0; k < 3; ++k) sum += m.at(k, r) * m.at(k, 3);
    out.at(r, 3) = -sum;
  }
  out.at(3, 3) = 1.0f;
  return out;
}

// Assignment replaces the texts of an earlier injection, and an empty block writes empty texts, so
// removed modifiers do not linger in the defines.
void write_vertex_and_fragment(ShaderDefines& defines, const ModifierCodeBlock& vertex,
                               const ModifierCodeBlock& fragment) {
  defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] = vertex.params;
  defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = vertex.transform;
  defines["INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK"] = fragment.params;
  defines["INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = fragment.transform;
}

void write_vertex_geometry(ShaderDefines& defines, const ModifierCodeBlock& vertex_geometry) {
  defines["INLINE_VERTEX_GEOMETRY_MODIFIERS_PARAMS_BLOCK"] = vertex_geometry.params;
  defines["INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = vertex_geometry.transform;
}

}  // namespace

void transform_params_fill(TransformParams& out, const Camera& camera, const Matrix& item,
                           const TessellationValues& tessellation, TransformColumn column) {
  out.item = item;
  out.view = camera.view;
  Matrix inverse;
  matInverseAffine(item, inverse);
  matTranspose4x4(inverse, out.item_inverse_transpose);
  // The product view * item comes from passing item first and view second; the rigid inverse below
  // reads the result, so this has to be written before it.
  matMul4x4Safe(item, camera.view, out.view_item);
  out.view_item_rigid_inverse_transpose = rigid_inverse_transposed(out.view_item);
  out.projection = camera.projection;
  // A factor of 40 is stored as 16 and 0 as 1; the three values below only have a floor of 0.
  out.max_tessellation_factor = std::clamp(tessellation.max_factor, 1.0f, 16.0f);
  out.max_distance = std::max(tessellation.max_distance, 0.0f);
  out.min_area = std::max(tessellation.min_area, 0.0f);
  out.area_factor = std::max(tessellation.area_factor, 0.0f);
  if (column == TransformColumn::Geometry) {
    // The position is cleared explicitly here, while the other branch leaves camera_transform as
    // out held it, so a block reused across columns keeps its earlier matrix.
    out.camera_transform = camera.world;
    for (float& c : out.camera_position) c = 0.0f;
  } else {
    for (int i = 0; i < 3; ++i) out.camera_position[i] = camera.world.at(i, 3);
  }
}

void transform_params_fill_instances(TransformParams& out, const Camera& camera, const Matrix& item) {
  out.item = item;
  out.view = camera.view;
  Matrix inverse;
  matInverseAffine(item, inverse);
  matTranspose4x4(inverse, out.item_inverse_transpose);
  matMul4x4Safe(item, camera.view, out.view_item);
  out.view_item_rigid_inverse_transpose = affine_rigid_inverse(out.view_item);
  out.projection = camera.projection;
  out.camera_transform = camera.world;
  for (int i = 0; i < 3; ++i) out.camera_position[i] = camera.world.at(i, 3);
  out.unused = 0.0f;
}

void transform_params_fill_geometry_operator(TransformParams& out, const Camera& camera, const Matrix& item) {
  // Zeroing first covers the tessellation words and item_inverse, which the shared filler leaves
  // alone.
  out = TransformParams{};
  transform_params_fill_instances(out, camera, item);
  // Replaces the untransposed inverse the shared filler has just stored; it reads view_item, so it
  // must follow that call.
  out.view_item_rigid_inverse_transpose = rigid_inverse_transposed(out.view_item);
}

void transform_params_fill_voxelization(TransformParams& out, const Matrix& item) {
  const Matrix identity = matIdentity();
  out.item = item;
  out.view = identity;
  out.item_inverse_transpose = identity;
  out.view_item = identity;
  out.view_item_rigid_inverse_transpose = identity;
  out.projection = identity;
  out.camera_transform = identity;
  for (float& c : out.camera_position) c = 0.0f;
  out.unused = 0.0f;
}

void transform_params_add_item_inverse(TransformParams& out, const Matrix& item) {
  matInverseAffine(item, out.item_inverse);
}

uint32_t renderer_tag_mask(const std::vector<std::string>& tags) {
  uint32_t mask = 0;
  for (const std::string& tag : tags) {
    auto found = TagIndexMap.find(tag);
    if (found == TagIndexMap.end()) continue;
    // Index 33 gives 33 & 31 = 1 and sets the same bit as index 1, so such tags cannot be told
    // apart in the mask.
    mask |= 1u << (static_cast<uint32_t>(found->second) & 31u);
  }
  return mask;
}

BaseMaterialProperties base_material_properties(int32_t frame_material_index, uint32_t tag_mask) {
  BaseMaterialProperties out;
  out.frame_material_index = frame_material_index;
  out.tag_mask = tag_mask;
  return out;
}

void material_use_tessellation(Material* material, bool on) {
  if (!material) return;
  if (on && !material->pass_variant) {
    // The countdown has to be set before GetProgram, which then rebuilds and creates the variants.
    // Switching off skips this and keeps existing variants.
    material->rebuild_countdown = 1;
    material->GetProgram(Renderer::Deferred);
  }
  material->use_variant = on;
}

void material_inject_modifier_code(Material* material, const ModifierCodeBlock& vertex_modifiers,
                                   const ModifierCodeBlock& vertex_geometry_modifiers,
                                   const ModifierCodeBlock& fragment_modifiers, const MaterialParams& params) {
  if (!material) return;
  // Detaching precedes the reads of the four program pointers, so the defines go to the programs
  // the material holds after that call.
  material->DetachPrograms();
  if (ShaderProgram* program = material->pass_program) {
    write_vertex_and_fragment(program->defines, vertex_modifiers, fragment_modifiers);
    material_add_evaluate_defines(program->defines, params);
  }
  if (ShaderProgram* program = material->shadow_program)
    write_vertex_and_fragment(program->defines, vertex_modifiers, fragment_modifiers);
  if (ShaderProgram* program = material->pass_variant) {
    write_vertex_and_fragment(program->defines, vertex_modifiers, fragment_modifiers);
    write_vertex_geometry(program->defines, vertex_geometry_modifiers);
    material_add_evaluate_defines(program->defines, params);
  }
  if (ShaderProgram* program = material->shadow_variant) {
    write_vertex_and_fragment(program->defines, vertex_modifiers, fragment_modifiers);
    write_vertex_geometry(program->defines, vertex_geometry_modifiers);
  }
  material->rebuild_countdown = 1;
}
