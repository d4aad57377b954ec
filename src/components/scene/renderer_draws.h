#pragma once
// What the scene renderers (mesh renderer, primitive renderer) record alike in their
// render callbacks, so that both draw one way:
// - renderer_linked_instances: the instance set of an "inst" input, read only from an
//   output whose pin type says it publishes instances (a mislinked file reads none).
// - renderer_build_draw_records: the Geometry pass's indexed-draw records, one 20-byte
//   record per surface (record i at byte 20 i), built on the GPU from the geometry
//   header; valid for the frame whose ring they came from.
// - renderer_add_mesh_bindings: the bindings a surface draw and the partition transform
//   share: the geometry, the instance set or the default one, the modifier blocks'
//   parameter buffers (a name already bound is kept), the frame's global variables and
//   the ray-traced scene (the scene player's, else the empty stand-in) when an injected
//   factor reads it.
// - renderer_draw_surface: one surface through its slot material's program for the pass,
//   with the frame's material textures, as an indexed indirect draw of its record.
// - CurrentContextLabel: a debug label on the context recording the frame, closed on
//   every path.
// - renderer_inject_linked_modifiers / renderer_report_modifier_errors: the shader
//   rebuild after the countdown (the linked modifier code injected into every drawn
//   slot's material) and the link errors reported on every processed frame.
// Main thread only, inside the frame's recording.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_pipeline.h"

class EngineComponent;
class InputPin;
struct MaterialSlot;
class MaterialSlotList;
struct GeometryInformation;
struct InstancingBuffers;
struct Material;
struct ModifierCodeBlock;
struct Surface;
struct Timestep;

namespace GFXAPI {
struct RenderState;
}

// Bytes of one indexed-draw record.
inline constexpr uint32_t kRendererDrawRecordSize = 20;

// The instance buffers of the pin's first link, or null (no link, or not an instance set).
InstancingBuffers* renderer_linked_instances(const InputPin* inst);

// Whether a surface has anything to draw or submit: shown, and GPU-allocated or with
// triangles.
bool renderer_surface_drawable(const Surface& surface);

// This frame's records for every surface of the geometry (instances may be null: one
// instance). An empty range for a geometry without header or surfaces. The indirect draws
// that read them wait for the build through the tracked accesses.
GpuTransientRange renderer_build_draw_records(GeometryInformation* geometry, const InstancingBuffers* instances);

// Adds to bindings (made by buffer_bindings_create) what is listed above; null blocks add
// nothing. Answers bindings.
BufferBindingMap& renderer_add_mesh_bindings(BufferBindingMap& bindings, const GeometryInformation* geometry,
                                             const InstancingBuffers* instances,
                                             std::initializer_list<const ModifierCodeBlock*> blocks,
                                             const Timestep& timestep);

// Draws record `index` of records with the material's program for the pass into the
// current framebuffer. False, with nothing drawn, when the material has no working
// program for the pass.
bool renderer_draw_surface(Material* material, int32_t pass, const GFXAPI::RenderState& state,
                           const BufferBindingMap& bindings, DrawTopology topology, const Surface& surface,
                           const GpuTransientRange& records, uint32_t index);

class CurrentContextLabel {
 public:
  explicit CurrentContextLabel(const std::string& name);
  ~CurrentContextLabel();
  CurrentContextLabel(const CurrentContextLabel&) = delete;
  CurrentContextLabel& operator=(const CurrentContextLabel&) = delete;

 private:
  bool open_ = false;
};

// Collects the code of the modifiers linked to vm, vgm and fm into the three blocks (first
// indices chained over them, so every parameter buffer has its own instance name) and
// injects it into the materials of the first surface_count slots, each made tessellated
// or not; the event log gets the rebuild line.
void renderer_inject_linked_modifiers(uint64_t owner_uuid, const InputPin& vm, const InputPin& vgm, const InputPin& fm,
                                      ModifierCodeBlock& vertex, ModifierCodeBlock& vertex_geometry,
                                      ModifierCodeBlock& fragment, MaterialSlotList& slots,
                                      size_t surface_count, bool tessellate);
// Reports the link error of each block that has one (severity 2), the text as data.
void renderer_report_modifier_errors(EngineComponent& owner, std::initializer_list<const ModifierCodeBlock*> blocks);
