#include "components/particles/particle_container.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/framework/hooks.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/component_kit/component_compute.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "system/event_log.h"
#include "system/log.h"
#include "system/vulkan/device_traits.h"
#include "system/vulkan/vulkan_device.h"

namespace {

uint32_t LifecycleGroupSize = 0;  // read from the first program dispatched

// `groups` work groups in rows of at most the device's group count along x (a container
// at its cap needs twice lavapipe's 65535); the lifecycle program numbers its slots row
// by row (particle_births.glsl), and the slots past the last one return at once.
ComputeGroups group_rows(uint32_t groups) {
  const VulkanDevice* device = vulkanState().device;
  const uint32_t most = std::max(1u, device ? device->properties.limits.maxComputeWorkGroupCount[0] : 65535u);
  if (groups <= most) return {groups, 1, 1};
  return {most, (groups + most - 1) / most, 1};
}

// The programs every container shares: the statistics program (never dispatched) and
// the two steps that rank dead slots for births before a lifecycle pass. Built with the
// first container, released with the device and built again at the next ask.
ComponentProgramSet& shared_programs() {
  static ComponentProgramSet& set = component_program_set("particlecontainerfx");
  return set;
}

// The compiler's first message among what the shader build appended to the event log
// since `from` (it lists the files first): the first line naming an error, else the
// first line with text.
std::string first_compiler_message(size_t from) {
  const std::string& text = EventLog::Text();
  std::string first_text;
  size_t start = from;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("error") != std::string::npos) return line;
    if (first_text.empty() && line.find_first_not_of(" \t\r") != std::string::npos) first_text = line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return first_text;
}

}  // namespace

particlecontainerfx* particle_container_of_output(ComponentGroup* root, int32_t output_id) {
  auto* value = static_cast<ParticleContainerOutput*>(graph_output_resource(root, output_id, PinTypeParticles));
  // An untyped output passes the lookup with whatever it forwards: the head must agree.
  return value && value->type == PinTypeParticles ? value->container : nullptr;
}

EngineComponent* particlecontainerfx::Create(const std::string& name) { return new particlecontainerfx(name); }

particlecontainerfx::particlecontainerfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterInt(&max_particles, "max particles", 30000);
    CvarTreeRegisterFloat(&max_lifetime, "max lifetime", 10.0f, 0.0f, 1000.0f);
    CvarTreeRegisterFloat(&animation_speed, "animation speed", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterBool(&position_history, "Position History", 0.0f);
    CvarTreeRegisterBool(&external_update, "External Update", 0.0f);
    CvarTreeRegisterBool(&reset_on_rewind, "Reset On Rewind", 0.0f);
    animation_speed.keyframeable = true;
  }
  node_.owner = this;
  program_ = shaderBuildCompute(kLifecycleProgramPath, ShaderDefines{});
  if (program_ && program_->failed) {
    LOG_ERROR("%s: the lifecycle program did not build; the particles stand still", name.c_str());
    program_.reset();
  }
  if (program_) built_program_id_ = program_->id;
  for (const char* path : {kStatisticsProgramPath, kBirthCountProgramPath, kBirthScanProgramPath})
    shared_programs().Compute(path);
  AllocateBuffers(30000);
  input_ = new InputPin("modifier", {PinTypeParticleModifier, PinTypeModifierFactor}, true);
  declared_inputs.push_back(input_);
  output_value_ = std::make_unique<ParticleContainerOutput>(fmt::format("{0}/internal/output", name), this);
  output_ = AddOutputPin("particles", PinTypeParticles);
  output_->value = static_cast<Resource*>(output_value_.get());
  RebuildPinLists();
  rebuild_countdown = 1;
}

particlecontainerfx::~particlecontainerfx() {
  gpubufferRelease(buffers.positions);
  gpubufferRelease(buffers.previous_positions);
  gpubufferRelease(buffers.states);
  gpubufferRelease(birth_ranks_);
  gpubufferRelease(birth_spent_);
  gpubufferRelease(birth_tries_);
  gpubufferRelease(no_births_);
}

uint32_t particlecontainerfx::MaxCapacity() {
  // The states are the widest record a particle has (the positions take 12 bytes, the
  // birth ranks 8 per 32 particles).
  return std::min<uint32_t>(deviceStorageBindingElements(kParticleStateBytes), 0x7fffffffu);
}

void particlecontainerfx::AllocateBuffers(uint32_t count) {
  gpubufferRelease(buffers.positions);
  gpubufferRelease(buffers.previous_positions);
  gpubufferRelease(buffers.states);
  buffers = ParticleBuffers{};
  const uint32_t capacity = MaxCapacity();
  if (count > capacity) {
    LOG_ERROR("%s: \"max particles\" %u does not fit the device's storage range; %u particles are kept", name.c_str(),
              count, capacity);
    count = capacity;
  }
  buffers.max_particles = count;
  const uint64_t slots = std::max<uint64_t>(64, count);
  buffers.positions = gpubufferCreateGpuOnly("ParticlePositions", slots * kParticlePositionBytes);
  if (position_history.IsOn())
    buffers.previous_positions = gpubufferCreateGpuOnly("ParticlePositionsPrev", slots * kParticlePositionBytes);
  buffers.states = gpubufferCreateGpuOnly("ParticleStates", slots * kParticleStateBytes);
  const bool failed = !buffers.positions || !buffers.states || (position_history.IsOn() && !buffers.previous_positions);
  if (failed) {
    LOG_ERROR("%s: the particle buffers for %u particles could not be made; the container is skipped", name.c_str(),
              count);
    gpubufferRelease(buffers.positions);
    gpubufferRelease(buffers.previous_positions);
    gpubufferRelease(buffers.states);
    buffers = ParticleBuffers{};
  }
}

uint32_t particlecontainerfx::AppliedCount() {
  const double value = std::trunc(static_cast<double>(max_particles.value[0]));
  const uint32_t capacity = MaxCapacity();
  const uint32_t used = !(value >= 0.0) ? 0u : (value > capacity ? capacity : static_cast<uint32_t>(value));
  bounds_.Note(max_particles, value >= 0.0 && value <= capacity, std::to_string(used),
               variable_range_text(int64_t{0}, int64_t{capacity}));
  // Written back when negative, so the inspector shows what is used; the variable then
  // holds a value within bounds, and a later replacement is reported again.
  if (!(max_particles.value[0] >= 0.0f)) {
    max_particles.value[0] = 0.0f;
    bounds_.Note(max_particles, true, {}, {});
  }
  return used;
}

void particlecontainerfx::InputsChanged() {
  if (rebuild_countdown == 0) rebuild_countdown = 1;
}

void particlecontainerfx::ApplyVariables() {
  AllocateBuffers(AppliedCount());
  rebuild_countdown = 1;
}

void particlecontainerfx::Process(FrameRenderLists*, Timestep step) {
  timestep = step;
  lifecycle_done = external_update.IsOn();
  budgets_fresh_ = true;
}

void particlecontainerfx::VariableChanged(Cvar* variable) {
  if (variable != &max_particles && variable != &position_history) return;
  AllocateBuffers(AppliedCount());
  notify_output_changed(output_->id);
}

void particlecontainerfx::InputChanged(int32_t input_pin_id) {
  if (input_pin_id != input_->id) return;
  InputsChanged();
  notify_output_changed(output_->id);
  EventLog::AddLog("Rebuild program initiated\n");
  rebuild_countdown = 1;
}

void particlecontainerfx::UpdateForRendering(bool force) {
  if (rebuild_countdown > 0 && --rebuild_countdown == 0) Rebuild();
  if (!lifecycle_done) LifecyclePass(force);
}

void particlecontainerfx::Rebuild() {
  EventLog::AddLog("Rebuild shader. Inject particle modifiers\n");
  injection_ = particle_lifecycle_injection(modifier_links_of_input(CurrentRoot, *input_));
  for (const std::string& refused : injection_.refused) {
    const std::string text = fmt::format(
        "{0}: the output \"{1}\" linked to \"modifier\" is neither a particle modifier nor a modifier factor; "
        "it is left out", name, refused);
    LOG_ERROR("%s", text.c_str());
    ReportMessage(2, text);
  }
  if (!program_) return;
  for (const auto& [key, text] : injection_.extra_blocks) program_->defines[key] = text;
  program_->defines[kParticleParamsBlockDefine] = injection_.params;
  program_->defines[kParticleTransformBlockDefine] = injection_.transform;
  const size_t log_mark = EventLog::Text().size();
  if (shaderReloadProgram(program_.get())) {
    built_try_calls_ = injection_.birth_try_calls;
    built_program_id_ = program_->id;
  } else {
    std::string first = first_compiler_message(log_mark);
    if (first.empty()) first = "the lifecycle program did not build";
    ReportMessage(2, fmt::format("Particle program not rebuilt, the previous one keeps running: {0}", first));
  }
  LOG_INFO("current modifier block:%s:<%s>", CurrentProject ? CurrentProject->name.c_str() : "",
           injection_.transform.c_str());
  GFXAPI::CommandContext ctx;
  ctx.BeginRenderCompute(program_.get());
  ctx.EndRender();
}

void particlecontainerfx::LifecyclePass(bool force) {
  const std::string scope_name = fmt::format("ParticleContainerLifecycle:{0}", name);
  GpuQueryScope scope;
  scope.BeginStandalone(scope_name);
  lifecycle_done = true;
  GFXAPI::DebugMarkerBeginStandalone(scope_name);
  if (buffers.previous_positions && timestep.delta > 0.0f) std::swap(buffers.positions, buffers.previous_positions);

  if (LifecycleGroupSize == 0 && program_ && program_->compute)
    LifecycleGroupSize = std::max(1u, program_->compute->local_size_x * std::max(1u, program_->compute->local_size_y));
  const uint32_t group = LifecycleGroupSize ? LifecycleGroupSize : 64;
  last_groups = (buffers.max_particles + group - 1) / group;
  const ComputeGroups grid = group_rows(last_groups);
  last_grid[0] = grid.x;
  last_grid[1] = grid.y;
  last_params.time_step = timestep.delta * animation_speed.value[0];
  last_params.frame_time_step = timestep.delta;
  last_params.max_lifetime = max_lifetime.value[0];
  last_params.reset = (force || (reset_on_rewind.IsOn() && timestep.rewound)) ? 1 : 0;
  last_params.max_particles = buffers.max_particles;
  last_params.has_position_history = position_history.IsOn() ? 1 : 0;
  // Without ranks the pass still ages and moves the particles: only births wait.
  bool ranked = false;
  bool spent_counted = false;
  if (buffers.states && program_ && last_groups > 0) {
    std::string why;
    spent_counted = PrepareSpentUnits();
    if (!spent_counted) why = "its record of spent budgets could not be made";
    ranked = spent_counted && RankBirths(last_groups * group, why);
    if (ranked) {
      births_refusal_told_ = false;
    } else if (!births_refusal_told_) {
      LOG_ERROR("%s: no particle is born: %s; the particles age and move", name.c_str(), why.c_str());
      births_refusal_told_ = true;
    }
    if (!no_births_) no_births_ = gpubufferCreateGpuOnly("ParticleNoBirths", 4);
  }
  GpuBuffer* ranks_bound = ranked ? birth_ranks_ : no_births_;
  GpuBuffer* spent_bound = spent_counted ? birth_spent_ : no_births_;
  // The calls whose try can fail: the first ones get a region each in the try record (as
  // many as one binding spans).
  const uint32_t try_calls = ProgramTryCalls();
  const uint32_t chunks = (last_groups * group + 31) / 32;
  const uint32_t try_regions = ranked && last_params.reset == 0 && try_calls > 0 ? PrepareTries(chunks, try_calls) : 0;
  last_try_regions = try_regions;
  const bool trying = try_regions > 0;
  GpuBuffer* tries_bound = trying ? birth_tries_ : no_births_;

  if (buffers.states && program_ && last_groups > 0 && ranks_bound && spent_bound && tries_bound) {
    const RaytraceScene* scene =
        FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr;
    if (!scene) scene = raytrace_scene_stand_in();

    TextureBindingMap textures;
    if (scene && scene->grid_marker_texture)
      textures["s_grid_marker"] = TextureBinding::SampledAllMips(scene->grid_marker_texture, GFXAPI::SAMPLER_NEAREST_BORDER);
    // Modifiers read rows of the shared curve and gradient textures (curve variables,
    // colour gradients); both are made here when no one made them yet.
    if (!curveGetTexture()) curveUploadTexture();
    if (GFXAPI::Texture* curves = curveGetTexture())
      textures[kCurveTextureName] = TextureBinding::SampledMip0(curves, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    if (!gradientGetTexture()) gradientBakeTexture({});
    if (GFXAPI::Texture* gradients = gradientGetTexture())
      textures["s_Gradients"] = TextureBinding::SampledMip0(gradients, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);

    BufferBindingMap bindings;
    buffer_bindings_create(bindings);
    buffer_bindings_add_particles(bindings, &buffers);
    for (size_t k = 0; k < injection_.params_buffers.size(); ++k)
      if (GpuBuffer* params = injection_.params_buffers[k])
        bindings[fmt::format("VM{0}", k)] = BufferBinding::Whole(params);
    buffer_bindings_add_raytrace_scene(bindings, scene);
    buffer_bindings_add_global_variables(bindings, timestep);
    if (scene && scene->grid_marker_buffer)
      bindings["buff_grid_marker"] = BufferBinding::Whole(scene->grid_marker_buffer);
    bindings["ParticleLifecycleParamsBuffer"] = BufferBinding::CpuData(&last_params, sizeof(last_params));
    // The producers' buffers again, by the links of now: a producer's extra buffers are
    // bound under the instance name its texts received.
    const ParticleLifecycleInjection now = particle_lifecycle_injection(modifier_links_of_input(CurrentRoot, *input_));
    for (const auto& [key, binding] : now.bindings) bindings[key] = binding;
    bindings["ParticleBirthRanksData"] = BufferBinding::Whole(ranks_bound);
    bindings["ParticleBirthSpentData"] = BufferBinding::Whole(spent_bound);
    bindings["ParticleBirthTriesData"] = BufferBinding::Whole(tries_bound);

    // The binds wait for the emitters' writes; the renderers' and modifiers' binds wait
    // for the dispatch (access tracking).
    auto dispatch = [&] {
      ComponentComputeStep step(program_.get(), "", "", "");
      if (!step.IsOpen()) return;
      step.Bind(textures);
      BindMaterialTextures(step.Context(), FrameMaterialTextures);
      step.Dispatch(bindings, {last_grid[0], last_grid[1], 1});
    };
    if (trying) {
      dispatch();  // the try phase: records which ranked slots each try finds a source for
      // Without the scan the record is of no use: those calls claim as the others do.
      if (!ScanTries(chunks, try_regions)) bindings["ParticleBirthTriesData"] = BufferBinding::Whole(no_births_);
    }
    dispatch();
  }
  GFXAPI::DebugMarkerEndStandalone();
  scope.End();
}

uint32_t particlecontainerfx::ProgramTryCalls() const {
  if (!program_) return 0;
  // As their producers count them. A failed rebuild keeps the program and the count of
  // the last good build; a program built again since (a reload of its files) runs the
  // texts of the last rebuild, which its defines hold.
  return program_->id == built_program_id_ ? built_try_calls_ : injection_.birth_try_calls;
}

uint32_t particlecontainerfx::PrepareTries(uint32_t chunks, uint32_t calls) {
  // The record is bound whole: its head and as many regions as one binding spans.
  const uint64_t head_bytes = uint64_t{kTryRegionsStart} * 4;
  const uint64_t region_bytes = ((uint64_t{chunks} * 2 + 63) & ~uint64_t{63}) * 4;
  const uint64_t binding = deviceStorageBindingBytes();
  const uint64_t fit = binding > head_bytes ? (binding - head_bytes) / region_bytes : 0;
  const uint32_t regions = static_cast<uint32_t>(std::min<uint64_t>(calls, fit));
  if (regions == calls) {
    tries_cut_told_ = {};
  } else if (tries_cut_told_ != std::pair{regions, calls}) {
    LOG_WARNING("%s: the birth try record holds %u of the %u calls whose try can fail (%llu bytes each, one binding "
                "spans %llu); the others claim without it, a failed try of theirs leaving its slot unborn this pass",
                name.c_str(), regions, calls, static_cast<unsigned long long>(region_bytes),
                static_cast<unsigned long long>(binding));
    tries_cut_told_ = {regions, calls};
  }
  if (regions == 0) return 0;
  const uint64_t bytes = head_bytes + region_bytes * regions;
  if (!birth_tries_ || birth_tries_->size != bytes) {
    gpubufferRelease(birth_tries_);
    birth_tries_ = gpubufferCreateGpuOnly("ParticleBirthTries", bytes);
    if (!birth_tries_) return 0;
  }
  gpubufferZero(birth_tries_);
  SetTryPhase(true);
  return regions;
}

void particlecontainerfx::SetTryPhase(bool trying) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  gpubufferFillRange(ctx, birth_tries_, 0, 4, trying ? 1u : 0u, false);
  ctx.EndRender();
}

bool particlecontainerfx::ScanTries(uint32_t chunks, uint32_t regions) {
  ShaderProgram* scan_program = shared_programs().Compute(kBirthScanProgramPath);
  if (!scan_program || scan_program->failed) return false;
  const uint32_t region_words = (chunks * 2 + 63) & ~63u;
  for (uint32_t f = 0; f < regions; ++f) {
    ComponentComputeStep step(scan_program, "", "", "");
    if (!step.IsOpen()) return false;
    BufferBindingMap bindings;
    bindings["ParticleBirthRanksData"] =
        BufferBinding(birth_tries_, chunks * 8, static_cast<int32_t>((kTryRegionsStart + f * region_words) * 4));
    step.Dispatch(bindings, {1, 1, 1});
  }
  SetTryPhase(false);
  return true;
}

bool particlecontainerfx::PrepareSpentUnits() {
  // One pair of words per injected producer: at least one per emitter call.
  const uint64_t bytes = 8 * std::max<uint64_t>(1, injection_.params_buffers.size());
  if (!birth_spent_ || birth_spent_->size != bytes) {
    gpubufferRelease(birth_spent_);
    birth_spent_ = gpubufferCreateGpuOnly("ParticleBirthSpent", bytes);  // made zero
    budgets_fresh_ = false;
    if (!birth_spent_) return false;
  }
  if (budgets_fresh_) gpubufferZero(birth_spent_);
  budgets_fresh_ = false;
  return true;
}

bool particlecontainerfx::RankBirths(uint32_t slots, std::string& why) {
  ShaderProgram* count_program = shared_programs().Compute(kBirthCountProgramPath);
  ShaderProgram* scan_program = shared_programs().Compute(kBirthScanProgramPath);
  if (!count_program || count_program->failed || !scan_program || scan_program->failed) {
    why = "the birth ranking programs did not build";
    return false;
  }
  // Two words per chunk of 32 slots, exactly as many chunks as the pass covers: the
  // scan sums every chunk of the buffer.
  const uint32_t chunks = (slots + 31) / 32;
  const uint32_t bytes = chunks * 8;
  if (!birth_ranks_ || birth_ranks_->size != bytes) {
    gpubufferRelease(birth_ranks_);
    birth_ranks_ = gpubufferCreateGpuOnly("ParticleBirthRanks", bytes);
    if (!birth_ranks_) {
      why = fmt::format("the birth ranks buffer ({0} bytes) could not be made", bytes);
      return false;
    }
  }
  // Each step's binds wait for the writes before it (access tracking).
  {
    ComponentComputeStep step(count_program, "", "", "");
    if (!step.IsOpen()) {
      why = "the birth count step could not start";
      return false;
    }
    BufferBindingMap bindings;
    bindings["ParticleLifecycleParamsBuffer"] = BufferBinding::CpuData(&last_params, sizeof(last_params));
    bindings["ParticleStatesData"] = BufferBinding::Whole(buffers.states);
    bindings["ParticleBirthRanksData"] = BufferBinding::Whole(birth_ranks_);
    bindings["ParticleBirthSpentData"] = BufferBinding::Whole(birth_spent_);
    step.Dispatch(bindings, {(chunks + 63) / 64, 1, 1});
  }
  {
    ComponentComputeStep step(scan_program, "", "", "");
    if (!step.IsOpen()) {
      why = "the birth scan step could not start";
      return false;
    }
    BufferBindingMap bindings;
    bindings["ParticleBirthRanksData"] = BufferBinding::Whole(birth_ranks_);
    step.Dispatch(bindings, {1, 1, 1});
  }
  return true;
}
