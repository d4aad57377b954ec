/*
 * Connects the image component classes to the global type table, so that a component can be made
 * from its type index alone. Each class brings its own row number in kTypeIndex and a static
 * Create function, and the single function here stores the one under the other. Nothing is
 * constructed at this point, and no state is kept outside the table. A new image component needs
 * its header above and a line below, or its row gets no factory from here.
 */
#include "components/image/image_components.h"

#include "components/image/output_buffer.h"
#include "components/image/post_aberration.h"
#include "components/image/post_color_mixer.h"
#include "components/image/post_custom.h"
#include "components/image/post_custom_external.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/post_displace.h"
#include "components/image/post_glow.h"
#include "components/image/post_simple_image_2d.h"
#include "components/image/post_tonemap.h"
#include "components/image/screenshot.h"
#include "components/image/texgen_4point_ramp.h"
#include "components/image/texgen_custom.h"
#include "components/image/texgen_from_depth.h"
#include "components/image/texgen_from_normal.h"
#include "components/image/texgen_loopback.h"
#include "components/image/texgen_mask_from_depth.h"
#include "components/image/texgen_mask_from_tags.h"
#include "components/image/texproc_custom.h"
#include "components/image/texproc_merge.h"
#include "engine/core/component_registry.h"

void image_components_init() {
  // The row comes from the class and not from the position of the line, so these lines may stand
  // in any order. Two classes with the same kTypeIndex would be a silent conflict: the later
  // assignment would replace the earlier one.
  ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory = outputbufferfx::Create;
  ComponentTypeRegistry[postscreenshotfx::kTypeIndex].factory = postscreenshotfx::Create;
  ComponentTypeRegistry[postcustomfx::kTypeIndex].factory = postcustomfx::Create;
  ComponentTypeRegistry[postcustomexternalfx::kTypeIndex].factory = postcustomexternalfx::Create;
  ComponentTypeRegistry[posttonemapfx::kTypeIndex].factory = posttonemapfx::Create;
  ComponentTypeRegistry[postglowfx::kTypeIndex].factory = postglowfx::Create;
  ComponentTypeRegistry[postsimpleimage2dfx::kTypeIndex].factory = postsimpleimage2dfx::Create;
  ComponentTypeRegistry[postcolormixerfx::kTypeIndex].factory = postcolormixerfx::Create;
  ComponentTypeRegistry[postaberrationfx::kTypeIndex].factory = postaberrationfx::Create;
  ComponentTypeRegistry[postdepthoffieldfx::kTypeIndex].factory = postdepthoffieldfx::Create;
  ComponentTypeRegistry[postdisplacefx::kTypeIndex].factory = postdisplacefx::Create;
  // Row 76, "TextureGeneratorKinect", keeps no factory: that type cannot be created.
  ComponentTypeRegistry[texgenmaskfromdepthfx::kTypeIndex].factory = texgenmaskfromdepthfx::Create;
  ComponentTypeRegistry[texgenmaskfromtagsfx::kTypeIndex].factory = texgenmaskfromtagsfx::Create;
  ComponentTypeRegistry[texgenfromdepthfx::kTypeIndex].factory = texgenfromdepthfx::Create;
  ComponentTypeRegistry[texgenfromnormalfx::kTypeIndex].factory = texgenfromnormalfx::Create;
  ComponentTypeRegistry[texgen4pointrampfx::kTypeIndex].factory = texgen4pointrampfx::Create;
  ComponentTypeRegistry[texgencustomfx::kTypeIndex].factory = texgencustomfx::Create;
  ComponentTypeRegistry[texgenloopbackfx::kTypeIndex].factory = texgenloopbackfx::Create;
  // Create is stored as a function pointer and not called, so this start-up step does not depend
  // on a project or a graphics device.
  ComponentTypeRegistry[texprocesscustomfx::kTypeIndex].factory = texprocesscustomfx::Create;
  ComponentTypeRegistry[texprocessmergefx::kTypeIndex].factory = texprocessmergefx::Create;
}
