/*
 * Builds the root materials from one static table of shader files and defines, and makes the
 * shared lookup textures that shaders read by name. The table serves two walks: one builds and
 * registers programs, the other only lists their stages, and both pass over names already
 * registered, so the listing has to come before the build. The textures hang off one global
 * struct, which a device reset hook empties so that a later call can make them again. The
 * default-texture sources read that struct when they are called, not when they are registered, so
 * they pick up textures made afterwards.
 */
#include "engine/renderer/materials/materials.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/api/command_context.h"
#include "engine/api/default_textures.h"
#include "engine/api/grd_context.h"
#include "engine/api/image/image.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/gradient.h"
#include "engine/renderer/materials/ltc_tables.h"
#include "engine/renderer/materials/material.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// --- Root materials --------------------------------------------------------------------

struct ProgramFiles {
  // The field order matters, because the table fills these by position: a row with a geometry
  // stage but no tessellation writes two nullptr entries before it.
  const char* vertex = nullptr;
  const char* fragment = nullptr;
  const char* tess_control = nullptr;
  const char* tess_evaluation = nullptr;
  const char* geometry = nullptr;
};

struct ProgramRow {
  ProgramFiles files;
  // Defines without a value of their own take "1".
  std::vector<std::pair<const char*, const char*>> defines;
};

struct RootRow {
  const char* name;
  int32_t flags;
  ProgramRow pass;
  // Empty for a root without a shadow program; the build and the request walk both test it before
  // use.
  std::optional<ProgramRow> shadow;
};

constexpr const char* kMaterials = "shaders/materials/";
constexpr const char* kPartitioning = "shaders/geometry_partitioning/";

// Files are relative to shaders/materials/ unless they name their own folder.
std::string stage_path(const char* file) {
  // An absent stage becomes an empty path here, because a std::string cannot be built from a null
  // pointer.
  if (!file) return {};
  const std::string name(file);
  // Searching at position 0 only makes this a prefix test. "0texture.vsh" becomes
  // "shaders/materials/0texture.vsh", while a path made by partitioning() already starts with
  // "shaders/" and passes unchanged.
  return name.rfind("shaders/", 0) == 0 ? name : kMaterials + name;
}

std::string partitioning(const char* file) { return std::string(kPartitioning) + file; }

// Flags: 0 for the raster roots, 2 for the ray-tracing, partitioning and visualisation
// roots. Only "flat" has tessellation stages, so only its derived materials get variants.
const std::vector<RootRow>& root_rows() {
  // The rows below are static and keep the c_str() pointers of these strings, so the strings must
  // be static too; as plain locals they would leave the table dangling after the first call.
  static const std::string partition_raytrace = partitioning("partition_raytrace.fsh");
  static const std::string partition_geometry = partitioning("partition_geometry.gsh");
  static const std::string partition_voxelize = partitioning("partition_voxelize.fsh");
  static const std::string partition_voxelize_ribbons = partitioning("partition_voxelize_ribbons.fsh");
  static const std::string partition_geometry_ribbons = partitioning("partition_geometry_ribbons.gsh");
  static const std::string partition_voxelize_points = partitioning("partition_voxelize_points.fsh");
  static const std::string partition_geometry_points = partitioning("partition_geometry_points.gsh");
  // These locals need not be static: they are copied into the rows, and the pointers they hold are
  // to string literals, which live as long as the program.
  const ProgramFiles texture_vf{"0texture.vsh", "0texture.fsh"};
  const char* mpb = "MATERIAL_PROPERTIES_BINDING";
  const char* lpb = "LIGHT_PROPERTIES_BINDING";
  const std::pair<const char*, const char*> mpb2{mpb, "2"};
  // Built on the first call and shared by later ones. The row order is the order of registration
  // and of the shader requests, so moving a row changes both.
  static const std::vector<RootRow> rows = {
      {"wireframe",
       0,
       {texture_vf, {{"DEFERRED_PASS", "1"}, {"DEFERRED_PASS_ALBEDO_ONLY", "1"}}},
       ProgramRow{texture_vf, {{"SHADOWMAP_PASS", "1"}}}},
      {"flat",
       0,
       {{"0texture.vsh", "0texture.fsh", "0texture.tcsh", "0texture.tesh"}, {{mpb, "1"}, {"DEFERRED_PASS", "1"}}},
       ProgramRow{texture_vf, {{"SHADOWMAP_PASS", "1"}, {mpb, "1"}}}},
      {"flat_infinite_plane",
       0,
       {texture_vf, {{mpb, "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {"DEFERRED_PASS", "1"}}},
       ProgramRow{texture_vf, {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {mpb, "1"}}}},
      {"flat_cube_instancing",
       0,
       {{"0texture_cube_instancing.vsh", "0texture.fsh"}, {{mpb, "1"}, {"DEFERRED_PASS", "1"}}},
       ProgramRow{{"0texture_cube_instancing.vsh", "0texture.fsh"}, {{mpb, "1"}, {"SHADOWMAP_PASS", "1"}}}},
      {"flat_line_particle",
       0,
       {{"0texture_line_particle.vsh", "0texture.fsh"}, {mpb2}},
       ProgramRow{{"0texture_line_particle.vsh", "0texture.fsh"}, {{"SHADOWMAP_PASS", "1"}}}},
      {"flat_ribbon_particle",
       0,
       {{"0texture_ribbon_particle.vsh", "0texture.fsh"}, {{mpb, "1"}, {"DEFERRED_PASS", "1"}}},
       ProgramRow{{"0texture_ribbon_particle.vsh", "0texture.fsh"}, {{mpb, "1"}, {"SHADOWMAP_PASS", "1"}}}},
      {"flat_quad_instancing",
       0,
       {{"0texture_quad_instancing.vsh", "0texture.fsh"}, {mpb2, {"DEFERRED_PASS", "1"}}},
       ProgramRow{{"0texture_quad_instancing.vsh", "0texture.fsh"}, {{"SHADOWMAP_PASS", "1"}}}},
      {"raytrace_simple",
       2,
       {{"raytrace_simple.vsh", "raytrace_simple.fsh"}, {{mpb, "1"}, {lpb, "1"}, {"RAYTRACE_PASS", "1"}}},
       ProgramRow{{"raytrace_simple.vsh", "raytrace_simple.fsh"}, {{"SHADOWMAP_PASS", "1"}, {lpb, "1"}, {mpb, "1"}}}},
      {"raytrace_partitioning",
       2,
       {{"raytrace_simple.vsh", partition_raytrace.c_str(), nullptr, nullptr, partition_geometry.c_str()},
        {{"INSERT_PASS", "1"}, {lpb, "1"}, {mpb, "1"}, {"PARTITION_RAYTRACE", "1"}}},
       std::nullopt},
      {"raytrace_partitioning_count",
       2,
       {{"raytrace_simple.vsh", partition_raytrace.c_str(), nullptr, nullptr, partition_geometry.c_str()},
        {{"INSERT_PASS", "1"},
         {lpb, "1"},
         {mpb, "1"},
         {"PARTITION_RAYTRACE_COUNTING_PASS", "1"},
         {"PARTITION_RAYTRACE", "1"}}},
       std::nullopt},
      {"raytrace_partitioning_visualize",
       2,
       {{"raytrace_simple.vsh", "0texture.fsh"}, {{"VISUALIZE_RAYTRACE_GRID", "1"}}},
       std::nullopt},
      {"voxelization_partitioning",
       2,
       {{"raytrace_simple.vsh", partition_voxelize.c_str(), nullptr, nullptr, partition_geometry.c_str()},
        {{lpb, "1"}, mpb2, {"PARTITION_VOXELIZE", "1"}}},
       std::nullopt},
      {"voxelization_ribbon_partitioning",
       2,
       {{"0texture_ribbon_voxelize.vsh", partition_voxelize_ribbons.c_str(), nullptr, nullptr,
         partition_geometry_ribbons.c_str()},
        {{lpb, "1"}, mpb2, {"PARTITION_VOXELIZE", "1"}}},
       std::nullopt},
      {"voxelization_points_partitioning",
       2,
       {{"0texture_point_voxelize.vsh", partition_voxelize_points.c_str(), nullptr, nullptr,
         partition_geometry_points.c_str()},
        {{lpb, "1"}, mpb2, {"PARTITION_VOXELIZE", "1"}}},
       std::nullopt},
      {"voxelization_partitioning_visualize",
       2,
       {{"raytrace_simple.vsh", "0texture.fsh"}, {{"VISUALIZE_VOXELIZATION_GRID", "1"}, mpb2, {"DEFERRED_PASS", "1"}}},
       std::nullopt},
  };
  return rows;
}

ShaderDefines defines_of(const ProgramRow& row) {
  ShaderDefines defines;
  // If a row names the same define twice, the later value wins.
  for (const auto& [name, value] : row.defines) defines[name] = value;
  return defines;
}

std::unique_ptr<ShaderProgram> build_program(const ProgramRow& row) {
  const ProgramFiles& f = row.files;
  // The paths go in the order of the ProgramFiles fields: vertex, fragment, tessellation control,
  // tessellation evaluation, geometry.
  return shaderBuildProgram(stage_path(f.vertex), stage_path(f.fragment), stage_path(f.tess_control),
                            stage_path(f.tess_evaluation), stage_path(f.geometry), defines_of(row));
}

// Must derive paths and defines exactly as build_program does; if the two drift apart, start-up
// compiles stages that the build does not ask for.
void append_requests(std::vector<ShaderStageRequest>& requests, const ProgramRow& row) {
  const ProgramFiles& f = row.files;
  shaderAppendProgramRequests(requests, stage_path(f.vertex), stage_path(f.fragment), stage_path(f.tess_control),
                              stage_path(f.tess_evaluation), stage_path(f.geometry), defines_of(row));
}

// --- Lookup textures -------------------------------------------------------------------

constexpr const char* kBrdfFile = "internal/brdf_256_256_halffloat.raw";
constexpr uint32_t kBrdfSize = 256;
// 256 x 256 x 4 = 262,144 bytes, which is both the least file size accepted and the amount copied
// into the IMG_RG16F image.
constexpr uint32_t kBrdfBytes = kBrdfSize * kBrdfSize * 4;  // two half floats per texel
constexpr uint32_t kNoiseSize = 256;
constexpr uint32_t kBlueNoiseSize = 128;
constexpr int32_t kBlueNoiseLayers = 16;

struct LookupTextures {
  GFXAPI::Texture* ltc1 = nullptr;
  GFXAPI::Texture* ltc2 = nullptr;
  GFXAPI::Texture* brdf = nullptr;
  GFXAPI::Texture* noise_r = nullptr;
  GFXAPI::Texture* noise_rgba = nullptr;
  GFXAPI::TextureArray* blue_noise = nullptr;
};

// Owns the textures through raw pointers that forget_lookup_textures frees. The getters hand out
// these same pointers, so a caller must fetch them again after a device reset rather than keep
// them.
LookupTextures g_lookup;

// The device is going away: its images go with it (txtShutdown); only the handles are
// ours to free.
void forget_lookup_textures() {
  for (GFXAPI::Texture* texture : {g_lookup.ltc1, g_lookup.ltc2, g_lookup.brdf, g_lookup.noise_r, g_lookup.noise_rgba})
    txtRelease(texture);
  // Allocated with new in make_blue_noise_array, hence delete, which accepts null when the array
  // could not be made.
  delete g_lookup.blue_noise;
  // Nulling the pointers also clears ltc1, the mark that make_lookup_textures tests, so the next
  // device gets a new set.
  g_lookup = LookupTextures{};
}

// A 2D texture of one mip holding the image; null (logged by the texture layer) when
// it cannot be made.
GFXAPI::Texture* make_texture(const char* name, const GFXAPI::Image& image) {
  GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, image.width, image.height, image.type);
  if (texture) txtUpload(texture, &image, 0);
  return texture;
}

GFXAPI::Texture* make_ltc_texture(const char* name, const float* table) {
  GFXAPI::ImagePtr image = imgCreate(kLtcTableSize, kLtcTableSize, GFXAPI::IMG_RGBA32F);
  if (!image) return nullptr;
  // The byte count comes from the table, not the image, so the two must agree: 64 x 64 texels of
  // four 32-bit floats are 65,536 bytes.
  std::memcpy(image->pixels, table, kLtcTableBytes);
  return make_texture(name, *image);
}

// The file's first 262,144 bytes; a missing or shorter file leaves the table zero.
GFXAPI::Texture* make_brdf_texture() {
  GFXAPI::ImagePtr image = imgCreate(kBrdfSize, kBrdfSize, GFXAPI::IMG_RG16F);
  if (!image) return nullptr;
  int size = 0;
  char* data = dataLoadFile(kBrdfFile, &size);  // logs a missing file
  // The length is checked before the copy because the copy always reads kBrdfBytes. A longer file
  // passes and its tail is ignored; a shorter one is not used even in part.
  if (data && static_cast<uint32_t>(size) >= kBrdfBytes) {
    std::memcpy(image->pixels, data, kBrdfBytes);
  } else if (data) {
    LOG_ERROR("BRDF table <%s> holds %d bytes, %u expected: the table stays zero", kBrdfFile, size, kBrdfBytes);
  }
  // Reached on each path once the file was tried, also with null data, which std::free accepts.
  std::free(data);
  return make_texture("BRDF", *image);
}

// The shared three-word xorshift generator (one global state).
struct XorShift96 {
  uint32_t x = 0, y = 0, z = 0;
  // Mixes x with three shifts, moves y and z down a place and returns the new z. From x=1, y=2,
  // z=3 the shifts give x=202755, and the result is 202755 ^ 2 ^ 3 = 202754. A state of three
  // zeros yields zero for good, so the generator has to be seeded before use.
  uint32_t Next() {
    x ^= x << 16;
    x ^= x >> 5;
    x ^= x << 1;
    const uint32_t t = x;
    x = y;
    y = z;
    z = t ^ x ^ y;
    return z;
  }
};

XorShift96 g_shared_xorshift;

void make_noise_textures() {
  std::vector<uint8_t> r, rgba;
  materialsMakeNoise(r, rgba);
  GFXAPI::ImagePtr r_image = imgCreate(kNoiseSize, kNoiseSize, GFXAPI::IMG_R8);
  GFXAPI::ImagePtr rgba_image = imgCreate(kNoiseSize, kNoiseSize, GFXAPI::IMG_RGBA8);
  // Either image failing leaves both noise textures null, and their default-texture sources then
  // return nothing.
  if (!r_image || !rgba_image) return;
  std::memcpy(r_image->pixels, r.data(), r.size());
  std::memcpy(rgba_image->pixels, rgba.data(), rgba.size());
  g_lookup.noise_r = make_texture("noiseR", *r_image);
  g_lookup.noise_rgba = make_texture("noiseRGBA", *rgba_image);
}

// Layer i from its PNG; a missing image, or one that is not 128 x 128 rgba8, leaves
// its layer zero.
void make_blue_noise_array() {
  auto* array = new GFXAPI::TextureArray;
  array->width = kBlueNoiseSize;
  array->height = kBlueNoiseSize;
  array->layers = kBlueNoiseLayers;
  array->mips = 1;
  array->type = GFXAPI::IMG_RGBA8;
  array->name = "BlueNoiseArray";
  if (!txtCreateArrayImage(array)) {
    delete array;
    return;
  }
  txtSetDebugName(array->id, array->name);
  // Stored before the layers are loaded, so a bad image file costs only its own layer and not the
  // array.
  g_lookup.blue_noise = array;

  GFXAPI::ImagePtr zero = imgCreate(kBlueNoiseSize, kBlueNoiseSize, GFXAPI::IMG_RGBA8);
  GFXAPI::CommandContext ctx;
  // One context spans the uploads of all 16 layers, so it begins before the loop and ends after
  // it.
  ctx.BeginRender();
  GFXAPI::DebugLabelBegin(ctx.CommandBuffer(), fmt::format("TextureUpdate {0} {1}", array->id, array->name).c_str());
  for (int32_t layer = 0; layer < kBlueNoiseLayers; ++layer) {
    const std::string path = fmt::format("internal/textures/bluenoise/128/LDR_RGBA_{0}.png", layer);
    GFXAPI::ImagePtr image = GFXAPI::imgLoad(path);  // logs a missing or undecodable file
    const GFXAPI::Image* source = image.get();
    // The upload below covers a fixed 128 x 128 region of rgba8, so size and type must both match;
    // a 64 x 64 image would have too few texels to fill it.
    if (image && (image->width != kBlueNoiseSize || image->height != kBlueNoiseSize ||
                  image->type != GFXAPI::IMG_RGBA8)) {
      LOG_ERROR("Blue noise image <%s> is %ux%u %s, 128x128 rgba8 expected: layer %d stays zero", path.c_str(),
                image->width, image->height, GFXAPI::imgGetInternalImageTypeName(image->type), layer);
      // Only the view is dropped here; image still owns the loaded pixels until the end of this
      // iteration.
      source = nullptr;
    }
    if (!source) source = zero.get();
    if (source) txtUploadRegion(array->id, layer, 0, kBlueNoiseSize, kBlueNoiseSize, source);
  }
  // The label closes before EndRender, while the command buffer it was opened in is still current.
  GFXAPI::DebugLabelEnd(ctx.CommandBuffer());
  ctx.EndRender();
}

void make_lookup_textures() {
  // ltc1 is made first and stands for the whole set: once it exists, later calls on the same
  // device neither remake the textures nor add the reset hook again.
  if (g_lookup.ltc1) return;  // made for this device already
  g_lookup.ltc1 = make_ltc_texture("LTC1", kLtcInverseMatrixTable);
  g_lookup.ltc2 = make_ltc_texture("LTC2", kLtcMagnitudeFresnelTable);
  g_lookup.brdf = make_brdf_texture();
  make_noise_textures();
  make_blue_noise_array();
  GFXAPI::AddDeviceResetHook(forget_lookup_textures);
}

// --- Default textures ------------------------------------------------------------------

std::optional<TextureBinding> sampled_mip0(GFXAPI::Texture* texture, int32_t sampler_type) {
  // A texture whose id is zero counts as missing, just like a null pointer, so no binding is made
  // from it.
  if (!texture || !texture->id) return std::nullopt;
  return TextureBinding::SampledMip0(texture, sampler_type);
}

std::optional<TextureBinding> lookup_texture(const char* name, int32_t sampler_type) {
  return sampled_mip0(materialsGetLookupTexture(name), sampler_type);
}

// The default-texture sources; the table calls them when it is first filled on a device.
void register_default_textures() {
  // The lambdas capture nothing and look the texture up by name on each call. Registering them
  // before the textures exist is therefore fine: until then they return an empty optional.
  defaultTextureRegister("s_NoiseR", [] { return lookup_texture("noiseR", GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0); });
  defaultTextureRegister("s_NoiseRGBA",
                         [] { return lookup_texture("noiseRGBA", GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0); });
  defaultTextureRegister("s_LTC1", [] { return lookup_texture("LTC1", GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0); });
  defaultTextureRegister("s_LTC2", [] { return lookup_texture("LTC2", GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0); });
  defaultTextureRegister("s_BRDF", [] { return lookup_texture("BRDF", GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0); });
  // Programs may sample gradients and curves before any project made them: an empty
  // gradient texture and the curve texture are made then.
  defaultTextureRegister("s_Gradients", [] {
    // Bakes only when no gradient texture exists yet, so gradients that a project has already
    // baked are kept.
    if (!gradientGetTexture()) gradientBakeTexture({});
    return sampled_mip0(gradientGetTexture(), GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  });
  defaultTextureRegister("s_Curves", [] {
    if (!curveGetTexture()) curveUploadTexture();
    return sampled_mip0(curveGetTexture(), GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  });
  defaultTextureRegister("s_BlueNoise", []() -> std::optional<TextureBinding> {
    const GFXAPI::TextureArray* blue_noise = materialsGetBlueNoiseArray();
    if (!blue_noise || !blue_noise->id) return std::nullopt;
    // Filled in by hand because blue noise is a TextureArray, while sampled_mip0 takes a Texture.
    TextureBinding binding;
    binding.image_type = blue_noise->type;
    binding.flags = TEXTURE_BINDING_SAMPLED;
    binding.layer = -1;
    binding.sampler_type = GFXAPI::SAMPLER_NEAREST_REPEAT_MIP0;
    binding.elements.push_back({blue_noise->id, 0});
    return binding;
  });
}

}  // namespace

void materialsMakeNoise(std::vector<uint8_t>& noise_r, std::vector<uint8_t>& noise_rgba) {
  constexpr uint32_t texels = kNoiseSize * kNoiseSize;
  noise_r.assign(texels, 0);
  noise_rgba.assign(texels * 4, 0);
  XorShift96& rng = g_shared_xorshift;
  // Reseeding on entry makes each call return the same bytes, whatever was drawn from the shared
  // generator before. It also leaves that shared state changed for the next user.
  rng.x = 1249219u;
  rng.y = 880833023u;
  rng.z = 363685288u;
  for (uint32_t i = 0; i < texels; ++i) {
    // Each texel takes four draws in a fixed order: noiseR, then red, blue and alpha of noiseRGBA,
    // keeping the low byte of each. Reordering these lines, or adding a draw, changes the contents
    // of both textures.
    noise_r[i] = static_cast<uint8_t>(rng.Next());
    noise_rgba[i * 4 + 0] = static_cast<uint8_t>(rng.Next());
    noise_rgba[i * 4 + 2] = static_cast<uint8_t>(rng.Next());
    noise_rgba[i * 4 + 3] = static_cast<uint8_t>(rng.Next());
  }
  // Green is red moved by (37, 17), so the two channels are unrelated at any texel.
  for (uint32_t y = 0; y < kNoiseSize; ++y) {
    for (uint32_t x = 0; x < kNoiseSize; ++x) {
      // Both coordinates wrap, so the shift reaches each texel exactly once and no green stays
      // unset. Red at x=250, y=250 goes to green at x=(287 % 256)=31, y=(267 % 256)=11. This needs
      // its own pass, after the reds are complete.
      const uint32_t to = ((y + 17) % kNoiseSize) * kNoiseSize + (x + 37) % kNoiseSize;
      noise_rgba[to * 4 + 1] = noise_rgba[(y * kNoiseSize + x) * 4 + 0];
    }
  }
}

void materialsBuildRoots() {
  for (const RootRow& row : root_rows()) {
    // Tested before building, so a repeated call compiles nothing for the roots that already
    // exist.
    if (RootMaterialRegistry::Find(row.name)) continue;
    std::unique_ptr<ShaderProgram> pass = build_program(row.pass);
    std::unique_ptr<ShaderProgram> shadow = row.shadow ? build_program(*row.shadow) : nullptr;
    // Registration takes plain pointers, and ownership follows just below. The order matters: once
    // moved from, pass and shadow are null and get() would register no program. The moves do not
    // change the programs' addresses, so the registered pointers stay valid.
    Material* root = RootMaterialRegistry::Register(row.name, row.flags, pass.get(), shadow.get());
    // A root keeps the programs it was built with.
    root->Adopt(std::move(pass));
    root->Adopt(std::move(shadow));
  }
}

void materialsAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  for (const RootRow& row : root_rows()) {
    // The same test as in materialsBuildRoots, so after the roots are registered this appends
    // nothing for them.
    if (RootMaterialRegistry::Find(row.name)) continue;
    append_requests(requests, row.pass);
    if (row.shadow) append_requests(requests, *row.shadow);
  }
}

void materialsCreateLookupTextures() {
  // Comes before the device check, so the sources are registered even when there is no device to
  // make textures on.
  register_default_textures();
  if (!vulkanState().device) return;
  make_lookup_textures();
  // A table filled before the lookup textures existed would lack them until the device
  // goes away: the next bind fills it again.
  defaultTexturesForget();
}

void materialsInit() {
  // The two steps do not depend on each other: without a device the first one returns early and
  // the roots are still built.
  materialsCreateLookupTextures();
  materialsBuildRoots();
}

GFXAPI::Texture* materialsGetLookupTexture(const char* name) {
  // A null name is replaced first, since std::string cannot be built from it; a name that matches
  // no entry gives null.
  const std::string n = name ? name : "";
  if (n == "LTC1") return g_lookup.ltc1;
  if (n == "LTC2") return g_lookup.ltc2;
  if (n == "BRDF") return g_lookup.brdf;
  if (n == "noiseR") return g_lookup.noise_r;
  if (n == "noiseRGBA") return g_lookup.noise_rgba;
  return nullptr;
}

GFXAPI::TextureArray* materialsGetBlueNoiseArray() { return g_lookup.blue_noise; }
