/*
 * Makes the geometry operators available by calling the register function of each operator in
 * turn. Those of the animation baker and of copy/deform store a Create function in their own row
 * of ComponentTypeRegistry, so the order between them does not matter. A new operator needs its
 * header and its call added here.
 */
#include "components/geometry/geometry_components.h"

#include "components/geometry/geometry_animation_baker.h"
#include "components/geometry/geometry_copy_deform.h"
#include "components/geometry/geometry_create_attribute.h"
#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/geometry/geometry_instantiate.h"
#include "components/geometry/geometry_mirror.h"
#include "components/geometry/geometry_rebuild_normals.h"
#include "components/geometry/geometry_subdivide.h"
#include "components/geometry/geometry_separate.h"
#include "components/geometry/geometry_trace_bounces.h"

void geometry_components_init() {
  geometry_mirror_register_type();
  geometry_create_attribute_register_type();
  geometry_instantiate_register_type();
  geometry_copy_deform_register_type();
  geometry_subdivide_register_type();
  geometry_separate_register_type();
  geometry_rebuild_normals_register_type();
  geometry_animation_baker_register_type();
  geometry_trace_bounces_register_type();
  geometry_extrude_ribbon_register_type();
}
