#pragma once
// Material slots that follow the surfaces of a drawn object, for renderers whose slot
// list is made whole at creation (the primitive renderer, the ray-marcher).
// - Slot i belongs to surface i; its branch "Material {i}" under the renderer's
//   "materials" branch is saved and shown only while surface i exists, and is labelled
//   with the surface's name.
// - The variable tree holds the addresses of the slots' variables, so the slot list is
//   never grown here: an object with more surfaces than slots is refused with an error
//   and only its first slots are taken.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/framework/material_slot.h"
#include "engine/core/cvar/cvar_tree.h"

struct GeometryInformation;
struct Object;

// The four switches a renderer's variables give every surface's frame material.
struct SurfaceMaterialSwitches {
  bool voxelize = false;
  bool reflect = false;
  bool shadow_cast = false;
  bool shadow_receive = false;
};

// Copies every existing surface's default material values (diffuse, emissive,
// transparency, roughness) into its slot, then sets the branches' flags and labels.
// Nothing happens when the object or its mesh is missing. False when the object has
// more surfaces than there are slots.
bool material_slots_from_surfaces(const Object* object, MaterialSlotList& slots,
                                  CvarTreeNode* materials_branch);
// As material_slots_from_surfaces, without copying values: flags and labels only.
bool material_branches_from_surfaces(const Object* object, MaterialSlotList& slots,
                                     CvarTreeNode* materials_branch);

// Resolves the slot of every shown surface of the mesh (at most `count` of them) into
// this frame's material table and writes its entry to frame_material_index[i]: -1 when
// the table is full, so the passes skip the surface rather than draw it with another
// surface's material. Hidden surfaces keep what they held.
void register_surface_materials(uint64_t owner_uuid, const GeometryInformation* mesh, MaterialSlotList& slots,
                                size_t count, const SurfaceMaterialSwitches& switches, int32_t* frame_material_index);
