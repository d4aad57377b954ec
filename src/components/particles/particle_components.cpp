/*
 * Ties each particle class's static Create function to the registry row named by the class's own
 * kTypeIndex, so a component can be made from its type index without the caller knowing the class.
 */
#include "components/particles/particle_components.h"

#include "components/particles/geometry_bound_emitters.h"
#include "components/particles/geometry_bound_modifiers.h"
#include "components/particles/particle_accelerator.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifiers.h"
#include "components/particles/particle_renderers.h"
#include "components/particles/particle_source_emitters.h"
#include "components/particles/primitive_emitters.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/core/component_registry.h"

// Only the factory field of a row is written here, and nothing is constructed, so no device or
// project is needed for these assignments. A new particle class needs its line here, or its row
// gets no factory from this function.
void particle_components_init() {
  // The index comes from the class, so row and class cannot drift apart: the container lands in
  // row 12, the accelerator below in row 13.
  ComponentTypeRegistry[particlecontainerfx::kTypeIndex].factory = particlecontainerfx::Create;
  ComponentTypeRegistry[particleemitterprimitivefx::kTypeIndex].factory = particleemitterprimitivefx::Create;
  ComponentTypeRegistry[particleemitterscreenfx::kTypeIndex].factory = particleemitterscreenfx::Create;
  ComponentTypeRegistry[particleemitterparticlesfx::kTypeIndex].factory = particleemitterparticlesfx::Create;
  ComponentTypeRegistry[particleemitterribbonfx::kTypeIndex].factory = particleemitterribbonfx::Create;
  ComponentTypeRegistry[particleacceleratorfx::kTypeIndex].factory = particleacceleratorfx::Create;
  // No modifier class is named in this function: their factories come from this call and the
  // geometry-bound one below.
  particle_modifiers_init();
  ComponentTypeRegistry[particleemittergeometryfx::kTypeIndex].factory = particleemittergeometryfx::Create;
  ComponentTypeRegistry[particleemitterinstancesfx::kTypeIndex].factory = particleemitterinstancesfx::Create;
  geometry_bound_modifiers_init();
  ComponentTypeRegistry[particlerendererinstancedfx::kTypeIndex].factory = particlerendererinstancedfx::Create;
  ComponentTypeRegistry[particlerendererblendedfx::kTypeIndex].factory = particlerendererblendedfx::Create;
  ComponentTypeRegistry[particlerendererribbonfx::kTypeIndex].factory = particlerendererribbonfx::Create;
}
