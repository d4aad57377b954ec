/*
 * Runs the init of each generator kind and of the modifiers; the geometry one, for instance,
 * stores its factory in ComponentTypeRegistry under its type index, so a repeated call writes the
 * same pointer again.
 */
#include "components/instancing/instancing_components.h"

#include "components/instancing/instance_modifiers.h"
#include "components/instancing/instancing_geometry.h"
#include "components/instancing/instancing_image.h"
#include "components/instancing/instancing_light.h"
#include "components/instancing/instancing_manual.h"
#include "components/instancing/instancing_particles.h"
#include "components/instancing/instancing_path.h"
#include "components/instancing/instancing_ribbon.h"
#include "components/instancing/instancing_trace_bounces.h"
#include "components/instancing/instancing_volume.h"
#include "components/instancing/instancing_voxelizer.h"
#include "components/instancing/replicator.h"

// A new kind needs its init added here, or this start-up installs no factory for it.
void instancing_components_init() {
  instancing_manual_init();
  instancing_geometry_init();
  instancing_image_init();
  replicator_init();
  instancing_path_init();
  instancing_particles_init();
  instancing_ribbon_init();
  instancing_light_init();
  instancing_trace_bounces_init();
  instancing_voxelizer_init();
  instancing_volume_init();
  instance_modifiers_init();
}
