/*
 * Keeps a renderer's material slots in step with the surfaces of the object it draws, and turns
 * those slots into frame materials. The two branch functions share one routine and differ only in
 * whether the surfaces' own values overwrite the slots, so the copying one discards values edited
 * in the slots. Registration is a separate step that reads the slots as they stand and writes one
 * table entry per shown surface.
 */
#include "components/scene/surface_material_slots.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/material_table.h"
#include "system/log.h"

namespace {

// The surface record keeps its material values beside the colour in its unnamed fields:
// transparency as an integer and roughness in the words before the colour, the emissive
// colour in the sixteen bytes after it.
void copy_surface_values(const Surface& surface, MaterialSlot& slot) {
  float emissive[4];
  std::memcpy(emissive, surface.importer_data, sizeof(emissive));
  for (int c = 0; c < 4; ++c) {
    slot.diffuse.value[c] = surface.color[c];
    slot.emmisive.value[c] = emissive[c];
  }
  slot.transparency.value[0] = static_cast<float>(surface.reserved_int0);
  slot.roughness.value[0] = surface.reserved_float;
}

// A missing object or mesh counts as success and leaves slots and branches as they were. False
// means only that surfaces were left over; the slots that exist are still handled.
bool sync_slots(const Object* object, MaterialSlotList& slots, CvarTreeNode* materials_branch,
                bool copy) {
  const GeometryInformation* geometry = object ? object->geometry : nullptr;
  if (!geometry) return true;
  const size_t n = geometry->surfaces.size();
  bool fits = true;
  if (n > slots.size()) {
    log_printf("Material slots: %zu surfaces, only %zu slots\n", n, slots.size());
    fits = false;
  }
  // Runs over the slots, not the surfaces, so branches left from a larger mesh are hidden: with 2
  // surfaces and 5 slots, branches 2 to 4 lose their flags and caption.
  for (size_t i = 0; i < slots.size(); ++i) {
    const Surface* surface = i < n ? geometry->surfaces[i] : nullptr;
    if (surface && copy) copy_surface_values(*surface, slots[i]);
    if (CvarTreeNode* branch =
            CvarTreeFindChild("Material " + std::to_string(i), CvarTreeTargetNode, materials_branch)) {
      branch->saved = surface != nullptr;
      branch->visible = surface != nullptr;
      branch->caption = surface ? surface->name : std::string();
    }
  }
  return fits;
}

}  // namespace

bool material_slots_from_surfaces(const Object* object, MaterialSlotList& slots,
                                  CvarTreeNode* materials_branch) {
  return sync_slots(object, slots, materials_branch, true);
}

bool material_branches_from_surfaces(const Object* object, MaterialSlotList& slots,
                                     CvarTreeNode* materials_branch) {
  return sync_slots(object, slots, materials_branch, false);
}

void register_surface_materials(uint64_t owner_uuid, const GeometryInformation* mesh, MaterialSlotList& slots,
                                size_t count, const SurfaceMaterialSwitches& switches, int32_t* frame_material_index) {
  if (!mesh) return;
  const size_t n = std::min({mesh->surfaces.size(), slots.size(), count});
  for (size_t i = 0; i < n; ++i) {
    if (mesh->surfaces[i]->hidden) continue;
    MaterialParams params;
    material_resolve_params(owner_uuid, &slots[i], params);
    // Replaces what the slot resolved to, so the surface is registered as not transparent whatever
    // its transparency value.
    params.transparent = false;
    params.voxelize = switches.voxelize;
    params.reflect = switches.reflect;
    params.shadow_cast = switches.shadow_cast;
    params.shadow_receive = switches.shadow_receive;
    frame_material_index[i] = frame_materials_register(params, matIdentity());
  }
}
