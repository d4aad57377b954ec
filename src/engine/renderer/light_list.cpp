/*
 * Turns the frame's lights and registered materials into fixed-size tables for the shaders and
 * copies each into the constant ring. light_list_build_records picks the lights, then hands
 * build_record two running slot counters, so a light's texture slots depend on the lights listed
 * before it. The list, its records and the two ranges are globals that a new build or upload
 * replaces, so the list and the records must be read as a pair from the same build.
 */
#include "engine/renderer/light_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/entity.h"
#include "engine/core/gradient.h"
#include "engine/renderer/component_tags.h"

std::vector<Light*> FrameLightList;
GpuLight FrameLightRecords[kLightListSize];
MaterialTextureList FrameMaterialTextures;
GpuTransientRange LightListRange = kEmptyTransientRange;
GpuTransientRange MaterialTableRange = kEmptyTransientRange;

// FrameMaterials itself is left alone: only the tables derived from it and from the lights are
// emptied.
void deferredResetFrameTables() {
  FrameLightList.clear();
  for (GpuLight& record : FrameLightRecords) record = GpuLight{};
  // The textures may go with the device: nothing keeps pointing at them.
  FrameMaterialTextures.Clear();
  LightListRange = kEmptyTransientRange;
  MaterialTableRange = kEmptyTransientRange;
}

namespace {

// Column c of the matrix's 3 x 3 part, normalised; a zero-length column stays as it is.
void normalised_column(const Matrix& m, int c, float out[3]) {
  out[0] = m.at(0, c);
  out[1] = m.at(1, c);
  out[2] = m.at(2, c);
  const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  // Without this test a zero-scaled axis would divide by zero and put NaNs in the record.
  if (length > 0.0f)
    for (int i = 0; i < 3; ++i) out[i] /= length;
}

// The counters belong to the caller and run on across the list, so records have to be built in
// list order for the slots to follow it.
void build_record(const Light& light, GpuLight& g, int32_t& shadow_slot, int32_t& projector_slot) {
  g = GpuLight{};
  switch (light.light_type) {
    case kLightDirectional:
      g.flags = kGpuLightDirectional;
      break;
    case kLightSpot:
      // Only a spot light carries its volumetric switch into the flags; the other types drop it.
      g.flags = kGpuLightSpot | kGpuLightLocal | (light.volumetric ? kGpuLightVolumetric : 0u);
      break;
    case kLightPoint:
      g.flags = kGpuLightPoint | kGpuLightLocal;
      break;
    default:
      break;
  }
  if (light.shadowcasting) g.flags |= kGpuLightShadows;
  if (light.raytraced) g.flags |= kGpuLightRaytraced;
  if (light.projector) {
    g.flags |= kGpuLightProjector;
    // Without a projector the slot stays 0, which is also the first projector's slot, so a reader
    // has to test kGpuLightProjector first.
    g.projector_slot = projector_slot++;
  }
  g.falloff_gradient_row = light.falloff_gradient ? light.falloff_gradient->texture_row : -1;
  if (light.area) g.flags |= kGpuLightArea;
  g.lighting_exclusion_mask = tags_mask_from_text(light.lighting_exclusion_tags);

  // The limit keeps the view loops inside the four-element arrays: a count of 6 is read as 4.
  const uint32_t views = std::min(light.shadow_view_count, kGpuLightMaxShadowViews);
  g.view = light.view;
  g.view_projections[0] = light.shadow_projections[0];
  // The middle argument receives the product, here projection x view.
  matMul4x4(light.view, g.view_projection_products[0], light.shadow_projections[0]);
  // A light of several views carries all four, whatever its count.
  if (views > 1) {
    for (int v = 1; v < 4; ++v) {
      g.view_projections[v] = light.shadow_projections[v];
      matMul4x4(light.view, g.view_projection_products[v], light.shadow_projections[v]);
    }
  }

  std::memcpy(g.colour, light.colour, sizeof(g.colour));
  // The axes stand in columns 0 to 2 of the world matrix and the position in column 3. Normalising
  // takes the light's scale out of the axes.
  normalised_column(light.world, 2, g.direction);
  g.position[0] = light.world.at(0, 3);
  g.position[1] = light.world.at(1, 3);
  g.position[2] = light.world.at(2, 3);
  normalised_column(light.world, 1, g.up);
  normalised_column(light.world, 0, g.right);
  g.dimensions[0] = light.dimensions[0];
  g.dimensions[1] = light.dimensions[1];
  g.intensity = light.intensity;
  g.range = light.far_plane;
  const double angle = light.light_type == kLightPoint ? 90.0 : static_cast<double>(light.fov);
  // The cosine is of half the angle: a fov of 60 degrees gives cos 30, about 0.866, and a point
  // light, fixed at 90, gives cos 45, about 0.707.
  g.cone_cosine = static_cast<float>(std::cos(angle / 180.0 * M_PI * 0.5));
  g.roughness_modifier = light.roughness_modifier;
  g.area = light.area ? 1u : 0u;
  g.projected_image_intensity = light.projected_image_intensity;
  g.falloff_power = light.falloff_power;

  if (light.shadowcasting) {
    // A one-view light with a second map, followed by a four-view light, takes slots 0 and 1 and
    // then 2 to 5. BindLightSamplers places the maps by these numbers.
    for (uint32_t v = 0; v < views; ++v) g.shadow_view_slots[v] = shadow_slot++;
    if (views == 1 && light.second_maps[0]) g.reduced_shadow_map_slot = shadow_slot++;
  }
  if (light.light_type == kLightDirectional) std::memcpy(g.cascade_splits, light.cascade_far, sizeof(g.cascade_splits));
}

}  // namespace

void light_list_build_records(const std::vector<Light*>& lights, std::vector<Light*>& listed,
                              GpuLight out[kLightListSize]) {
  listed.clear();
  // Null entries and lights with both switches off use up no place; when more than sixteen
  // qualify, the later ones in input order are dropped.
  for (Light* light : lights) {
    if (listed.size() >= static_cast<size_t>(kLightListSize)) break;
    if (light && (light->direct || light->shadowcasting)) listed.push_back(light);
  }
  for (int32_t i = 0; i < kLightListSize; ++i) out[i] = GpuLight{};
  int32_t shadow_slot = 0;
  int32_t projector_slot = 0;
  for (size_t i = 0; i < listed.size(); ++i) build_record(*listed[i], out[i], shadow_slot, projector_slot);
}

void deferredBuildLightList(const std::vector<Light*>& lights) {
  light_list_build_records(lights, FrameLightList, FrameLightRecords);
  // All sixteen records go up however few lights are listed: 16 x 728 = 11648 bytes.
  LightListRange = gpuringAllocConstant(FrameLightRecords, sizeof(FrameLightRecords));
}

void deferredUploadMaterials() {
  // Assembled in one block of the table's full size: the shaders index it by slot.
  static GpuMaterial records[kFrameMaterialCapacity];
  // The clamp keeps the build inside both the slot array and the block. The block is static, so
  // records past the count keep what an earlier upload wrote there.
  const int32_t count = std::clamp(FrameMaterials.count, 0, kFrameMaterialCapacity);
  material_table_build_records(FrameMaterials.slots, count, FrameMaterialTextures, records);
  MaterialTableRange = gpuringAllocConstant(records, sizeof(records));
}
