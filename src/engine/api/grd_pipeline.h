#pragma once
// Graphics pipelines: fixed-function state from a pass's GFXAPI::RenderState, attachment
// formats for dynamic rendering (no render pass objects), and the topology classes.
// - A pipeline cache entry gets its graphics pipelines lazily, one per topology class
//   (triangles, points, lines), at the first draw that needs the class. Within a class
//   the primitive topology is dynamic, and so are viewport and scissor.
// - Polygon mode and colour write mask are dynamic where the device has extended
//   dynamic state 3. Without it the polygon mode picks one of two pipelines per class
//   and the attachments' write flags go into the pipeline key.
// - Conservative rasterisation and variable shading rate are requested only from a
//   device that has them; elsewhere those render-state flags do nothing.
// - Integer colour attachments never blend.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "engine/api/image/image_types.h"
#include "engine/api/render_state.h"

struct PipelineCacheEntry;
struct ShaderProgram;

namespace GFXAPI {
class CommandContext;
struct GraphicsPass;
}  // namespace GFXAPI

// The topology argument of every draw.
enum class DrawTopology : int32_t {
  Triangles = 0,
  TrianglesWireframe = 1,
  TriangleStrip = 2,
  TriangleStripWireframe = 3,
  Points = 4,
  Lines = 5,
  LineStrip = 6,
};

inline constexpr uint32_t kTopologyClassCount = 3;

bool draw_topology_valid(DrawTopology topology);
// 0 triangles, 1 points, 2 lines.
uint32_t pipeline_topology_class(DrawTopology topology);
// Line polygon mode (the wireframe ids).
bool draw_topology_wireframe(DrawTopology topology);
// The entry's pipeline slot of a draw: the class, or past the three classes for a
// wireframe draw on a device whose polygon mode is not dynamic.
uint32_t graphics_pipeline_slot(DrawTopology topology);
// Records the primitive topology and, where it is dynamic, the polygon mode (a program
// with tessellation and no geometry stage draws patch lists).
void apply_draw_topology(GFXAPI::CommandContext& ctx, DrawTopology topology);

// The device format of an image type (what textures of the type are made in).
VkFormat vk_format_from_image_type(GFXAPI::ImageType type);
// The Vulkan value a pipeline gets for each render-state choice. A number outside its
// enumeration takes the fallback: less or equal, no culling, factor one, keep.
VkCompareOp vk_compare_op(GFXAPI::CompareOp op);
VkCullModeFlags vk_cull_mode(GFXAPI::CullMode mode);
VkBlendFactor vk_blend_factor(GFXAPI::BlendFactor factor);
VkStencilOp vk_stencil_op(GFXAPI::StencilOp op);
// False (no blending) for BlendOp::None and numbers outside the enumeration.
bool vk_blend_op(GFXAPI::BlendOp id, VkBlendOp& op);

// Creates the entry's pipeline for the slot when it has none. False (nothing stored,
// error logged) when the program's stages or the pipeline cannot be made; the draw is
// then skipped and creation is tried again at the next one.
bool vk_build_graphics_pipeline(PipelineCacheEntry& entry, DrawTopology topology, const ShaderProgram& program,
                                const GFXAPI::GraphicsPass& pass);
