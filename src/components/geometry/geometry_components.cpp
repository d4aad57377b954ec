#include "components/geometry/geometry_components.h"

#include "components/geometry/geometry_copy_deform.h"
#include "components/geometry/geometry_create_attribute.h"
#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/geometry/geometry_instantiate.h"
#include "components/geometry/geometry_mirror.h"
#include "components/geometry/geometry_subdivide.h"
#include "components/geometry/geometry_separate.h"

void geometry_components_init() {
  geometry_mirror_register_type();
  geometry_create_attribute_register_type();
  geometry_instantiate_register_type();
  geometry_copy_deform_register_type();
  geometry_subdivide_register_type();
  geometry_separate_register_type();
  geometry_extrude_ribbon_register_type();
}
