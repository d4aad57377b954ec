#pragma once
// What the modifier members with a gizmo share in their per-pass callbacks, and the
// gizmo matrices.
// - modifier_pass_matrices: the scene driver hands the callback the item's world matrix
//   M. R is the first renderer transform downstream of the member's output
//   (find_downstream_renderer_transforms). An unparented member feeding a renderer
//   works in that renderer's local frame: M := R x M. The block's matrix is
//   inverse(R^-1 x M) with R, else inverse(M) (affine inverses), which carries a
//   position from the renderer's local frame (or the world) into the gizmo's frame.
// - modifier_push_gizmo_item: the editor's item for the gizmo, in the Geometry pass
//   only (the pass the viewport picks from).
// - modifierTransformMatrix: T(position) x Rot(rotation, Euler degrees) of a component
//   from its gizmo's Position and Rotation; modifier_gizmo_matrix adds a
//   per-axis scale: G = T x Rot x S.
// Main thread only (the downstream search reads the current project).
#include <cstdint>

#include "engine/core/math.h"

class EngineComponent;
struct Cvar;

struct ModifierPassMatrices {
  Matrix world;       // M after the renderer rule
  Matrix block;       // what the member writes into its block
  bool has_renderer;  // R was found
};

// renderers: the downstream renderer transforms (the first one is R); parented: whether
// the member has a parent in the scene hierarchy.
ModifierPassMatrices modifier_pass_matrices(const Matrix& item_world, const Matrix* renderer, bool parented);
// The same for a member: R from its output "mf", the parent from FindParent.
ModifierPassMatrices modifier_pass_matrices(EngineComponent* member, int32_t output_id, const Matrix& item_world);

// In pass Renderer::Geometry only: pushes the editor item (index -1, no owner, the gizmo
// matrix, M, the 24-byte box (min then max corner), value). False in other passes.
bool modifier_push_gizmo_item(EngineComponent* member, int32_t pass, const Matrix& gizmo, const Matrix& world,
                              const float box_min[3], const float box_max[3], int32_t value);

Matrix modifier_gizmo_matrix(const float position[3], const float rotation_degrees[3], const float scale[3]);
Matrix modifier_gizmo_matrix(const Cvar& position, const Cvar& rotation, const float scale[3]);
// Identity scale; Position and Rotation are the pair the component gives its gizmo
// (GetTransformVariables), else its first two registered variables (the identity when
// it has fewer).
Matrix modifierTransformMatrix(EngineComponent* component);
