#include "components/framework/instancing_modifier_program.h"

#include <fmt/format.h>

#include <algorithm>

#include "components/framework/hooks.h"
#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_templates.h"
#include "engine/api/command_context.h"
#include "engine/api/sampler.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// Appends one snippet to params and to calls: under the next instance name, with its
// parameter buffer bound, when it has one; as published, "{Name}" included, when it has
// none (such a snippet declares nothing that needs a name).
void append_snippet(const ModifierSnippet& snippet, int32_t& index, std::string& calls, InstanceModifierCode& code) {
  GpuBuffer* buffer = snippet.params_buffer;
  if (!buffer) {
    code.params += snippet.paramsCode;
    calls += snippet.callCode;
    return;
  }
  const std::string name = fmt::format("VM{0}", index++);
  code.params += replace_name_placeholder(snippet.paramsCode, name);
  calls += replace_name_placeholder(snippet.callCode, name);
  code.bindings[name] = BufferBinding(buffer, static_cast<uint32_t>(buffer->size), 0);
}

// Modifiers read rows of the shared curve and gradient textures (falloff curves, colour
// gradients); both are made here when no one made them yet.
TextureBindingMap shared_lookup_textures() {
  TextureBindingMap textures;
  if (!curveGetTexture()) curveUploadTexture();
  if (GFXAPI::Texture* curves = curveGetTexture())
    textures[kCurveTextureName] = TextureBinding::SampledMip0(curves, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  if (!gradientGetTexture()) gradientBakeTexture({});
  if (GFXAPI::Texture* gradients = gradientGetTexture())
    textures[kInstanceGradientTextureBinding] =
        TextureBinding::SampledMip0(gradients, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  return textures;
}

// The part both dispatches share around their dispatch call.
template <typename DispatchFn>
void dispatch(InstancingBuffers* set, ShaderProgram* program, const BufferBindingMap& bindings,
              const TextureBindingMap& textures, InstanceModifierCode& code, DispatchFn&& record_dispatch) {
  if (!set || code.error) return;
  code.program_failed = false;
  code.status_text.clear();

  // Untimed here: the generators that time their run open the scope around it.
  ComponentComputeStep step(program, "", "", "");
  if (step.IsOpen()) {
    GFXAPI::CommandContext& ctx = step.Context();
    BufferBindingMap own;
    buffer_bindings_create(own);
    instancing_bind_buffers(set, own, std::string());
    buffer_bindings_add_raytrace_scene(own, FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr);
    const uint32_t count = set->count;  // copied into the constant ring by the bind below
    own[kProcessInstanceModifiersParamsBinding] = BufferBinding::CpuData(&count, sizeof(count));

    step.Bind(own);
    step.Bind(code.bindings);
    step.Bind(bindings);
    step.Bind(shared_lookup_textures());
    step.Bind(textures);
    record_dispatch(ctx);
    // A generator's block lives in its GPU buffer; a block bound as CPU data has
    // nothing the program could have written.
    if (GpuBuffer* block = set->params_binding.Buffer(); block && set->params_readback)
      gpubufferCopyInContext(ctx, block, set->params_binding.size, set->params_readback);
  } else {
    code.program_failed = true;
    const ShaderStage* stage = program ? program->compute.get() : nullptr;
    code.status_text = stage && !stage->reflection.messages.empty() ? stage->reflection.messages.front()
                                                                    : std::string(kModifierProgramNotExecuted);
  }
  step.End();
}

}  // namespace

void instancing_collect_modifier_code(const std::vector<ModifierLink>& spawn_factors,
                                      const std::vector<ModifierLink>& modifiers, InstanceModifierCode& code) {
  code.bindings.clear();
  code.error = false;
  code.params.clear();
  code.pre_spawn.clear();
  code.post_spawn.clear();

  int32_t index = 0;
  for (const ModifierLink& link : spawn_factors) {
    if (!link.value) continue;
    if (link.pin_type != PinTypeModifierFactor) {
      code.bindings.clear();
      code.params.clear();
      code.pre_spawn.clear();
      code.post_spawn.clear();
      code.program_failed = false;
      code.status_text.clear();
      code.error = true;
      code.error_text = fmt::format("Resource <{0}> in not a ModifierFactor resource", modifier_link_name(link));
      return;
    }
    append_snippet(*static_cast<const ModifierSnippet*>(link.value), index, code.pre_spawn, code);
  }

  bool after_instance = false;
  for (const ModifierLink& link : modifiers) {
    if (!link.value) continue;
    if (link.pin_type == PinTypeInstanceModifier) {
      append_snippet(*static_cast<const ModifierSnippet*>(link.value), index, code.post_spawn, code);
      after_instance = true;
    } else if (link.pin_type == PinTypeModifierFactor) {
      // A factor after instance modifiers starts from where the instance now is.
      if (after_instance) code.post_spawn += InstanceFactorPositionLine;
      after_instance = false;
      append_snippet(*static_cast<const ModifierSnippet*>(link.value), index, code.post_spawn, code);
    } else {
      code.error = true;
      code.error_text =
          fmt::format("Resource <{0}> in not an InstanceModifier or ModifierFactor resource", modifier_link_name(link));
      return;
    }
  }
}

uint32_t instancing_max_dispatch_groups() {
  if (vulkanState().device) return std::max(1u, vulkanState().device->properties.limits.maxComputeWorkGroupCount[0]);
  return 65535;  // the least every Vulkan device allows
}

void instancing_dispatch_modifier_program(InstancingBuffers* set, ShaderProgram* program, uint32_t threads,
                                          const BufferBindingMap& bindings, const TextureBindingMap& textures,
                                          InstanceModifierCode& code) {
  // 64 threads a group; in 64 bits so that counts near 2^32 do not wrap to few groups.
  // A grid past the device's group limit is refused by the driver, so it is cut there;
  // the generator templates step through their work by the dispatched invocation count.
  const uint32_t groups = static_cast<uint32_t>(
      std::min<uint64_t>((uint64_t{threads} + 63) / 64, instancing_max_dispatch_groups()));
  dispatch(set, program, bindings, textures, code, [groups](GFXAPI::CommandContext& ctx) { ctx.Dispatch(groups, 1, 1); });
}

void instancing_dispatch_modifier_program_indirect(InstancingBuffers* set, ShaderProgram* program,
                                                   const GpuTransientRange& arguments,
                                                   const BufferBindingMap& bindings,
                                                   const TextureBindingMap& textures, InstanceModifierCode& code) {
  dispatch(set, program, bindings, textures, code,
           [&arguments](GFXAPI::CommandContext& ctx) { ctx.DispatchIndirect(arguments, 0); });
}
