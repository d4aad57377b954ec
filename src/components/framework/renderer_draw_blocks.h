#pragma once
// The per-draw parameter blocks the scene renderers bind as CPU data, and the writing of
// a renderer's modifier code into its slot materials' programs.
// - TransformParams is "TransformParamsBuffer" (544 bytes, std140 row-major as
//   shaders/materials/commons.glsl declares it). Two fillings for the scene
//   renderers: the draw passes (Deferred, Shadowmap) write the camera position and
//   leave the camera transform zero; the Geometry pass writes the camera transform and
//   leaves the camera position zero. Two more for the instance renderers (particles):
//   camera passes write both, voxelization passes only the item and identities. The item inverse is written only on request (transform_params_add_item_inverse,
//   the primitive renderer's draw passes); the last word never. Every byte not written
//   is zero: fill a value-initialised block.
// - BaseMaterialProperties is "BaseMaterialPropertiesBuffer" (36 bytes): white colour,
//   three zero words, the surface's frame material index and the component's tag mask.
// - The tag mask sets bit (k & 31) for every tag the frame's TagIndexMap numbers k, so
//   an index of 32 or more wraps and never shifts by 32 or more.
// - Injection: the modifier blocks of "vm", "vgm" and "fm" go into the INLINE_ defines
//   of the material's four programs (deferred, shadow-map and their tessellated
//   variants; programs the material lacks are skipped), the deferred programs also get
//   the material-evaluation switches, and the material is marked to rebuild at its next
//   use. Nothing compiles here.
// Main thread only (the tag mask reads the frame's tag numbering).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"

struct Camera;
struct Material;
struct MaterialParams;
struct ModifierCodeBlock;

struct TransformParams {
  Matrix item;
  Matrix view;
  Matrix item_inverse_transpose;        // transpose of matInverseAffine(item)
  Matrix view_item;                     // view * item
  Matrix view_item_rigid_inverse_transpose;
  Matrix projection;
  Matrix item_inverse;                  // not written
  Matrix camera_transform;              // Geometry pass, instance renderers' camera passes
  float max_tessellation_factor;        // clamped to 1..16
  float max_distance;                   // at least 0
  float min_area;                       // at least 0
  float area_factor;                    // at least 0
  float camera_position[3];             // draw passes only (zero in voxelization)
  float unused;
};
static_assert(sizeof(TransformParams) == 544, "TransformParamsBuffer is 544 bytes");

// The renderer's "Tesselation" values as its variables hold them (unclamped).
struct TessellationValues {
  float max_factor = 1.0f;
  float max_distance = 1000.0f;
  float min_area = 1.0f;
  float area_factor = 0.1f;
};

enum class TransformColumn {
  Draw,      // the Deferred and Shadowmap passes
  Geometry,  // the Geometry pass
};

// Fills every written field of out for the column; fields the column does not write
// keep what out held (zero for a value-initialised block).
void transform_params_fill(TransformParams& out, const Camera& camera, const Matrix& item,
                           const TessellationValues& tessellation, TransformColumn column);
// The instance renderers' camera passes (particles, instanced geometry): every field of
// the Draw column, then the camera entity's world matrix at 448 and the camera position
// at 528 both, byte 384 and the tessellation words left as out held them; 256 is the
// rigid inverse of view x item itself (not transposed).
void transform_params_fill_instances(TransformParams& out, const Camera& camera, const Matrix& item);
// The instance renderers' voxelization passes: the item, identity for every other
// matrix (byte 384 left), the camera position zero.
void transform_params_fill_voxelization(TransformParams& out, const Matrix& item);
// The geometry operators' compute passes (instantiation, copy/deform): the item, view,
// normal matrix, view x item, projection, the camera entity's world matrix at 448 and
// the camera position at 528; 256 is the rigid inverse of view x item stored
// transposed, as the Draw column writes it. The tessellation words, byte 384 and the
// last word are zero: every byte of out is written.
void transform_params_fill_geometry_operator(TransformParams& out, const Camera& camera, const Matrix& item);
// Writes the inverse of item (matInverseAffine) at byte 384.
void transform_params_add_item_inverse(TransformParams& out, const Matrix& item);

struct BaseMaterialProperties {
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int32_t zero[3] = {};
  int32_t frame_material_index = 0;
  uint32_t tag_mask = 0;
};
static_assert(sizeof(BaseMaterialProperties) == 36, "BaseMaterialPropertiesBuffer is 36 bytes");

// Bit (k & 31) for every tag that this frame's TagIndexMap numbers k; unknown tags add
// nothing.
uint32_t renderer_tag_mask(const std::vector<std::string>& tags);
BaseMaterialProperties base_material_properties(int32_t frame_material_index, uint32_t tag_mask);

// Switches the material between its plain and tessellated programs. Turning it on for
// a material without variants yet rebuilds it at once, which makes them.
void material_use_tessellation(Material* material, bool on);

// Writes the three blocks' texts into the material's programs and the evaluation
// switches of params into its deferred programs, then sets its rebuild countdown to 1.
// The vertex-geometry block reaches only the tessellated variants.
void material_inject_modifier_code(Material* material, const ModifierCodeBlock& vertex_modifiers,
                                   const ModifierCodeBlock& vertex_geometry_modifiers,
                                   const ModifierCodeBlock& fragment_modifiers, const MaterialParams& params);
