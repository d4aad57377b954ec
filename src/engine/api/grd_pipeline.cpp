/*
 * Translates the engine's render state into Vulkan values and builds the graphics pipelines that a
 * PipelineCacheEntry holds. An entry has one pipeline per slot, and graphics_pipeline_slot picks
 * the slot from the topology's class and, where the polygon mode cannot be dynamic, from
 * wireframe. vk_build_graphics_pipeline fills an empty slot from the program, the pass and the
 * entry's layout, while apply_draw_topology sets on the command buffer the topology and polygon
 * mode that the pipeline left dynamic. Both rely on the same capability flag and the same
 * draws_patches test; if they differed, a draw would set state its pipeline does not expect.
 */
#include "engine/api/grd_pipeline.h"

#include <fmt/format.h>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr VkColorComponentFlags kAllChannels =
    VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

// The topology baked into a pipeline of this class. The exact one is set per draw, and it is
// enough for Vulkan that both are of the same class: a pipeline made with a line list also draws
// line strips.
VkPrimitiveTopology class_topology(uint32_t topology_class) {
  switch (topology_class) {
    case 1: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case 2: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

// Wireframe variants use the same topology as filled triangles, because their lines come from the
// polygon mode. TrianglesWireframe therefore has no case of its own and takes the default.
VkPrimitiveTopology draw_primitive_topology(DrawTopology topology) {
  switch (topology) {
    case DrawTopology::TriangleStrip:
    case DrawTopology::TriangleStripWireframe: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case DrawTopology::Points: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case DrawTopology::Lines: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case DrawTopology::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

// Tessellation without a geometry stage draws patches.
bool draws_patches(const ShaderProgram& program) { return program.tessellation && !program.geometry; }

}  // namespace

// Serves both the depth and the stencil comparison. A value without a case becomes less-or-equal
// rather than an error.
VkCompareOp vk_compare_op(GFXAPI::CompareOp op) {
  switch (op) {
    case GFXAPI::CompareOp::Never: return VK_COMPARE_OP_NEVER;
    case GFXAPI::CompareOp::Always: return VK_COMPARE_OP_ALWAYS;
    case GFXAPI::CompareOp::Greater: return VK_COMPARE_OP_GREATER;
    case GFXAPI::CompareOp::Less: return VK_COMPARE_OP_LESS;
    case GFXAPI::CompareOp::GreaterOrEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case GFXAPI::CompareOp::Equal: return VK_COMPARE_OP_EQUAL;
    default: return VK_COMPARE_OP_LESS_OR_EQUAL;
  }
}

VkCullModeFlags vk_cull_mode(GFXAPI::CullMode mode) {
  switch (mode) {
    case GFXAPI::CullMode::Front: return VK_CULL_MODE_FRONT_BIT;
    case GFXAPI::CullMode::Back: return VK_CULL_MODE_BACK_BIT;
    default: return VK_CULL_MODE_NONE;
  }
}

// The result is used for colour and alpha alike; as an alpha factor Vulkan reads a source colour
// factor as the source alpha. A value without a case becomes one.
VkBlendFactor vk_blend_factor(GFXAPI::BlendFactor factor) {
  switch (factor) {
    case GFXAPI::BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case GFXAPI::BlendFactor::SrcColour: return VK_BLEND_FACTOR_SRC_COLOR;
    case GFXAPI::BlendFactor::OneMinusSrcColour: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    default: return VK_BLEND_FACTOR_ONE;
  }
}

// False means that the attachments do not blend, and op then keeps the value the caller gave it.
bool vk_blend_op(GFXAPI::BlendOp id, VkBlendOp& op) {
  switch (id) {
    case GFXAPI::BlendOp::Add: op = VK_BLEND_OP_ADD; return true;
    case GFXAPI::BlendOp::Subtract: op = VK_BLEND_OP_SUBTRACT; return true;
    case GFXAPI::BlendOp::ReverseSubtract: op = VK_BLEND_OP_REVERSE_SUBTRACT; return true;
    case GFXAPI::BlendOp::Min: op = VK_BLEND_OP_MIN; return true;
    case GFXAPI::BlendOp::Max: op = VK_BLEND_OP_MAX; return true;
    default: return false;
  }
}

VkStencilOp vk_stencil_op(GFXAPI::StencilOp op) {
  switch (op) {
    case GFXAPI::StencilOp::Zero: return VK_STENCIL_OP_ZERO;
    case GFXAPI::StencilOp::Replace: return VK_STENCIL_OP_REPLACE;
    case GFXAPI::StencilOp::IncrementAndClamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case GFXAPI::StencilOp::DecrementAndClamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case GFXAPI::StencilOp::Invert: return VK_STENCIL_OP_INVERT;
    case GFXAPI::StencilOp::IncrementAndWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case GFXAPI::StencilOp::DecrementAndWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
  }
}

// Guards against numbers cast to the enum, such as -1 or 7. The switches in this file would
// quietly treat those as triangle lists. The upper bound must grow with the enum.
bool draw_topology_valid(DrawTopology topology) {
  const int32_t id = static_cast<int32_t>(topology);
  return id >= 0 && id <= 6;
}

// Class 0 is triangles, 1 points and 2 lines, the numbers class_topology turns back into a
// topology. Lines and LineStrip share a pipeline because the dynamic topology may vary within a
// class.
uint32_t pipeline_topology_class(DrawTopology topology) {
  switch (topology) {
    case DrawTopology::Points: return 1;
    case DrawTopology::Lines:
    case DrawTopology::LineStrip: return 2;
    default: return 0;
  }
}

bool draw_topology_wireframe(DrawTopology topology) {
  return topology == DrawTopology::TrianglesWireframe || topology == DrawTopology::TriangleStripWireframe;
}

// Wireframe topologies are of class 0, so without a dynamic polygon mode they get slot
// kTopologyClassCount and a pipeline of their own. With it they share slot 0 with filled
// triangles, and apply_draw_topology tells the two apart.
uint32_t graphics_pipeline_slot(DrawTopology topology) {
  const uint32_t topology_class = pipeline_topology_class(topology);
  if (!vulkanState().caps.dynamic_polygon_mode && draw_topology_wireframe(topology))
    return topology_class + kTopologyClassCount;
  return topology_class;
}

void apply_draw_topology(GFXAPI::CommandContext& ctx, DrawTopology topology) {
  VkCommandBuffer cmd = ctx.CommandBuffer();
  if (!cmd) return;
  const ShaderProgram* program = ctx.GetProgram();
  const bool patches = program && draws_patches(*program);
  // A program that draws patches overrides the requested topology: even TriangleStrip is then set
  // as a patch list, matching what the pipeline was built with. Without a program the requested
  // topology is used.
  vkCmdSetPrimitiveTopology(cmd, patches ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : draw_primitive_topology(topology));
  if (vulkanState().caps.dynamic_polygon_mode && vkCmdSetPolygonModeEXT_)
    vkCmdSetPolygonModeEXT_(cmd, draw_topology_wireframe(topology) ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL);
}

VkFormat vk_format_from_image_type(GFXAPI::ImageType type) { return txtDeviceFormat(type); }

// True means the slot holds a pipeline. Each failure leaves the slot empty, so a later call tries
// again. The create structures point at one another, so the optional ones are declared outside
// their conditions to stay alive until vkCreateGraphicsPipelines has read them.
bool vk_build_graphics_pipeline(PipelineCacheEntry& entry, DrawTopology topology, const ShaderProgram& program,
                                const GFXAPI::GraphicsPass& pass) {
  const uint32_t slot = graphics_pipeline_slot(topology);
  // A filled slot is returned without comparing program or pass with what it was built from, so
  // the caller must bring an entry whose key already matches them.
  if (entry.graphics_pipelines[slot]) return true;
  if (!entry.pipeline_layout) return false;
  const GFXAPI::RenderState& state = pass.render_state;
  const VulkanCapabilities& caps = vulkanState().caps;
  const bool patches = draws_patches(program);
  const uint32_t topology_class = pipeline_topology_class(topology);

  std::vector<VkPipelineShaderStageCreateInfo> stages = vk_build_shader_stages(program);
  if (stages.empty()) return false;

  // Left empty on purpose of the layout: no vertex bindings or attributes are declared, so shaders
  // have to fetch their vertices themselves, for instance by vertex index.
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo input_assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  input_assembly.topology = patches ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : class_topology(topology_class);
  VkPipelineTessellationStateCreateInfo tessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
  // Each patch takes three vertices. The structure is only handed over when the program draws
  // patches.
  tessellation.patchControlPoints = 3;

  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed here. The rectangles are dynamic state and must be set on the
  // command buffer before a draw.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineViewportDepthClipControlCreateInfoEXT clip_control{
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT};
  clip_control.negativeOneToOne = VK_TRUE;
  const bool minus_one_to_one = state.depth_range_mode == GFXAPI::DepthRange::MinusOneToOne;
  // With negativeOneToOne a clip-space z/w of -1 lands at the near end of the viewport's depth
  // range, 0 in the middle and 1 at the far end. The structure belongs to an extension, so it is
  // chained only where the device supports it; otherwise Vulkan's own range of 0 to 1 applies.
  if (minus_one_to_one && caps.depth_clip_control) viewport.pNext = &clip_control;

  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.depthClampEnable = state.depth_clamp ? VK_TRUE : VK_FALSE;
  // The polygon mode is set per draw where it is dynamic; this is the fallback's.
  raster.polygonMode = slot >= kTopologyClassCount ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  raster.cullMode = vk_cull_mode(state.cull_mode);
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineRasterizationConservativeStateCreateInfoEXT conservative{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT};
  // Overestimation covers each pixel that a primitive touches at all, not just those whose sample
  // point lies inside it. The extra size of 0 adds no further growth.
  conservative.conservativeRasterizationMode = VK_CONSERVATIVE_RASTERIZATION_MODE_OVERESTIMATE_EXT;
  conservative.extraPrimitiveOverestimationSize = 0.0f;
  if (state.conservative_raster && caps.conservative_rasterization) raster.pNext = &conservative;

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineDepthStencilStateCreateInfo depth_stencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // Depth testing stays on; "off" is a test that always passes, so depth writes still work.
  depth_stencil.depthTestEnable = VK_TRUE;
  depth_stencil.depthCompareOp = state.depth_test ? vk_compare_op(state.depth_compare) : VK_COMPARE_OP_ALWAYS;
  depth_stencil.depthWriteEnable = state.depth_write ? VK_TRUE : VK_FALSE;
  depth_stencil.stencilTestEnable = state.stencil_test ? VK_TRUE : VK_FALSE;
  if (state.stencil_test || state.stencil_write) {
    // Front and back faces get the same state, and one mask serves for comparing and writing.
    // Masks and reference are not among the dynamic states below, so another value needs another
    // pipeline.
    VkStencilOpState face{};
    face.failOp = vk_stencil_op(state.stencil_fail_op);
    face.passOp = vk_stencil_op(state.stencil_pass_op);
    face.depthFailOp = vk_stencil_op(state.stencil_depth_fail_op);
    face.compareOp = vk_compare_op(state.stencil_compare);
    face.compareMask = static_cast<uint32_t>(state.stencil_mask);
    face.writeMask = static_cast<uint32_t>(state.stencil_mask);
    face.reference = static_cast<uint32_t>(state.stencil_ref);
    depth_stencil.front = face;
    depth_stencil.back = face;
  }

  VkPipelineColorBlendAttachmentState blends[GFXAPI::kMaxColourAttachments] = {};
  VkFormat colour_formats[GFXAPI::kMaxColourAttachments] = {};
  // Keeps the loop inside the two fixed arrays above, whatever count the pass carries.
  const uint32_t colour_count = std::min<uint32_t>(pass.colour_count, GFXAPI::kMaxColourAttachments);
  VkBlendOp op = VK_BLEND_OP_ADD;
  // One operation and one pair of factors serve all attachments. When the operation is not known,
  // blendEnable stays at the zero it was initialised with.
  const bool blending = vk_blend_op(state.blend_op, op);
  for (uint32_t i = 0; i < colour_count; ++i) {
    const GFXAPI::Texture* texture = pass.colour_textures[i];
    colour_formats[i] = texture ? vk_format_from_image_type(texture->type) : VK_FORMAT_UNDEFINED;
    VkPipelineColorBlendAttachmentState& blend = blends[i];
    // Integer formats cannot blend.
    if (blending && texture && !GFXAPI::imgIsImageTypeInteger(texture->type)) {
      blend.blendEnable = VK_TRUE;
      blend.srcColorBlendFactor = vk_blend_factor(state.src_blend);
      blend.dstColorBlendFactor = vk_blend_factor(state.dst_blend);
      blend.srcAlphaBlendFactor = blend.srcColorBlendFactor;
      blend.dstAlphaBlendFactor = blend.dstColorBlendFactor;
      blend.colorBlendOp = op;
      blend.alphaBlendOp = op;
    }
    // Where the mask is baked and color_write is on, colour_write_bits of 5 (binary 101) lets
    // attachments 0 and 2 be written and gives attachment 1 an empty mask. Where the mask is
    // dynamic, Vulkan takes it from the command buffer instead.
    bool writes = state.color_write;
    // Without a dynamic mask the attachment's write flag is baked in (it is in the key).
    if (!caps.dynamic_color_write_mask) writes = writes && (pass.colour_write_bits & (1u << i));
    blend.colorWriteMask = writes ? kAllChannels : 0;
  }
  VkPipelineColorBlendStateCreateInfo colour_blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  colour_blend.attachmentCount = colour_count;
  colour_blend.pAttachments = blends;

  // Whatever is listed here must be set on the command buffer before a draw, since Vulkan then
  // ignores the baked value. At most six of the eight entries are filled; a new state needs room
  // here.
  VkDynamicState dynamic_states[8];
  uint32_t dynamic_count = 0;
  dynamic_states[dynamic_count++] = VK_DYNAMIC_STATE_VIEWPORT;
  dynamic_states[dynamic_count++] = VK_DYNAMIC_STATE_SCISSOR;
  dynamic_states[dynamic_count++] = VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY;
  if (caps.dynamic_polygon_mode) dynamic_states[dynamic_count++] = VK_DYNAMIC_STATE_POLYGON_MODE_EXT;
  // Without colour attachments there is no mask to set, so the state is not declared.
  if (colour_count > 0 && caps.dynamic_color_write_mask)
    dynamic_states[dynamic_count++] = VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT;
  if (state.variable_shading_rate && vulkanState().caps.fragment_shading_rate)
    dynamic_states[dynamic_count++] = VK_DYNAMIC_STATE_FRAGMENT_SHADING_RATE_KHR;
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = dynamic_count;
  dynamic.pDynamicStates = dynamic_states;

  // The depth and stencil formats are those of the attachments rendering will use, so
  // that pipeline and rendering always agree.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = colour_count;
  rendering.pColorAttachmentFormats = colour_formats;
  const VkFormat ds_format =
      pass.depth_stencil_texture ? vk_format_from_image_type(pass.depth_stencil_texture->type) : VK_FORMAT_UNDEFINED;
  // One texture can supply both depth and stencil, so both formats come from it. The entry's flags
  // decide which aspect is declared; an undefined format says that rendering has no such
  // attachment.
  rendering.depthAttachmentFormat = entry.depth_attachment_used ? ds_format : VK_FORMAT_UNDEFINED;
  rendering.stencilAttachmentFormat = entry.stencil_attachment_used ? ds_format : VK_FORMAT_UNDEFINED;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // This takes the place of a render pass: with dynamic rendering the pipeline learns its
  // attachment formats from the chained structure.
  info.pNext = &rendering;
  info.stageCount = static_cast<uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &input_assembly;
  info.pTessellationState = patches ? &tessellation : nullptr;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth_stencil;
  info.pColorBlendState = &colour_blend;
  info.pDynamicState = &dynamic;
  info.layout = entry.pipeline_layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (!vulkanQueueQuietForDriver()) return false;  // the program is ending
  const VkResult result = vkCreateGraphicsPipelines(vulkanState().device->logical_device,
                                                    VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  if (result != VK_SUCCESS || !pipeline) {
    LOG_ERROR("Graphics pipeline %llx <%s> (class %u) could not be made: %s",
              static_cast<unsigned long long>(entry.hash), entry.name.c_str(), topology_class,
              vulkanResultName(result).c_str());
    return false;
  }
  entry.graphics_pipelines[slot] = pipeline;
  // The name carries the same hexadecimal hash as the error message above, so a pipeline seen in a
  // graphics debugger can be matched with the log. The formatted string is a temporary that lives
  // until the call returns.
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(pipeline),
                       fmt::format("PSO {0:x} {1} {2}", entry.hash, entry.name,
                                   minus_one_to_one ? "Depth:MinusOneToOne" : "")
                           .c_str());
  return true;
}
