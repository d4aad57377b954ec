/*
 * Draws Dear ImGui output with one alpha-blended Vulkan pipeline whose shaders are compiled at run
 * time from the GLSL strings below. Init has to come first: AddTexture allocates with the set
 * layout it creates, and RecordFontUpload needs its sampler. The font atlas travels through a
 * staging buffer into an image that becomes the default texture. RenderDrawData then packs the
 * draw lists of a frame into one vertex and one index buffer, kept per frame index, and records a
 * draw for each visible command. Shutdown releases what the renderer owns and returns it to its
 * initial state.
 */
#include "engine/api/ui_renderer.h"

#include <imgui.h>
#include <shaderc/shaderc.hpp>
#include <vk_mem_alloc.h>

#include <cstring>

#include "engine/api/barrier_batch.h"
#include "engine/api/grd_context.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace GFXAPI {
namespace {

constexpr const char* kSource = "grd_context";

// The push constant block is two vec2, 16 bytes in all, filled from the four floats in
// RenderDrawData. Input locations 0 to 2 must stay in step with the attribute table in Init. Depth
// is a constant 0 because the pipeline does no depth test.
const char* kVertexShader = R"(#version 450
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
layout(push_constant) uniform Transform { vec2 scale; vec2 translate; } pc;
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vUV;
void main() {
  vColor = aColor;
  vUV = aUV;
  gl_Position = vec4(aPos * pc.scale + pc.translate, 0.0, 1.0);
}
)";

// Set 0, binding 0 must match the layout made in Init. Text and images share this shader: ImGui
// points the UVs of solid shapes at a white texel of the atlas, so multiplying leaves their vertex
// colour unchanged.
const char* kFragmentShader = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D sTexture;
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vUV;
layout(location = 0) out vec4 outColor;
void main() { outColor = vColor * texture(sTexture, vUV); }
)";

VmaAllocator allocator() { return vulkanState().allocator; }

// Turns GLSL into a shader module that the caller has to destroy. A compile error is logged with
// the compiler's message and gives VK_NULL_HANDLE, which Init checks for.
VkShaderModule compile(const char* source, shaderc_shader_kind kind, const char* name) {
  shaderc::Compiler compiler;
  shaderc::CompileOptions options;
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  auto result = compiler.CompileGlslToSpv(source, kind, name, options);
  if (result.GetCompilationStatus() != shaderc_compilation_status_success) {
    LOG_ERROR("%s", result.GetErrorMessage().c_str());
    return VK_NULL_HANDLE;
  }
  std::vector<uint32_t> words(result.cbegin(), result.cend());
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the size in bytes, not in words: 300 words give 1200.
  info.codeSize = words.size() * sizeof(uint32_t);
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  VK_CHECKED(kSource, vkCreateShaderModule(vulkanDevice(), &info, nullptr, &module));
  return module;
}

}  // namespace

// Built on the first call and kept until the process ends. The class has no destructor that frees
// Vulkan objects, so Shutdown must be called explicitly while the device still exists.
UiRenderer& GetUiRenderer() {
  static UiRenderer renderer;
  return renderer;
}

// Returns false when a shader does not compile or no pipeline results. The pipeline is tied to
// color_format, so an attachment of another format needs a renderer initialised for that format.
bool UiRenderer::Init(VkFormat color_format) {
  color_format_ = color_format;
  VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  sampler.minLod = -1000;
  sampler.maxLod = 1000;
  sampler.maxAnisotropy = 1.0f;
  VK_CHECKED(kSource, vkCreateSampler(vulkanDevice(), &sampler, nullptr, &font_sampler_));

  // AddTexture writes the same descriptor type at the same binding; change both together, along
  // with the fragment shader's declaration.
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  VK_CHECKED(kSource, vkCreateDescriptorSetLayout(vulkanDevice(), &set_info, nullptr, &set_layout_));

  // Scale lies at byte 0 and translate at byte 8, visible to the vertex stage alone. The stage and
  // size given to vkCmdPushConstants have to agree with this range.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 4 * sizeof(float)};
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout_;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &push;
  VK_CHECKED(kSource, vkCreatePipelineLayout(vulkanDevice(), &layout_info, nullptr, &pipeline_layout_));

  VkShaderModule vert = compile(kVertexShader, shaderc_vertex_shader, "ui.vert");
  VkShaderModule frag = compile(kFragmentShader, shaderc_fragment_shader, "ui.frag");
  if (!vert || !frag) return false;

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vert;
  stages[0].pName = "main";
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = frag;
  stages[1].pName = "main";

  // Offsets come from ImDrawVert itself, so a reordered vertex struct still works. The colour is
  // four packed bytes that UNORM turns into floats from 0 to 1: byte 255 arrives as 1.0, byte 51
  // as 0.2.
  VkVertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attributes[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
  };
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &vertex_binding;
  vertex_input.vertexAttributeDescriptionCount = 3;
  vertex_input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Only the counts are fixed here. Both rectangles are dynamic state, so a resized window needs
  // no new pipeline and each draw can have its own scissor.
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // With culling off the winding of the triangles does not matter, which also makes frontFace
  // irrelevant.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Colours are not premultiplied: a red of 1.0 at alpha 0.25 over a red of 0.4 gives 0.25 + 0.4 *
  // 0.75 = 0.55. Alpha uses factor ONE for the source so that coverage accumulates: 0.5 over 0.5
  // gives 0.5 + 0.5 * 0.5 = 0.75.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend_state{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend_state.attachmentCount = 1;
  blend_state.pAttachments = &blend;
  // Left zeroed, so depth and stencil tests and depth writes are off. What is drawn later lies on
  // top, which is the order ImGui relies on.
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // Chained into pNext in place of a render pass. It points at the member color_format_, which
  // holds the value while the pipeline is created.
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &color_format_;

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend_state;
  info.pDynamicState = &dynamic;
  info.layout = pipeline_layout_;
  VK_CHECKED(kSource, vkCreateGraphicsPipelines(vulkanDevice(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_));
  SetDebugName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(pipeline_), "PSO UserInterface");
  // A pipeline does not need its modules once creation has returned.
  vkDestroyShaderModule(vulkanDevice(), vert, nullptr);
  vkDestroyShaderModule(vulkanDevice(), frag, nullptr);
  return pipeline_ != VK_NULL_HANDLE;
}

// The set only refers to the sampler and view, so both must stay alive while it can be drawn.
// Returns VK_NULL_HANDLE when allocation fails, for instance because the pool is used up.
VkDescriptorSet UiRenderer::AddTexture(VkSampler sampler, VkImageView view, VkImageLayout layout) {
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = vulkanState().UiDescriptorPool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout_;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (!VK_CHECKED(kSource, vkAllocateDescriptorSets(vulkanDevice(), &alloc, &set))) return VK_NULL_HANDLE;
  VkDescriptorImageInfo image{sampler, view, layout};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(vulkanDevice(), 1, &write, 0, nullptr);
  return set;
}

// Null is ignored. The GPU must have finished with the set, and the pool must have been created to
// allow freeing single sets.
void UiRenderer::RemoveTexture(VkDescriptorSet set) {
  if (set) vkFreeDescriptorSets(vulkanDevice(), vulkanState().UiDescriptorPool, 1, &set);
}

// Needs a successful Init and a command buffer that is recording outside a rendering, since copies
// are not allowed inside one. Nothing reaches the image until the caller submits the commands.
void UiRenderer::RecordFontUpload(VkCommandBuffer command_buffer) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // ImGui builds the atlas here if it has not yet done so, and keeps ownership of the pixels.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // The cast comes first so that the whole product is computed in 64 bits. An atlas of 512 x 64
  // takes 131,072 bytes.
  const VkDeviceSize size = static_cast<VkDeviceSize>(width) * height * 4;

  VkImageCreateInfo image{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = VK_FORMAT_R8G8B8A8_UNORM;
  image.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  image.mipLevels = 1;
  image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  image.tiling = VK_IMAGE_TILING_OPTIMAL;
  image.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  VmaAllocation allocation = nullptr;
  VK_CHECKED(kSource, vmaCreateImage(allocator(), &image, &alloc, &font_image_, &allocation, nullptr));
  font_allocation_ = allocation;
  SetDebugName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(font_image_), "UserInterfaceFont");

  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = font_image_;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VK_CHECKED(kSource, vkCreateImageView(vulkanDevice(), &view, nullptr, &font_view_));
  // The set may already name the shader-read layout although the image is still undefined: the
  // layout has to be right when a draw samples it, and the second barrier below sees to that.
  font_set_ = AddTexture(font_sampler_, font_view_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

  EnsureBuffer(font_upload_, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  std::memcpy(font_upload_.mapped, pixels, size);
  // Needed where the mapped memory is not host-coherent; on coherent memory it does nothing.
  vmaFlushAllocation(allocator(), font_upload_.allocation, 0, VK_WHOLE_SIZE);

  // Host write -> copy -> fragment-shader read: each barrier narrowed to its two stages.
  const auto font_barrier = [&](VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage,
                                VkAccessFlags src_access, VkAccessFlags dst_access, VkImageLayout from,
                                VkImageLayout to) {
    barrierBatchRecordColorImage(command_buffer, font_image_, from, to, src_access, dst_access, src_stage,
                                 dst_stage);
  };
  // Starting from UNDEFINED discards the old contents, which is fine for a new image. The source
  // access can be 0 because submitting the commands makes earlier host writes visible to the
  // device.
  font_barrier(VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // Row length and image height stay 0, which means tightly packed rows, just as ImGui delivers
  // them.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = image.extent;
  vkCmdCopyBufferToImage(command_buffer, font_upload_.buffer, font_image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &region);
  font_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // The texture id is the descriptor set handle itself; RenderDrawData casts it back.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(font_set_));
}

// Frees the staging copy only. The image, its view and its set stay until Shutdown.
void UiRenderer::FinishFontUpload() { DestroyBuffer(font_upload_); }

// Buffers grow but never shrink: one of 4000 bytes also serves a request for 3000, while 5000
// replaces it. Replacing drops the contents and destroys the old buffer at once, so the GPU must
// be done with it and the caller has to write all data again. Usage is not compared, so a Buffer
// must keep to one usage.
bool UiRenderer::EnsureBuffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage) {
  if (buffer.buffer && buffer.size >= size) return true;
  DestroyBuffer(buffer);
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  // The memory stays mapped for the life of the buffer. Sequential write allows write-combined
  // memory, so fill it front to back and do not read from it.
  alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocation allocation = nullptr;
  VmaAllocationInfo details{};
  if (!VK_CHECKED(kSource, vmaCreateBuffer(allocator(), &info, &alloc, &buffer.buffer, &allocation, &details)))
    return false;
  buffer.allocation = allocation;
  buffer.mapped = details.pMappedData;
  buffer.size = size;
  return true;
}

// Resetting to an empty Buffer makes a second call harmless and tells EnsureBuffer to allocate
// afresh.
void UiRenderer::DestroyBuffer(Buffer& buffer) {
  if (buffer.buffer) vmaDestroyBuffer(allocator(), buffer.buffer, buffer.allocation);
  buffer = Buffer{};
}

void UiRenderer::RenderDrawData(ImDrawData* draw_data, VkCommandBuffer command_buffer, uint32_t frame_index) {
  // Framebuffer size in pixels: a display of 1280 x 720 at scale 1.5 gives 1920 x 1080. A
  // minimised window has size zero and records nothing.
  const float fb_width = draw_data->DisplaySize.x * draw_data->FramebufferScale.x;
  const float fb_height = draw_data->DisplaySize.y * draw_data->FramebufferScale.y;
  if (fb_width <= 0 || fb_height <= 0 || draw_data->TotalVtxCount == 0) return;
  // Resize before taking the reference, because growing the vector may move its elements. Moving
  // them is fine as they hold plain handles.
  if (frames_.size() <= frame_index) frames_.resize(frame_index + 1);
  FrameBuffers& frame = frames_[frame_index];

  const VkDeviceSize vertex_size = draw_data->TotalVtxCount * sizeof(ImDrawVert);
  const VkDeviceSize index_size = draw_data->TotalIdxCount * sizeof(ImDrawIdx);
  if (!EnsureBuffer(frame.vertices, vertex_size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
      !EnsureBuffer(frame.indices, index_size, VK_BUFFER_USAGE_INDEX_BUFFER_BIT))
    return;
  auto* vertex_out = static_cast<ImDrawVert*>(frame.vertices.mapped);
  auto* index_out = static_cast<ImDrawIdx*>(frame.indices.mapped);
  // The lists are laid end to end. The pointers are typed, so they advance by elements; the draw
  // loop below must walk the lists in the same order.
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    const ImDrawList* list = draw_data->CmdLists[n];
    std::memcpy(vertex_out, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
    std::memcpy(index_out, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
    vertex_out += list->VtxBuffer.Size;
    index_out += list->IdxBuffer.Size;
  }
  vmaFlushAllocation(allocator(), frame.vertices.allocation, 0, VK_WHOLE_SIZE);
  vmaFlushAllocation(allocator(), frame.indices.allocation, 0, VK_WHOLE_SIZE);

  DebugLabelBegin(command_buffer, "UserInterface");
  vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(command_buffer, 0, 1, &frame.vertices.buffer, &offset);
  // ImDrawIdx is 16 bits by default but can be configured as 32.
  vkCmdBindIndexBuffer(command_buffer, frame.indices.buffer, 0,
                       sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  VkViewport viewport{0, 0, fb_width, fb_height, 0.0f, 1.0f};
  vkCmdSetViewport(command_buffer, 0, 1, &viewport);
  // Maps DisplayPos to -1 and the far edge to 1. With position 100 and size 800 the scale is
  // 0.0025 and the translation -1.25, so x = 100 gives -1 and x = 900 gives 1. Y needs no flip
  // because Vulkan's clip space points down, like ImGui's coordinates.
  float transform[4];
  transform[0] = 2.0f / draw_data->DisplaySize.x;
  transform[1] = 2.0f / draw_data->DisplaySize.y;
  transform[2] = -1.0f - draw_data->DisplayPos.x * transform[0];
  transform[3] = -1.0f - draw_data->DisplayPos.y * transform[1];
  vkCmdPushConstants(command_buffer, pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(transform), transform);

  const ImVec2 clip_off = draw_data->DisplayPos;
  const ImVec2 clip_scale = draw_data->FramebufferScale;
  // Indices count from the start of their own list, so each draw adds the sizes of the lists
  // before it. After a first list of 100 vertices and 150 indices, the second starts at index 150
  // with vertex offset 100.
  uint32_t global_vertex = 0;
  uint32_t global_index = 0;
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    const ImDrawList* list = draw_data->CmdLists[n];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback) {
        // ImDrawCallback_ResetRenderState is a marker value, not a function, and must not be
        // called.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      // ClipRect holds minimum and maximum corners in display coordinates. With DisplayPos.x 100
      // and scale 2, a left edge of 150 becomes pixel 100.
      float x0 = (cmd.ClipRect.x - clip_off.x) * clip_scale.x;
      float y0 = (cmd.ClipRect.y - clip_off.y) * clip_scale.y;
      float x1 = (cmd.ClipRect.z - clip_off.x) * clip_scale.x;
      float y1 = (cmd.ClipRect.w - clip_off.y) * clip_scale.y;
      // Vulkan forbids negative scissor offsets. An edge pair of -20 and 50 becomes offset 0,
      // width 50; a rectangle wholly outside ends up empty and is skipped before the unsigned
      // casts below.
      if (x0 < 0) x0 = 0;
      if (y0 < 0) y0 = 0;
      if (x1 > fb_width) x1 = fb_width;
      if (y1 > fb_height) y1 = fb_height;
      if (x1 <= x0 || y1 <= y0) continue;
      VkRect2D scissor{{static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
                       {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
      vkCmdSetScissor(command_buffer, 0, 1, &scissor);
      VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(cmd.GetTexID());
      if (!set) set = font_set_;
      vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1, &set, 0,
                              nullptr);
      vkCmdDrawIndexed(command_buffer, cmd.ElemCount, 1, cmd.IdxOffset + global_index,
                       static_cast<int32_t>(cmd.VtxOffset + global_vertex), 0);
    }
    global_index += list->IdxBuffer.Size;
    global_vertex += list->VtxBuffer.Size;
  }
  DebugLabelEnd(command_buffer);
}

// The GPU must be idle and the descriptor pool still alive, since the font set goes back to it.
// Sets that others got from AddTexture are not tracked here; whoever made them removes them.
void UiRenderer::Shutdown() {
  if (!vulkanDevice()) return;
  for (FrameBuffers& frame : frames_) {
    DestroyBuffer(frame.vertices);
    DestroyBuffer(frame.indices);
  }
  frames_.clear();
  DestroyBuffer(font_upload_);
  RemoveTexture(font_set_);
  if (font_view_) vkDestroyImageView(vulkanDevice(), font_view_, nullptr);
  if (font_image_) vmaDestroyImage(allocator(), font_image_, font_allocation_);
  if (font_sampler_) vkDestroySampler(vulkanDevice(), font_sampler_, nullptr);
  if (pipeline_) vkDestroyPipeline(vulkanDevice(), pipeline_, nullptr);
  if (pipeline_layout_) vkDestroyPipelineLayout(vulkanDevice(), pipeline_layout_, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(vulkanDevice(), set_layout_, nullptr);
  *this = UiRenderer{};
}

}  // namespace GFXAPI
