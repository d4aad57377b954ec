/*
 * Turns five images and a set of variables into one block and one compute run per frame, and
 * repeats the per-cell arithmetic on the CPU. Process queues Generate, which pushes the editor's
 * frame items, builds the block with Params, uploads the count, rebuilds if due and then runs the
 * program. Params and the texture bindings both go through BoundImage, so each flip flag belongs
 * to the texture that is really bound. The image index ties ImageVariable, the block list in
 * Params and kImageInstancingImages together, and all three must keep the same order.
 * image_instancing_cell follows one cell from its samples to a transform and colour, and has to
 * change together with the template.
 */
#include "components/instancing/instancing_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/framework/graph_queries.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// A name's place in its list is the value the variable stores, so the order must agree with
// plane_axes, with shape_sample (1 is colour) and with the grid test in image_instancing_cell_uv.
// The null ends the list.
const char* const kPlaneNames[] = {"YZ", "XZ", "XY", nullptr};
const char* const kSamplingNames[] = {"Luminance", "Color", nullptr};
const char* const kGridNames[] = {"Uniform Grid", "Even-Odd Offset Grid", nullptr};
constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};
constexpr float kPi = 3.1415927f;

// The plane's axes: u and v span the grid, n is its normal (world axis indices).
struct PlaneAxes {
  int u, v, n;
};
// Any value other than 0 or 1 falls through to XY, so the result is a valid set of three distinct
// axes whatever is passed.
PlaneAxes plane_axes(int32_t plane) {
  if (plane == 0) return {1, 2, 0};  // YZ
  if (plane == 1) return {0, 2, 1};  // XZ
  return {0, 1, 2};                  // XY
}

// A sample as the template reads it: luminance or colour, then clip, then remap.
void shape_sample(const float in[4], int32_t mode, const ImageInstancingImageBlock& block, float out[4]) {
  // The Rec. 709 weights sum to 1, so a grey sample keeps its value.
  const float l = in[0] * 0.2126f + in[1] * 0.7152f + in[2] * 0.0722f;
  for (int i = 0; i < 4; ++i) {
    // Alpha is taken from the image in both modes; luminance replaces only the first three
    // channels.
    float v = (mode == 1 || i == 3) ? in[i] : l;
    if (block.clip_01) v = std::clamp(v, 0.0f, 1.0f);
    // The clip comes first, so it limits the image value and not the remapped result. With remap 1
    // to 0, a sample of 0.25 becomes 1 + (0 - 1) * 0.25 = 0.75; with remap 0 to 5, a clipped 1
    // still gives 5.
    out[i] = block.remap_from + (block.remap_to - block.remap_from) * v;
  }
}

// instance_euler_rotation's rows (the CPU's matFromEulerDegrees order, Y x X x Z).
void euler_rows(const float r[3], float m[3][3]) {
  // The angles are in radians. The rows multiply column vectors, so a point turns about Z first,
  // then X, then Y.
  const float cx = std::cos(r[0]), sx = std::sin(r[0]);
  const float cy = std::cos(r[1]), sy = std::sin(r[1]);
  const float cz = std::cos(r[2]), sz = std::sin(r[2]);
  const float rows[3][3] = {{cy * cz + sy * sx * sz, sy * sx * cz - cy * sz, sy * cx},
                            {cx * sz, cx * cz, -sx},
                            {cy * sx * sz - sy * cz, cy * sx * cz + sy * sz, cy * cx}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
}

}  // namespace

GFXAPI::Texture* image_instancing_dummy_black() {
  // The device is tested before the program set is touched, so a call made too early returns null
  // and a later one can still make the texture.
  if (!vulkanState().device) return nullptr;
  static ComponentProgramSet& set = component_program_set("instancingimagefx");
  return set.Texture(kImageInstancingDummyBlack, [] {
    GFXAPI::Texture* texture = txtCreate(kImageInstancingDummyBlack, GFXAPI::TEXTURE_KIND_2D, 1, 1, GFXAPI::IMG_RGBA8);
    if (!texture) return texture;
    // Never uploaded: its one texel is cleared to zero so that it reads black.
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    txtClear(ctx, texture->id, 0, black);
    ctx.EndRender();
    return texture;
  });
}

// Cells run row by row, and samples sit at cell centres. In an 8 x 8 grid cell 13 is column 5, row
// 1: uv is (5.5 / 8, 1.5 / 8) = (0.6875, 0.1875), and with the even-odd pattern the odd row moves
// u to 6 / 8 = 0.75. The last cell of a shifted row lands exactly on u = 1. Replicas below 1 count
// as 1, which keeps the division and the remainder defined.
void image_instancing_cell_uv(const ImageInstancingParams& p, uint32_t cell, float uv[2]) {
  const uint32_t rx = static_cast<uint32_t>(std::max(1, p.replicas[0]));
  const uint32_t ry = static_cast<uint32_t>(std::max(1, p.replicas[1]));
  const uint32_t ix = cell % rx, iy = cell / rx;
  const float shift = (p.grid_pattern == 1 && (iy & 1u)) ? 0.5f : 0.0f;
  uv[0] = (static_cast<float>(ix) + 0.5f + shift) / static_cast<float>(rx);
  uv[1] = (static_cast<float>(iy) + 0.5f) / static_cast<float>(ry);
}

// A rejected cell returns early with its uv set and its rows and colour left at zero, so callers
// must look at spawned first.
ImageInstancingCell image_instancing_cell(const ImageInstancingParams& p, uint32_t cell,
                                          const ImageInstancingSamples& samples) {
  ImageInstancingCell out;
  image_instancing_cell_uv(p, cell, out.uv);
  float mask[4], s[4], r[4], c[4], d[4];
  shape_sample(samples.mask, 0, p.mask, mask);
  // The mask is read as luminance, and the test is made after clip and remap, so a remap of 1 to 0
  // inverts it. Exactly 0.5 is rejected, and the negated comparison rejects NaN as well.
  if (!(mask[0] > 0.5f)) return out;
  out.spawned = true;
  shape_sample(samples.scale, p.scale_sampling, p.scale, s);
  shape_sample(samples.rotation, p.rotation_sampling, p.rotation, r);
  shape_sample(samples.color, p.color_sampling, p.color, c);
  shape_sample(samples.displacement, p.displacement_sampling, p.displacement, d);

  const PlaneAxes axes = plane_axes(p.plane);
  float position[3] = {0.0f, 0.0f, 0.0f};
  // The grid is centred on the origin: with a width of 10, u = 0.75 lies at (0.75 - 0.5) * 10 =
  // 2.5.
  position[axes.u] = (out.uv[0] - 0.5f) * p.dimensions[0];
  position[axes.v] = (out.uv[1] - 0.5f) * p.dimensions[1];
  // Displacement moves the cell only along the plane's normal, and both factor and sample channel
  // are picked by that world axis: Y for the XZ plane, for example.
  position[axes.n] = p.displacement_factor[axes.n] * d[axes.n];

  float angles[3], scale[3];
  for (int i = 0; i < 3; ++i) {
    // Base and factor arrive as degrees / 180, so pi completes the change to radians. A factor of
    // 90 degrees is 0.5, and a sample of 0.5 then turns the cell by 0.25 * pi, or 45 degrees.
    angles[i] = (p.base_rotation[i] + p.rotation_factor[i] * r[i]) * kPi;
    scale[i] = p.base_scale[i] + p.scale_factor[i] * s[i];
  }
  float rot[3][3];
  euler_rows(angles, rot);
  if (p.align_rotation) {
    // In the plane's frame: local X, Y, Z are the plane's u, v and normal axes.
    const int map[3] = {axes.u, axes.v, axes.n};
    // Rows and columns are permuted alike, which renames the axes and keeps the matrix a proper
    // rotation even for XZ, where u, v, n are left-handed. For XY the map changes nothing. A
    // separate matrix is needed because writing in place would overwrite entries still to be read.
    float world[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) world[map[i]][map[j]] = rot[i][j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rot[i][j] = world[i][j];
  }
  for (int i = 0; i < 3; ++i) {
    // Scaling the columns applies the scale along the instance's own axes, before the rotation.
    for (int j = 0; j < 3; ++j) out.rows[i][j] = rot[i][j] * scale[j];
    out.rows[i][3] = position[i];
  }
  // The factor blends from white towards the sample, alpha included: a channel of 0.2 at factor
  // 0.25 gives 1 - 0.8 * 0.25 = 0.8.
  for (int i = 0; i < 4; ++i) out.color[i] = 1.0f + (c[i] - 1.0f) * p.color_factor[0];
  return out;
}

EngineComponent* instancingimagefx::Create(const std::string& name) {
  auto* component = new instancingimagefx(name);
  // Called for its side effect only; the pointer is fetched again by BoundImage when a fallback is
  // needed.
  image_instancing_dummy_black();
  return component;
}

instancingimagefx::instancingimagefx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name, Shape{kImageInstancingTemplate, InputVariant::ModifiersOnly, true, true}) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterChoice(&plane, "Plane", kPlaneNames, 2);
    CvarTreeRegisterResource(&scale_image, "Scale Image", "", PinTypeTexture);
    CvarTreeRegisterChoice(&scale_sampling, "Scale Sampling", kSamplingNames, 0);
    CvarTreeRegisterResource(&rotation_image, "Rotation Image", "", PinTypeTexture);
    CvarTreeRegisterChoice(&rotation_sampling, "Rotation Sampling", kSamplingNames, 0);
    CvarTreeRegisterBool(&align_rotation, "Align Rotation To Image", 1.0f);
    CvarTreeRegisterResource(&color_image, "Color Image", "", PinTypeTexture);
    CvarTreeRegisterChoice(&color_sampling, "Color Sampling", kSamplingNames, 0);
    CvarTreeRegisterFloat(&color_factor, "Color Factor", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterResource(&displacement_image, "Displacement Image", "", PinTypeTexture);
    CvarTreeRegisterChoice(&displacement_sampling, "Displacement Sampling", kSamplingNames, 0);
    CvarTreeRegisterResource(&mask_image, "Mask Image", "", PinTypeTexture);
    CvarTreeRegisterChoice(&grid_pattern, "Grid Pattern", kGridNames, 0);
    CvarTreeRegisterVec2(&dimensions, "Dimmensions", 10.0f, 10.0f);
    // These defaults work with the fallbacks: with no images, white gives a scale of 0 + 1 * 1 =
    // 1, and black adds no rotation or displacement.
    CvarTreeRegisterVec3(&base_scale, "Base Scale", kZero);
    CvarTreeRegisterVec3(&scale_factor, "Scale Factor", kOnes);
    CvarTreeRegisterVec3(&base_rotation, "Base Rotation", kZero);
    CvarTreeRegisterVec3(&rotation_factor, "Rotation Factor", kOnes);
    CvarTreeRegisterVec3(&displacement_factor, "Displacement Factor", kOnes);
    CvarTreeRegisterVec2(&replicas, "Replicas", 8.0f, 8.0f);
  }
  for (Cvar* image : {&scale_image, &rotation_image, &displacement_image, &mask_image}) image->texture_options = true;
  for (Cvar* animated :
       {&color_factor, &base_scale, &scale_factor, &base_rotation, &rotation_factor, &displacement_factor})
    animated->keyframeable = true;
  CreateFrame(32);
}

// The index is not checked and must be 0 to 4. The order is that of kImageInstancingImages, not
// that of the members.
const Cvar& instancingimagefx::ImageVariable(int i) const {
  const Cvar* variables[5] = {&color_image, &scale_image, &rotation_image, &displacement_image, &mask_image};
  return *variables[i];
}

GFXAPI::Texture* instancingimagefx::BoundImage(int i) const {
  const Cvar& variable = ImageVariable(i);
  if (!variable.text.empty()) {
    if (Resource* found = get_by_name_type(variable.text, PinTypeTexture)) {
      // A resource whose texture is null or has id 0 counts as missing and takes the fallback.
      if (GFXAPI::Texture* texture = static_cast<TextureResource*>(found)->texture; texture && texture->id != 0)
        return texture;
    }
  }
  return kImageInstancingImages[i].fallback == ImageInstancingFallback::White ? txtGetFallbackWhite()
                                                                               : image_instancing_dummy_black();
}

ImageInstancingParams instancingimagefx::Params() const {
  ImageInstancingParams p;
  p.scale_sampling = static_cast<int32_t>(scale_sampling.value[0]);
  p.rotation_sampling = static_cast<int32_t>(rotation_sampling.value[0]);
  p.color_sampling = static_cast<int32_t>(color_sampling.value[0]);
  p.displacement_sampling = 0;  // "Displacement Sampling" is not passed
  p.plane = static_cast<int32_t>(plane.value[0]);
  p.grid_pattern = static_cast<int32_t>(grid_pattern.value[0]);
  p.align_rotation = align_rotation.IsOn() ? 1 : 0;
  for (int i = 0; i < 2; ++i) {
    p.dimensions[i] = dimensions.value[i];
    const float r = replicas.value[i];
    // 2147483520 is the largest float below 2^31; converting anything above it to int32_t would be
    // undefined. NaN fails the comparison and becomes 1.
    p.replicas[i] = r >= 1.0f ? static_cast<int32_t>(std::min(r, 2147483520.0f)) : 1;  // NaN too
  }
  for (int i = 0; i < 3; ++i) {
    p.base_scale[i] = base_scale.value[i];
    p.scale_factor[i] = scale_factor.value[i];
    p.displacement_factor[i] = displacement_factor.value[i];
    p.base_rotation[i] = base_rotation.value[i] / 180.0f;
    p.rotation_factor[i] = rotation_factor.value[i] / 180.0f;
  }
  p.color_factor[0] = color_factor.value[0];
  // Listed in the order of ImageVariable. The struct itself stores displacement before rotation,
  // so walking its members by index would swap those two.
  ImageInstancingImageBlock* blocks[5] = {&p.color, &p.scale, &p.rotation, &p.displacement, &p.mask};
  for (int i = 0; i < 5; ++i) {
    const Cvar& variable = ImageVariable(i);
    const GFXAPI::Texture* texture = BoundImage(i);
    blocks[i]->flip_y = texture && texture->flip_y ? 1 : 0;
    blocks[i]->clip_01 = variable.clip_01;
    blocks[i]->remap_from = variable.remap_from;
    blocks[i]->remap_to = variable.remap_to;
  }
  return p;
}

uint32_t instancingimagefx::Count() {
  const ImageInstancingParams p = Params();
  // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. Only the count is clamped:
  // the block keeps the full replicas, so the cells do not move.
  const uint64_t cells = uint64_t(uint32_t(p.replicas[0])) * uint64_t(uint32_t(p.replicas[1]));
  return instancing_clamp_storage_count(*this, cells, instancing_count_text(replicas, 2), count_warned);
}

void instancingimagefx::Process(FrameRenderLists* lists, Timestep) {
  // The Geometry pass comes before the renderers that draw the set.
  push_pass_item(lists, this, matIdentity(), Renderer::Geometry,
                 [this](Camera*, const Matrix&, Timestep) { Generate(); });
}

void instancingimagefx::PushFrameItems() {
  const float dx = dimensions.value[0] * 0.5f, dy = dimensions.value[1] * 0.5f;
  // Minimum corner, then maximum; 10 x 10 gives -5 to 5 on both axes, with no depth.
  const float bounds[6] = {-dx, -dy, 0.0f, dx, dy, 0.0f};
  for (const Matrix& world : find_downstream_renderer_transforms(output()->id))
    frameitemPushSelf(this, nullptr, matIdentity(), world, bounds);
}

void instancingimagefx::Generate() {
  PushFrameItems();
  const std::string label = fmt::format("Instancing:Image: {0}", name);
  GFXAPI::DebugMarkerBeginStandalone(label);
  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("Instancing:Image:{0}", name));

  const ImageInstancingParams block = Params();
  TextureBindingMap textures;
  // A null texture, possible when no device exists, leaves its binding out of the map.
  for (int i = 0; i < 5; ++i)
    if (const GFXAPI::Texture* texture = BoundImage(i))
      textures[kImageInstancingImages[i].binding] =
          TextureBinding::SampledMip0(texture, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);

  const uint32_t count = Count();
  UploadCount(count, 0);
  RebuildIfDue();
  BufferBindingMap bindings;
  // The binding refers to the local block, which therefore has to live until RunProgram returns.
  bindings["InstancingGeneratorParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
  RunProgram(count, bindings, textures);
  ReportRunMessages();

  scope.End();
  GFXAPI::DebugMarkerEndStandalone();
}

void instancing_image_init() {
  // The factory is stored under the type index, so that index must be unique among the registered
  // components.
  ComponentTypeRegistry[instancingimagefx::kTypeIndex].factory = instancingimagefx::Create;
}
