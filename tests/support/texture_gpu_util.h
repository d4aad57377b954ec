/*
 * Uploads texels to a texture and samples it from a generated compute shader, so that a test can
 * compare what a shader reads with what was written. The usual order is write_texels for each mip
 * and layer, then make_readable, then sample, because the upload leaves the image in a transfer
 * layout while sampling expects the shader-read one. Every step submits its own commands through
 * run_commands, and host-visible buffers carry the data in both directions. Problems are reported
 * as test failures where they are found, and the caller carries on.
 */
#pragma once
// GPU helpers of the texture tests: writes into a texture through one-shot command
// buffers, and a compute pass that samples a view with a sampler at given coordinates
// and hands back what the shader saw. Read-backs are support/gpu_readback.h's.
#include <gtest/gtest.h>
#include <shaderc/shaderc.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "support/gpu_readback.h"
#include "system/vulkan/vulkan_device.h"

namespace texturetest {

using Vec4 = std::array<float, 4>;

using testsupport::HostBuffer;
using testsupport::run_commands;

// The caller names only the layout and access it wants next; the barrier must be recorded into cmd
// ahead of the command that depends on it.
inline void transition(VkCommandBuffer cmd, GFXAPI::TextureImage* record, VkImageLayout layout,
                       VkAccessFlags access) {
  BarrierBatch batch = barrierBatchAcquire(cmd);
  AddImageTransition(batch, record, layout, access);
  barrierBatchRecord(batch, cmd);
  barrierBatchRecord(batch, cmd);  // a recorded batch is empty: nothing more
  barrierBatchRelease(batch);
}

// Copies tightly packed bytes into one mip and layer (whole extent of that mip).
inline void write_texels(int32_t id, uint32_t mip, uint32_t layer, const void* bytes, size_t size) {
  // ASSERT_NE returns from this function only, so after an unknown id the calling test goes on
  // with nothing written.
  GFXAPI::TextureImage* record = txtGet(id);
  ASSERT_NE(record, nullptr);
  // The copy reads as many bytes as the mip's extent needs, so the size must cover it: a 4 x 4 mip
  // of 4-byte texels takes 64 bytes.
  HostBuffer staging(size);
  std::memcpy(staging.mapped, bytes, size);
  run_commands([&](VkCommandBuffer cmd) {
    transition(cmd, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    // Zeroed row length and image height tell Vulkan that the buffer rows are tightly packed; the
    // zero offsets start at the first byte and the first texel.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
    // Each side halves per mip but stops at 1: for a 256 x 64 image, mip 7 gives 256 >> 7 = 2 and
    // 64 >> 7 = 0, which is raised to 1.
    region.imageExtent = {std::max(record->width >> mip, 1u), std::max(record->height >> mip, 1u),
                          std::max(record->depth >> mip, 1u)};
    vkCmdCopyBufferToImage(cmd, staging.buffer, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  });
}

// Returns an empty vector when the GLSL does not compile, after adding the compiler's message as a
// non-fatal failure; the caller has to check for empty.
inline std::vector<uint32_t> compile_compute(const std::string& source) {
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
  shaderc_compilation_result_t result = shaderc_compile_into_spv(
      compiler, source.data(), source.size(), shaderc_compute_shader, "sample.comp", "main", options);
  std::vector<uint32_t> words;
  if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
    const uint32_t* data = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(result));
    // The length is in bytes and SPIR-V words are 4 bytes long. The words are copied out here
    // because the result owns the data and is released below.
    words.assign(data, data + shaderc_result_get_length(result) / 4);
  } else {
    ADD_FAILURE() << shaderc_result_get_error_message(result);
  }
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  return words;
}

// What a shader sees: `sampler_type` is the GLSL sampler ("sampler2D", "samplerCube",
// "sampler3D", "sampler2DArray", "sampler2DShadow"); `lookup` the expression that
// samples `tex` with the coordinate `c` (a vec4), e.g. "textureLod(tex, c.xy, c.w)".
// The texture must already be in the shader-read layout.
inline std::vector<Vec4> sample(VkImageView view, VkSampler sampler, const std::string& sampler_type,
                                const std::string& lookup, const std::vector<Vec4>& coords) {
  // There is one entry per coordinate even on the early returns, so a test may index the results
  // after a failure; -1 marks entries no shader wrote.
  std::vector<Vec4> out(coords.size(), Vec4{-1, -1, -1, -1});
  if (!view || !sampler || coords.empty()) {
    ADD_FAILURE() << "nothing to sample";
    return out;
  }
  // The lookup is pasted in as GLSL text. Wrapping it in vec4() lets a scalar result, such as a
  // shadow comparison, fill all four components. Both arrays have a 16-byte stride, which matches
  // Vec4, so they can be copied to and from the host as they are.
  const std::string source = "#version 450\nlayout(local_size_x = 1) in;\n"
                             "layout(set = 0, binding = 0) uniform " + sampler_type + " tex;\n"
                             "layout(set = 0, binding = 1) buffer Coords { vec4 coords[]; };\n"
                             "layout(set = 0, binding = 2) buffer Results { vec4 results[]; };\n"
                             "void main() { uint i = gl_GlobalInvocationID.x; vec4 c = coords[i];\n"
                             "  results[i] = vec4(" + lookup + "); }\n";
  std::vector<uint32_t> words = compile_compute(source);
  if (words.empty()) return out;

  VkDevice dev = vulkanDevice();
  // The binding numbers and types must agree with the GLSL above; the descriptor writes further
  // down take their types from this array.
  VkDescriptorSetLayoutBinding bindings[3] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = 3;
  set_info.pBindings = bindings;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(dev, &set_info, nullptr, &set_layout);
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  vkCreatePipelineLayout(dev, &layout_info, nullptr, &pipeline_layout);
  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  module_info.codeSize = words.size() * 4;
  module_info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(dev, &module_info, nullptr, &module);
  VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pipeline_info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                         module, "main", nullptr};
  pipeline_info.layout = pipeline_layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline);

  // The frame's temporary descriptor pool, as passes use it.
  GFXAPI::FrameContext& frame = GFXAPI::GetDeviceContext()->frame;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  // The set is not freed here: it belongs to the pool and lasts until that is reset or destroyed.
  alloc.descriptorPool = frame.CurrentDescriptorPool();
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkAllocateDescriptorSets(dev, &alloc, &set);

  HostBuffer coord_buffer(coords.size() * sizeof(Vec4));
  std::memcpy(coord_buffer.mapped, coords.data(), coords.size() * sizeof(Vec4));
  HostBuffer result_buffer(coords.size() * sizeof(Vec4));
  // The layout is a promise about the image's state when the dispatch runs; nothing in this
  // function moves the image there.
  VkDescriptorImageInfo image_info{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorBufferInfo coord_info{coord_buffer.buffer, 0, VK_WHOLE_SIZE};
  VkDescriptorBufferInfo result_info{result_buffer.buffer, 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet writes[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = bindings[i].descriptorType;
  }
  writes[0].pImageInfo = &image_info;
  writes[1].pBufferInfo = &coord_info;
  writes[2].pBufferInfo = &result_info;
  // The set has to be filled before it is bound in the commands below.
  vkUpdateDescriptorSets(dev, 3, writes, 0, nullptr);

  run_commands([&](VkCommandBuffer cmd) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &set, 0, nullptr);
    // With a local size of 1, one group handles one coordinate: 5 coordinates give invocation
    // indices 0 to 4.
    vkCmdDispatch(cmd, static_cast<uint32_t>(coords.size()), 1, 1);
  });
  // Makes the GPU's writes visible to the host before the copy. Reading now, and destroying the
  // objects below, relies on run_commands returning only when the GPU is done.
  result_buffer.invalidate();
  std::memcpy(out.data(), result_buffer.mapped, coords.size() * sizeof(Vec4));

  // Both early returns come before any of these objects is created, so this is the one place that
  // has to release them.
  vkDestroyPipeline(dev, pipeline, nullptr);
  vkDestroyShaderModule(dev, module, nullptr);
  vkDestroyPipelineLayout(dev, pipeline_layout, nullptr);
  vkDestroyDescriptorSetLayout(dev, set_layout, nullptr);
  return out;
}

// Moves the texture to the shader-read layout.
inline void make_readable(int32_t id) {
  run_commands([&](VkCommandBuffer cmd) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    AddShaderReadTransition(batch, id);
    barrierBatchRecord(batch, cmd);
    barrierBatchRelease(batch);
  });
}

}  // namespace texturetest
