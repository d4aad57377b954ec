/*
 * Draws a cube whose pixels are shaded by a fragment shader file of the project, which can trace a
 * procedural shape inside the box. Two programs, one for the Deferred pass and one for the
 * Shadowmap pass, are built from that single file by ApplyVariables and whenever the path, the
 * defines or the depth switch change. For a component with a parent, Process stores the frame
 * material index and queues a render item. The item's callback leads to Render, which draws with
 * that index and the current variables, so Process has to run before Render in a frame.
 */
#include "components/scene/raymarch_procedural.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "components/framework/fx_transform.h"
#include "components/framework/renderer_draw_blocks.h"
#include "components/framework/shader_note_renames.h"
#include "components/scene/renderer_draws.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/surface_material_slots.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/procedural_mesh.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {


// A derived material of the root "flat", or a plain one of that name when the root is
// missing (a slot never lacks a material).
std::unique_ptr<Material> clone_flat() {
  std::unique_ptr<Material> material;
  if (Material* root = RootMaterialRegistry::Find("flat")) material = Material::CloneFromRoot(root);
  if (!material) material = std::make_unique<Material>("flat");
  return material;
}

// The pieces of the text between the separator, empty ones dropped.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The pieces are views into the caller's text, so that text must outlive them. Moving begin one
  // past each end also stops the loop after the last piece: for "A  B" split at spaces, begin goes
  // 0, 2, 3, 5 and the result is "A" and "B".
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

// The scene the program reads: the run's ray-traced scene when the active scene player
// has a ray tracer to fill it, else the stand-in of empty volumes and zeroed buffers.
const RaytraceScene* raymarch_raytrace_scene() {
  if (CurrentScenePlayer && CurrentScenePlayer->raytracer && SharedRaytraceScene) return SharedRaytraceScene;
  return raytrace_scene_stand_in();
}

// The texture of the named texture resource, or null.
GFXAPI::Texture* resource_texture(const std::string& resource_name) {
  if (resource_name.empty()) return nullptr;
  // The cast is not checked at run time; it relies on the lookup being limited to PinTypeTexture.
  // An unknown name and a resource that holds no texture both come out as null, for which Render
  // binds the white fallback.
  auto* resource = static_cast<TextureResource*>(get_by_name_type(resource_name, PinTypeTexture));
  return resource ? resource->texture : nullptr;
}

}  // namespace

EngineComponent* raymarchproceduralfx::Create(const std::string& name) { return new raymarchproceduralfx(name); }

// Puts the factory into the type table at this component's index; creation through the table
// depends on this having run.
void raymarch_procedural_register_type() {
  ComponentTypeRegistry[raymarchproceduralfx::kTypeIndex].factory = raymarchproceduralfx::Create;
}

raymarchproceduralfx::raymarchproceduralfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    // While this scope is open, node_ is the current branch, so the variables and the "materials"
    // branch are registered beneath it.
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
    slots.clear();
    // Reserved at full size because the variable tree keeps pointers to the slots' variables: a
    // list that grew by reallocation would move the slots and leave those pointers dangling.
    slots.reserve(kSlotCount);
    slot_materials.reserve(kSlotCount);
    materials_branch = CvarTreePushBranch("materials", CvarTreeTargetCurrent, nullptr);
  }
  node_.owner = this;
  if (materials_branch) materials_branch->owner = this;

  inst = new InputPin("inst", {PinTypeInstances}, false);
  declared_inputs.push_back(inst);
  RebuildPinLists();

  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  // One cube serves the component for its whole life. Its bounds are taken at once because the
  // editor's frame item in the Geometry pass reads them.
  cube = entCreateObject(geomCreateCubeSplitFaces(attributes, 1.0f, 1));
  if (cube && cube->geometry) geomGetBounds(cube->geometry, cube->bounds);

  // Has to come before the two calls below: they work on the slot list, which is empty until the
  // slots are made here.
  SetupMaterialSlots();
  material_slots_from_surfaces(cube, slots, materials_branch);
  material_branches_from_surfaces(cube, slots, materials_branch);
}

raymarchproceduralfx::~raymarchproceduralfx() {
  // The object does not free its geometry, so the geometry goes first, while the object can still
  // be read to reach it.
  if (cube) {
    geomDestroy(cube->geometry);
    delete cube;
  }
}

void raymarchproceduralfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterVec3(&scale, "Scale", one);
  CvarTreeRegisterVec3(&rotation, "Rotation", zero);
  CvarTreeRegisterVec3(&position, "Position", zero);
  CvarTreeRegisterVec3(&function_origin, "Function Origin", zero);
  CvarTreeRegisterVec3(&function_scale, "Function Scale", one);
  // The names count from one: params[0] is "Param1" and params[7] is "Param8". Each starts at 0
  // and ranges from -100 to 100.
  for (int i = 0; i < 8; ++i) CvarTreeRegisterFloat(&params[i], "Param" + std::to_string(i + 1), 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterResource(&texture1, "Texture1", "", PinTypeTexture);
  CvarTreeRegisterResource(&texture2, "Texture2", "", PinTypeTexture);
  CvarTreeRegisterResource(&gradient1, "Gradient1", "", PinTypeGradient);
  CvarTreeRegisterBool(&output_depth, "Output Depth", 1.0f);
  CvarTreeRegisterBool(&use_instance_origin, "Use Instance Origin", 0.0f);
  CvarTreeRegisterBool(&clamp_to_volume, "Clamp To Volume", 1.0f);
  CvarTreeRegisterBool(&shadow_cast, "Shadow Cast", 1.0f);
  CvarTreeRegisterBool(&shadow_receive, "Shadow Receive", 1.0f);
  CvarTreeRegisterBool(&hidden, "Hidden", 0.0f);
  CvarTreeRegisterBool(&show_bounding_box, "Show Bounding Box", 0.0f);
  CvarTreeRegisterBool(&transparent, "Transparent", 0.0f);
  CvarTreeRegisterBool(&trace_inside, "Trace Inside", 0.0f);
  CvarTreeRegisterText(&path, "path", kDefaultPath);
  CvarTreeRegisterText(&defines_deferred, "Defines Deferred", "");
  CvarTreeRegisterText(&defines_shadowmap, "Defines Shadowmap", "");
  // The path is a single file name, while the two define texts take several lines because
  // ParseDefines reads one define from each line.
  path.multiline = false;
  defines_deferred.multiline = true;
  defines_shadowmap.multiline = true;
  for (Cvar* keyframed : {&function_origin, &function_scale, &shadow_cast, &hidden}) keyframed->keyframeable = true;
  for (Cvar& param : params) param.keyframeable = true;
}

// A caller may pass null for a variable it does not need; that output is then skipped.
bool raymarchproceduralfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

// Makes the slots on the first call only. A later call keeps them, with their addresses and
// values, and gives every slot a fresh clone of "flat" and its branch again.
void raymarchproceduralfx::SetupMaterialSlots() {
  if (slots.empty()) {
    for (size_t i = 0; i < kSlotCount; ++i) {
      slots.emplace_back();
      // Defaults before registration: a branch read from the project file already
      // holds this slot's stored values, and registration hands them over.
      material_slot_set_defaults(&slots.back(), kMaterialSlotShowTerminateRaytracing);
    }
  }
  slot_materials.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    // slot_materials owns the material and the slot holds a bare pointer to it, so the two are
    // always replaced together.
    slot_materials[i] = clone_flat();
    slots[i].material = slot_materials[i].get();
    ScopedCvarBranch branch("Material " + std::to_string(i), CvarTreeTargetNode, materials_branch);
    material_slot_register_variables(&slots[i]);
    if (branch.branch()) branch.branch()->owner = this;
  }
  CvarTreePrune(materials_branch);
}

// Reads one define per line as a name and an optional value, separated by spaces. "STEPS 64" gives
// STEPS the value 64, "FAST" alone gives FAST the value 1, and in "A B C" the third word is
// dropped. Blank lines add nothing. A name already in the map is overwritten, so a later line wins
// over an earlier one and over the defines the caller set before.
void raymarchproceduralfx::ParseDefines(ShaderDefines& defines, const std::string& text) {
  for (std::string_view line : split(text, '\n')) {
    const std::vector<std::string_view> tokens = split(line, ' ');
    if (tokens.empty()) continue;
    defines[std::string(tokens[0])] = tokens.size() >= 2 ? std::string(tokens[1]) : std::string("1");
  }
}

// Builds both programs anew from the current variables, then brings the parameter labels in line
// with the deferred one. The order of the defines matters: the fixed ones go in first, so the text
// variables can override them, and the depth define goes in last, so the switch wins over a value
// given in the text.
void raymarchproceduralfx::BuildPrograms() {
  ShaderDefines deferred_defines;
  ShaderDefines shadow_defines;
  deferred_defines["DEFERRED_PASS"] = "";
  deferred_defines["MATERIAL_PROPERTIES_BINDING"] = "";
  shadow_defines["SHADOWMAP_PASS"] = "";
  shadow_defines["MATERIAL_PROPERTIES_BINDING"] = "";
  ParseDefines(deferred_defines, defines_deferred.text);
  ParseDefines(shadow_defines, defines_shadowmap.text);
  if (output_depth.IsOn()) {
    deferred_defines["RAYMARCH_OUTPUT_DEPTH"] = "";
    shadow_defines["RAYMARCH_OUTPUT_DEPTH"] = "";
  }
  // The frames already recorded hold the pipelines, not the programs: the old ones can go.
  // The path comes from the project: a project handed on must not read files elsewhere
  // on the machine, as its includes may not.
  const bool inside = dataIsInsideAssetFolder(path.text);
  if (!inside) {
    // Both programs are dropped, so nothing of an earlier path stays on screen: Render stops at a
    // null program. The label clearing below then runs as well, since there is no deferred program
    // to read notes from.
    LOG_ERROR("%s: the shader file <%s> is outside the asset folder: refused", name.c_str(), path.text.c_str());
    deferred_program.reset();
    shadow_program.reset();
  } else {
    deferred_program = shaderBuildProgramVF(kVertexTemplate, path.text, deferred_defines);
    shadow_program = shaderBuildProgramVF(kVertexTemplate, path.text, shadow_defines);
  }

  // Without a usable fragment shader there are no notes to take names from, so the labels of all
  // eight parameters are cleared rather than left over from the previous shader.
  if (!deferred_program || deferred_program->failed || !deferred_program->fragment) {
    Cvar* labelled[8];
    for (int i = 0; i < 8; ++i) labelled[i] = &params[i];
    shader_notes_clear_labels(labelled, 8);
    return;
  }
  // The names come from the deferred program alone; the shadow program is built from the same file
  // and is not consulted.
  shader_notes_apply_renames(deferred_program->fragment->notes, &node_);
}

void raymarchproceduralfx::VariableChanged(Cvar* v) {
  // Only these four variables are compiled into the programs. The others registered by this
  // component are read again in Process or Render, so a change to them shows without a rebuild.
  if (v == &path || v == &output_depth || v == &defines_deferred || v == &defines_shadowmap) BuildPrograms();
}

void raymarchproceduralfx::ApplyVariables() {
  // The whole set of variables may have been replaced, so everything derived from it is renewed
  // here: the slot branches, each slot material's shader and, without testing for a change, both
  // programs.
  if (cube && cube->geometry) geomGetBounds(cube->geometry, cube->bounds);
  material_branches_from_surfaces(cube, slots, materials_branch);
  for (MaterialSlot& slot : slots)
    if (slot.material) slot.material->SetShader(slot.shader.text);
  BuildPrograms();
}

void raymarchproceduralfx::Process(FrameRenderLists* lists, Timestep) {
  // Without a parent no render item is queued, so the component is drawn only as a child in the
  // hierarchy.
  if (!FindParent()) return;
  GeometryInformation* mesh = cube ? cube->geometry : nullptr;
  // Stays -1 when no entry is made. The item is still queued then: the Geometry pass can push the
  // editor's box, while the drawing passes stop at the negative index.
  int32_t index = -1;
  // Slot 0 only: the cube's one surface.
  register_surface_materials(uuid, mesh, slots, 1, {false, false, shadow_cast.IsOn(), shadow_receive.IsOn()}, &index);
  frame_material_index = index;
  push_component_item(
      lists, this, fx_local_transform(position, rotation, scale),
      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
        RenderItemCallback(camera, matrix, pass, step);
      },
      transparent.IsOn() ? RenderItemKind::Blended : RenderItemKind::Ordinary);
}

const InstancingBuffers* raymarchproceduralfx::LinkedInstances() const {
  // The linked output's value is the generator's instances resource, whose payload is the
  // instance set; the renderers read it the same way.
  return renderer_linked_instances(inst);
}

void raymarchproceduralfx::RenderItemCallback(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  Render(camera, matrix, pass, timestep);
}

// The Geometry pass only reports the editor's box, even for a hidden component. The Deferred and
// Shadowmap passes build the indirect draw records first, then draw each visible surface with the
// program of the pass. Other passes do nothing.
void raymarchproceduralfx::Render(Camera* camera, const Matrix& item, int32_t pass, Timestep) {
  const InstancingBuffers* instances = LinkedInstances();
  const std::string label = fmt::format("RaymarchFX:{0}:{1}", name, Renderer::GetPassName(pass));
  CurrentContextLabel scoped_label(label.c_str());
  if (pass == Renderer::Geometry) {
    // The editor's box; the ray-marcher takes no part in the ray-trace partitioning.
    if (cube)
      frameitemPushComponent(this, camera, fx_local_transform(position, rotation, scale), item, cube->bounds, 0);
    return;
  }
  if (pass != Renderer::Deferred && pass != Renderer::Shadowmap) return;
  // With "Output Depth" off the render state writes no depth, so a shadow draw would leave nothing
  // in the map. "Hidden" is tested for the Deferred pass alone: a hidden component still casts its
  // shadow.
  if (pass == Renderer::Shadowmap && (!output_depth.IsOn() || !shadow_cast.IsOn())) return;
  if (pass == Renderer::Deferred && hidden.IsOn()) return;
  GeometryInformation* mesh = cube ? cube->geometry : nullptr;
  // A refused frame-table entry would draw with another surface's material.
  if (!camera || !mesh || !mesh->header || frame_material_index < 0) return;
  ShaderProgram* program = pass == Renderer::Shadowmap ? shadow_program.get() : deferred_program.get();
  // A new component shows nothing until its programs are first built.
  if (!program) return;

  // Opened only after the last early return, so the End at the bottom always closes it.
  GpuQueryScope timing;
  timing.BeginStandalone(label, false);
  if (mesh->HasDirtyBuffers()) geomUpload(mesh, 0, mesh->vertex_count);
  TransformParams transforms{};
  transform_params_fill(transforms, *camera, item, TessellationValues{}, TransformColumn::Draw);
  // This program also reads the item's inverse and the camera's placement in every pass;
  // it has no tessellation.
  matInverseAffine(item, transforms.item_inverse);
  transforms.camera_transform = camera->world;
  transforms.max_tessellation_factor = transforms.max_distance = transforms.min_area = transforms.area_factor = 0.0f;
  const BaseMaterialProperties base = base_material_properties(frame_material_index, renderer_tag_mask(tags));

  const uint32_t surface_count = static_cast<uint32_t>(mesh->surfaces.size());
  // An indexed indirect draw record is five 32-bit words, 20 bytes. Surface i has its record at
  // byte 20 * i, so surface 2 starts at 40; the draw call below uses the same offset.
  const GpuTransientRange records = gpuringAllocIndirect(20 * surface_count);
  const BufferBinding instance_params =
      instances ? instances->params_binding : BufferBinding(instancing_single_instance_params());
  {
    // The records are made in a context of their own, which closes before the draws that read
    // them. Each surface gets a record, even one the draw loop skips, so that record i always
    // belongs to surface i. The triangle count is read from the mesh header, one word per surface.
    GFXAPI::ScopedPlainContext ctx;
    for (uint32_t i = 0; i < surface_count; ++i)
      indirectBuildersRecord(ctx, {.builder = IndirectBuilder::DrawElementsFromBuffer,
                                   .output = records,
                                   .instance_params = instance_params,
                                   .record_index = static_cast<int32_t>(i),
                                   .source = mesh->header,
                                   .source_word = static_cast<int32_t>(kHeaderTriangleCountWord + i)});
  }

  GFXAPI::Framebuffer* target = fbGetCurrent();
  RenderTargets* layer = CurrentRenderTargets;
  GFXAPI::Texture* scene_depth = layer ? layer->Current(RT_DEPTH0) : nullptr;
  const RaytraceScene* scene = raymarch_raytrace_scene();
  GFXAPI::Texture* image1 = resource_texture(texture1.text);
  GFXAPI::Texture* image2 = resource_texture(texture2.text);
  // Stays -1 when the named gradient does not exist or holds no data, and the shader receives that
  // value as its gradient row.
  int32_t gradient_row = -1;
  if (auto* gradient = static_cast<GradientResource*>(get_by_name_type(gradient1.text, PinTypeGradient));
      gradient && gradient->gradient)
    gradient_row = gradient->gradient->texture_row;
  const RaymarchParams block = raymarch_fill_params(*this, *camera, image1, image2, gradient_row,
                                                    target ? target->GetWidth() : 0, target ? target->GetHeight() : 0);
  // Starts from the current render state and replaces only depth and culling, so blending and the
  // rest stay as the pass set them.
  const GFXAPI::RenderState state =
      raymarch_render_state(GFXAPI::CurrentRenderState(), output_depth.IsOn(), trace_inside.IsOn());

  for (uint32_t i = 0; i < surface_count; ++i) {
    const Surface* surface = mesh->surfaces[i];
    if (surface->hidden || surface->triangle_count == 0) continue;
    // The copy is a transfer: recorded in a plain context of its own, before the draw's
    // graphics pass opens on the framebuffer whose depth it reads.
    // (A failed program is left to BeginRenderGfx, which reports it; it needs no copy.)
    GFXAPI::Texture* depth_copy = scene_depth && !program->failed
                                      ? txtGetCached(scene_depth->width, scene_depth->height, scene_depth->type)
                                      : nullptr;
    if (depth_copy) {
      GFXAPI::CommandContext copy;
      copy.BeginRender();
      txtCopy(copy, scene_depth->id, depth_copy->id);
      copy.EndRender();
    }
    GFXAPI::CommandContext ctx;
    // When the pass cannot begin, nothing is bound and EndRender is not called, but the depth copy
    // is still returned after this block.
    if (ctx.BeginRenderGfx(program, target, state)) {
      BufferBindingMap chain;
      BufferBindingMap& buffers = buffer_bindings_create(chain);
      buffer_bindings_add_geometry_prefixed(mesh, buffers, "");
      if (instances)
        instancing_bind_buffers(instances, buffers, "");
      else
        instancing_bind_default_buffers(buffers, "");
      buffer_bindings_add_raytrace_scene_lit(buffers, scene);
      // These three blocks are locals declared outside the loop, so the memory they point to stays
      // valid through every surface's draw.
      buffers["TransformParamsBuffer"] = BufferBinding::CpuData(&transforms, sizeof(transforms));
      buffers["RaymarchParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
      buffers["BaseMaterialPropertiesBuffer"] = BufferBinding::CpuData(&base, sizeof(base));

      TextureBindingMap textures;
      pass_textures::sampled(textures, "sDepth", depth_copy, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
      pass_textures::sampled(textures, "sImage1", image1 ? image1 : txtGetFallbackWhite(),
                             GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      pass_textures::sampled(textures, "sImage2", image2 ? image2 : txtGetFallbackWhite(),
                             GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
      // The same two volumes are bound twice under different names, once with a nearest sampler on
      // the first mip and once with a linear sampler, so the shader can choose between exact
      // voxels and smoothed ones.
      if (scene) {
        const GFXAPI::Texture* colours = scene->voxel_colours;
        const GFXAPI::Texture* occupancy = scene->voxel_occupancy;
        pass_textures::put(textures, "s_voxel_colors", colours,
                           TextureBinding::SampledAllMips(colours, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0));
        pass_textures::put(textures, "s_voxel_colors_filtered", colours,
                           TextureBinding::SampledAllMips(colours, GFXAPI::SAMPLER_LINEAR_CLAMP));
        pass_textures::put(textures, "s_voxel_occupancy", occupancy,
                           TextureBinding::SampledAllMips(occupancy, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0));
        pass_textures::put(textures, "s_voxel_occupancy_filtered", occupancy,
                           TextureBinding::SampledAllMips(occupancy, GFXAPI::SAMPLER_LINEAR_CLAMP));
      }
      ctx.BindBuffers(buffers);
      ctx.BindTextures(textures);
      BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
      BindMaterialTextures(ctx, FrameMaterialTextures);
      ctx.DrawIndexedIndirect(DrawTopology::Triangles, surface->index_buffer, records, 20 * i);
      ctx.EndRender();
    }
    // Returned whether or not the draw began, so each copy taken from the cache goes back exactly
    // once.
    if (depth_copy) txtReturnCached(depth_copy);
  }
  timing.End();
}

// Culling front faces leaves the far walls of the box, which still cover the pixels when the
// camera stands inside it. With trace_inside the back faces are culled instead and the near walls
// are drawn. One switch drives both depth testing and depth writing.
GFXAPI::RenderState raymarch_render_state(GFXAPI::RenderState state, bool output_depth, bool trace_inside) {
  state.depth_test = output_depth;
  state.depth_write = output_depth;
  state.cull_mode = trace_inside ? GFXAPI::CullMode::Back : GFXAPI::CullMode::Front;
  return state;
}

RaymarchParams raymarch_fill_params(const raymarchproceduralfx& c, const Camera& camera,
                                    const GFXAPI::Texture* texture1, const GFXAPI::Texture* texture2,
                                    int32_t gradient_row, uint32_t width, uint32_t height) {
  RaymarchParams p;
  for (int i = 0; i < 3; ++i) {
    p.function_scale[i] = c.function_scale.value[i];
    p.function_origin[i] = c.function_origin.value[i];
  }
  p.show_bounding_box = c.show_bounding_box.IsOn() ? 1 : 0;
  p.clamp_to_volume = c.clamp_to_volume.IsOn() ? 1 : 0;
  p.use_instance_origin = c.use_instance_origin.IsOn() ? 1 : 0;
  // A missing texture counts as not flipped, which suits the plain white fallback bound in its
  // place.
  p.texture1_flip_y = texture1 && texture1->flip_y ? 1 : 0;
  p.texture2_flip_y = texture2 && texture2->flip_y ? 1 : 0;
  p.gradient_row = gradient_row;
  const float near_plane = camera.near_plane, far_plane = camera.far_plane;
  // The last three are the terms of n * f / (f - d * (f - n)), which turns a depth d of 0 into the
  // near distance and 1 into the far one. Near 0.5 and far 100 give 100, 50 and 99.5.
  p.depth_params[0] = 0.0f;
  p.depth_params[1] = far_plane;
  p.depth_params[2] = near_plane * far_plane;
  p.depth_params[3] = far_plane - near_plane;
  p.trace_inside = c.trace_inside.IsOn() ? 1 : 0;
  // The field of view is in degrees and spans the view's height. At 90 degrees the half angle is
  // 45 and t is 1, so at distance 1 the view is 2 high and 2 * aspect wide; the last two entries
  // hold the halves. The aspect is the class's fixed constant, not width divided by height.
  const double half_fov = camera.fov / 180.0 * 3.14159265358979323846 * 0.5;
  const float t = static_cast<float>(std::tan(half_fov));
  const float aspect = raymarchproceduralfx::kInternalAspect;
  p.view_extent[0] = 2.0f * t * aspect;
  p.view_extent[1] = 2.0f * t;
  p.view_extent[2] = t * aspect;
  p.view_extent[3] = t;
  p.projection_offset[0] = camera.projection.m[0 * 4 + 2];
  p.projection_offset[1] = camera.projection.m[1 * 4 + 2];
  // Both are 0 when Render has no current framebuffer to take a size from.
  p.render_size[0] = static_cast<float>(width);
  p.render_size[1] = static_cast<float>(height);
  for (int i = 0; i < 8; ++i) p.params[i] = c.params[i].value[0];
  return p;
}
