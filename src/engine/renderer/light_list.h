#pragma once
// The frame's light list and material table as the renderer's shared bindings read
// them: the lights of the frame with their sixteen GpuLight records, the frame's
// material texture list, and the two ranges of the current frame's constant ring that
// hold the GPU tables ("LightPropertiesBuffer", "MaterialPropertiesDataBuffer").
// - The scene player builds the light list (deferredBuildLightList) when it registers
//   the frame's stages and again in its render-begin stage, once the lights hold this
//   frame's shadow textures; the second list is the frame's. It uploads the materials
//   (deferredUploadMaterials) after every renderer's Process has registered its own.
// - Until the first upload of a run both ranges are the empty binding (no buffer, size
//   0, offset with all bits set), which deferredBuildPrograms sets.
// - A range points into the constant ring of the frame it was made in and is valid until
//   that ring slot comes round again, three frames later.
// - Sampler slots: shadow maps take slots from one counter per list, in list order (one
//   per shadow view, and one for the quarter-resolution map of a one-view light), so
//   16 lights of 4 views reach slot 63 at most; projected images take slots from a
//   counter of their own, so every projector shows its own image.
// - Main thread only.
#include <cstdint>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/renderer/gpu_light.h"
#include "engine/renderer/material_table.h"

struct Light;

inline constexpr GpuTransientRange kEmptyTransientRange{nullptr, 0, 0xFFFFFFFFu};
// Records of the light list: always this many, zero past the listed lights.
inline constexpr int32_t kLightListSize = 16;
// Elements the light shadow sampler arrays need: 16 lights of 4 views.
inline constexpr int32_t kLightShadowSamplerSlots = kLightListSize * static_cast<int32_t>(kGpuLightMaxShadowViews);

// The lights of the frame's light list, in list order: FrameLightRecords[i] describes
// FrameLightList[i].
extern std::vector<Light*> FrameLightList;
extern GpuLight FrameLightRecords[kLightListSize];
// The frame's material texture list, in the order the material records number it.
extern MaterialTextureList FrameMaterialTextures;
// "LightPropertiesBuffer" and "MaterialPropertiesDataBuffer" of the current frame.
extern GpuTransientRange LightListRange;
extern GpuTransientRange MaterialTableRange;

// Empties the light list (zero records) and the material texture list, and sets both
// ranges to the empty binding.
void deferredResetFrameTables();

// The light list on the CPU: the lights whose listed or shadow switch is on, in input
// order, at most 16, into `listed`; their records into out[0..16), every record zeroed
// first (so records past the listed lights stay zero).
void light_list_build_records(const std::vector<Light*>& lights, std::vector<Light*>& listed,
                              GpuLight out[kLightListSize]);
// Rebuilds FrameLightList and FrameLightRecords from the lights and copies the 16
// records into the constant ring: LightListRange is replaced.
void deferredBuildLightList(const std::vector<Light*>& lights);
// Rebuilds FrameMaterialTextures and the material records of FrameMaterials' slots
// [0, count), and copies the whole table of 4096 records into the constant ring:
// MaterialTableRange is replaced. Records past count carry no meaning.
void deferredUploadMaterials();
