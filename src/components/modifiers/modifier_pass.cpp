/*
 * Builds the matrices that place a modifier's gizmo and queues its editor item. Position, rotation
 * and scale become a gizmo matrix; in a pass, the item's matrix is combined with the first
 * downstream renderer's to give the gizmo's world matrix and the inverse for the block.
 */
#include "components/modifiers/modifier_pass.h"

#include <cstring>
#include <vector>

#include "components/framework/graph_queries.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/render_stage.h"

// The block takes a renderer-local position into the gizmo's frame. With the item at x = 2 and the
// renderer at x = 10, both unrotated, an unparented gizmo has world x = 12, local x = 2 and block
// translation -2; a parented one stays at world x = 2, has local x = -8 and block translation 8.
// Without a renderer the block is the plain inverse of item_world.
ModifierPassMatrices modifier_pass_matrices(const Matrix& item_world, const Matrix* renderer, bool parented) {
  ModifierPassMatrices out{item_world, matIdentity(), renderer != nullptr};
  if (renderer && !parented) matMul4x4(item_world, out.world, *renderer);  // R x M
  Matrix local = out.world;
  if (renderer) {
    Matrix renderer_inverse;
    matInverseAffine(*renderer, renderer_inverse);
    matMul4x4(out.world, local, renderer_inverse);  // R^-1 x M
  }
  matInverseAffine(local, out.block);
  return out;
}

ModifierPassMatrices modifier_pass_matrices(EngineComponent* member, int32_t output_id, const Matrix& item_world) {
  const std::vector<Matrix> renderers = find_downstream_renderer_transforms(output_id);
  // A null member counts as unparented, so its gizmo rides with the renderer.
  const bool parented = member && member->FindParent() != nullptr;
  return modifier_pass_matrices(item_world, renderers.empty() ? nullptr : &renderers.front(), parented);
}

bool modifier_push_gizmo_item(EngineComponent* member, int32_t pass, const Matrix& gizmo, const Matrix& world,
                              const float box_min[3], const float box_max[3], int32_t value) {
  // The caller may run in every pass; pushing in this one alone keeps the other passes from adding
  // duplicates.
  if (pass != Renderer::Geometry) return false;
  float box[6];
  std::memcpy(box, box_min, 12);
  std::memcpy(box + 3, box_max, 12);
  frameitemPush(member, -1, nullptr, gizmo, world, box, value);
  return true;
}

Matrix modifier_gizmo_matrix(const float position[3], const float rotation_degrees[3], const float scale[3]) {
  Matrix rotation;
  matFromEulerDegrees(rotation, rotation_degrees[0], rotation_degrees[1], rotation_degrees[2]);
  Matrix g = rotation;
  for (int row = 0; row < 3; ++row) {
    // Scaling whole columns applies the scale along the gizmo's own axes, before the rotation:
    // with scale (2, 1, 1) its X axis has length 2 wherever the rotation points it.
    for (int col = 0; col < 3; ++col) g.at(row, col) = rotation.at(row, col) * scale[col];  // Rot x S
    g.at(row, 3) = position[row];                                                          // T x ...
  }
  return g;
}

Matrix modifier_gizmo_matrix(const Cvar& position, const Cvar& rotation, const float scale[3]) {
  return modifier_gizmo_matrix(position.value, rotation.value, scale);
}

Matrix modifierTransformMatrix(EngineComponent* component) {
  if (!component) return matIdentity();
  const float one[3] = {1.0f, 1.0f, 1.0f};
  // Components that keep their gizmo's variables out of the tree (never saved or shown)
  // answer them here.
  Cvar* position = nullptr;
  Cvar* rotation = nullptr;
  Cvar* scale = nullptr;
  // The scale is fetched only because the call returns three variables; the result has unit scale,
  // and a null scale doesn't matter.
  if (component->GetTransformVariables(&position, &rotation, &scale) && position && rotation)
    return modifier_gizmo_matrix(*position, *rotation, one);
  CvarTreeNode* node = component->GetVariablesNode();
  // The fallback takes the first two registered variables as position and rotation, so a component
  // relying on it must keep them first, in that order.
  if (!node || node->variables.size() < 2) return matIdentity();
  return modifier_gizmo_matrix(*node->variables[0], *node->variables[1], one);
}
