/*
 * Reads and rewrites the resource layout of a compiled shader stage through SPIRV-Cross.
 * spirvRegenerateGlsl notes which resources have no binding, gives the resources new set and
 * binding numbers, and turns the module back into GLSL text. spirvReflect changes nothing in the
 * module: it fills a ShaderReflection with bindings, array sizes and access flags, and uses a set
 * of unbound names to mark resources as unreferenced. Each of the two opens its own context, which
 * owns the compiler and the lists used during the call, so results are copied out before it ends.
 */
#include "engine/api/shader/shader_reflection.h"

#include <memory>

namespace {

// One SPIRV-Cross context per call, released with everything it allocated.
struct SpvcContext {
  // Stays null if the context cannot be created; make_compiler and LastError both check for that.
  spvc_context ctx = nullptr;
  SpvcContext() { spvc_context_create(&ctx); }
  ~SpvcContext() {
    if (ctx) spvc_context_destroy(ctx);
  }
  // The text belongs to the context, so it is returned as a copy. The fallback also covers
  // failures SPIRV-Cross never saw, such as an empty word list, where its own error string is
  // empty.
  std::string LastError() const {
    const char* e = ctx ? spvc_context_get_last_error_string(ctx) : nullptr;
    return e && *e ? e : "SPIRV-Cross failed";
  }
};

// Null on any failure. The compiler belongs to the context and must not be used once that is gone.
spvc_compiler make_compiler(SpvcContext& context, const std::vector<uint32_t>& words) {
  if (!context.ctx || words.empty()) return nullptr;
  spvc_parsed_ir ir = nullptr;
  if (spvc_context_parse_spirv(context.ctx, words.data(), words.size(), &ir) != SPVC_SUCCESS)
    return nullptr;
  spvc_compiler compiler = nullptr;
  // Taking ownership lets the compiler move the parsed module in instead of copying it, so ir must
  // not be used after this call.
  if (spvc_context_create_compiler(context.ctx, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                   &compiler) != SPVC_SUCCESS)
    return nullptr;
  return compiler;
}

// A borrowed view: the items belong to the context that made the resources.
struct ResourceList {
  const spvc_reflected_resource* items = nullptr;
  size_t count = 0;
};

// Null resources or a failed query give an empty list, so callers can loop without a check.
ResourceList list_of(spvc_resources resources, spvc_resource_type type) {
  ResourceList list;
  if (resources) spvc_resources_get_resource_list_for_type(resources, type, &list.items, &list.count);
  return list;
}

// The renumbering order of the resource kinds.
constexpr spvc_resource_type kBindingOrder[] = {
    SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,
    SPVC_RESOURCE_TYPE_STORAGE_IMAGE, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE};

// Length of a one-dimensional array; 1 for a single resource and for arrays of
// more dimensions; 0 for an unsized array.
uint32_t array_size_of(spvc_compiler compiler, spvc_type_id type_id) {
  // Takes the resource's type_id, not its base_type_id, which no longer has the array dimensions.
  // "t[8]" gives 8, "t[2][3]" gives 1 and "t[]" gives 0.
  spvc_type type = spvc_compiler_get_type_handle(compiler, type_id);
  if (!type || spvc_type_get_num_array_dimensions(type) != 1) return 1;
  return spvc_type_get_array_dimension(type, 0);
}

// Formats outside the table, among them the signed integer ones and images declared without a
// format, give -1. A newly supported format needs a line here.
GFXAPI::ImageType image_type_of(SpvImageFormat format) {
  switch (format) {
    case SpvImageFormatRgba32f: return GFXAPI::IMG_RGBA32F;
    case SpvImageFormatRgba16f: return GFXAPI::IMG_RGBA16F;
    case SpvImageFormatR32f: return GFXAPI::IMG_R32F;
    case SpvImageFormatRgba8: return GFXAPI::IMG_RGBA8;
    case SpvImageFormatRg32f: return GFXAPI::IMG_RG32F;
    case SpvImageFormatRg16f: return GFXAPI::IMG_RG16F;
    case SpvImageFormatR16f: return GFXAPI::IMG_R16F;
    case SpvImageFormatRg8: return GFXAPI::IMG_RG8;
    case SpvImageFormatR8: return GFXAPI::IMG_R8;
    case SpvImageFormatRgba16ui: return GFXAPI::IMG_RGBA16UI;
    case SpvImageFormatRgba8ui: return GFXAPI::IMG_RGBA8UI;
    case SpvImageFormatR32ui: return GFXAPI::IMG_R32UI;
    case SpvImageFormatRg32ui: return GFXAPI::IMG_RG32UI;
    case SpvImageFormatR16ui: return GFXAPI::IMG_R16UI;
    case SpvImageFormatR8ui: return GFXAPI::IMG_R8UI;
    default: return -1;
  }
}

// NonWritable / NonReadable of a storage buffer: on the variable, or on every
// member of its block (where the GLSL compiler puts a block-level qualifier).
bool buffer_has(spvc_compiler compiler, spvc_variable_id id, SpvDecoration decoration) {
  // The block query reports a decoration only if all members carry it: a block with one readonly
  // member and one plain member does not count as read-only by this test.
  const SpvDecoration* decorations = nullptr;
  size_t count = 0;
  if (spvc_compiler_get_buffer_block_decorations(compiler, id, &decorations, &count) == SPVC_SUCCESS) {
    for (size_t i = 0; i < count; ++i)
      if (decorations[i] == decoration) return true;
  }
  return spvc_compiler_has_decoration(compiler, id, decoration);
}

}  // namespace

// Each graphics stage has its own set because spirvAssignBindings starts at 1 for every stage:
// vertex binding 1 and fragment binding 1 stay apart as (0, 1) and (1, 1). Vertex and compute can
// both use 0, as a program is built for either drawing or dispatching.
uint32_t shaderDescriptorSetForStage(int32_t type) {
  switch (type) {
    case SHADER_STAGE_FRAGMENT: return 1;
    case SHADER_STAGE_GEOMETRY: return 2;
    case SHADER_STAGE_TESS_CONTROL: return 3;
    case SHADER_STAGE_TESS_EVALUATION: return 4;
    default: return 0;  // vertex, compute
  }
}

// These arrays have fixed numbers in kSharedArraySet, so stages that declare the same name agree
// on its place. The match is by exact name; -1 means an ordinary resource. A further entry needs a
// number not yet used here.
int32_t shaderSharedArrayBinding(const std::string& name) {
  if (name == "material_textures") return 1;
  if (name == "material_textures_3d") return 2;
  return -1;
}

std::set<std::string> spirvCollectUnboundResources(spvc_compiler compiler) {
  std::set<std::string> unbound;
  spvc_resources resources = nullptr;
  if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return unbound;
  for (spvc_resource_type kind : kBindingOrder) {
    ResourceList list = list_of(resources, kind);
    for (size_t i = 0; i < list.count; ++i)
      if (spvc_compiler_get_decoration(compiler, list.items[i].id, SpvDecorationBinding) == 0)
        unbound.insert(list.items[i].name);
  }
  return unbound;
}

// Overwrites whatever numbers the resources had. One counter runs through all kinds in
// kBindingOrder: a storage buffer, a uniform buffer, a sampler array of 4 and a single sampler get
// 1, 2, 3 and 7. It starts at 1 because 0 reads as "unbound".
void spirvAssignBindings(spvc_compiler compiler, uint32_t set, const std::set<std::string>& excluded) {
  spvc_resources resources = nullptr;
  if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return;
  uint32_t binding = 1;
  for (spvc_resource_type kind : kBindingOrder) {
    ResourceList list = list_of(resources, kind);
    for (size_t i = 0; i < list.count; ++i) {
      const spvc_reflected_resource& r = list.items[i];
      // An excluded resource neither gets a number nor uses one up, so it leaves no gap.
      if (excluded.count(r.name)) continue;
      const int32_t shared = shaderSharedArrayBinding(r.name);
      if (shared >= 0) {
        spvc_compiler_set_decoration(compiler, r.id, SpvDecorationDescriptorSet, kSharedArraySet);
        spvc_compiler_set_decoration(compiler, r.id, SpvDecorationBinding, static_cast<uint32_t>(shared));
        // Skips the counter as well, since the shared arrays live in another set.
        continue;
      }
      spvc_compiler_set_decoration(compiler, r.id, SpvDecorationDescriptorSet, set);
      spvc_compiler_set_decoration(compiler, r.id, SpvDecorationBinding, binding);
      // An unsized array still takes a number, so the next resource cannot alias it.
      uint32_t size = array_size_of(compiler, r.type_id);
      // An array takes one number per element: 4 elements at binding 3 move the counter to 7.
      binding += size == 0 ? 1 : size;
    }
  }
}

bool spirvRegenerateGlsl(const std::vector<uint32_t>& words, int32_t type, std::string& glsl,
                         std::set<std::string>& unbound, std::string& error) {
  SpvcContext context;
  spvc_compiler compiler = make_compiler(context, words);
  if (!compiler) {
    error = context.LastError();
    return false;
  }
  // Limits the output to interface variables the entry point really uses. The same set is used
  // again below to find the active resources.
  spvc_set active = nullptr;
  spvc_compiler_get_active_interface_variables(compiler, &active);
  spvc_compiler_set_enabled_interface_variables(compiler, active);

  spvc_compiler_options options = nullptr;
  spvc_compiler_create_compiler_options(compiler, &options);
  spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 460);
  // Vulkan semantics make the output carry the set number beside the binding; without them the
  // sets assigned below would be lost from the text.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_TRUE);
  spvc_compiler_install_compiler_options(compiler, options);
  // Asked for up front, so the text names these extensions whether or not SPIRV-Cross would have
  // added them itself.
  for (const char* ext : {"GL_EXT_shader_atomic_int64", "GL_EXT_shader_explicit_arithmetic_types_int64",
                          "GL_EXT_scalar_block_layout", "GL_EXT_control_flow_attributes"})
    spvc_compiler_require_extension(compiler, ext);

  // Has to come before spirvAssignBindings, after which the renumbered resources no longer read as
  // 0.
  unbound = spirvCollectUnboundResources(compiler);
  // Unbound resources that the entry point never uses keep their numbers (and
  // are left out of the regenerated text).
  std::set<std::string> excluded = unbound;
  spvc_resources active_resources = nullptr;
  if (spvc_compiler_create_shader_resources_for_active_variables(compiler, &active_resources, active) ==
      SPVC_SUCCESS) {
    for (spvc_resource_type kind : kBindingOrder) {
      ResourceList list = list_of(active_resources, kind);
      // Names in use are taken off the exclusion list. With A and B unbound and just A active, A
      // gets a number and B keeps 0, while the returned unbound set still holds both.
      for (size_t i = 0; i < list.count; ++i) excluded.erase(list.items[i].name);
    }
  }
  spirvAssignBindings(compiler, shaderDescriptorSetForStage(type), excluded);

  const char* source = nullptr;
  if (spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS || !source) {
    error = context.LastError();
    return false;
  }
  // Copied because the source text goes away with the context at the end of this function.
  glsl = source;
  return true;
}

bool spirvReflect(const std::vector<uint32_t>& words, int32_t type,
                  const std::set<std::string>& unbound, ShaderReflection& out, std::string& error) {
  SpvcContext context;
  spvc_compiler compiler = make_compiler(context, words);
  spvc_resources resources = nullptr;
  // The null check comes first so that no query runs on a missing compiler. On this failure out
  // has not been changed yet.
  if (!compiler || spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
    error = context.LastError();
    return false;
  }
  // For other stages the local size fields keep the values the caller passed in.
  if (type == SHADER_STAGE_COMPUTE) {
    out.local_size_x = spvc_compiler_get_execution_mode_argument_by_index(compiler, SpvExecutionModeLocalSize, 0);
    out.local_size_y = spvc_compiler_get_execution_mode_argument_by_index(compiler, SpvExecutionModeLocalSize, 1);
    out.local_size_z = spvc_compiler_get_execution_mode_argument_by_index(compiler, SpvExecutionModeLocalSize, 2);
  }
  if (type == SHADER_STAGE_FRAGMENT)
    out.fragment_outputs = static_cast<uint32_t>(list_of(resources, SPVC_RESOURCE_TYPE_STAGE_OUTPUT).count);

  auto binding_of = [&](const spvc_reflected_resource& r) {
    return static_cast<int32_t>(spvc_compiler_get_decoration(compiler, r.id, SpvDecorationBinding));
  };
  // Goes by name alone, so the set must use the same resource names as these words.
  auto referenced = [&](const spvc_reflected_resource& r) { return unbound.count(r.name) == 0; };

  ResourceList list = list_of(resources, SPVC_RESOURCE_TYPE_STORAGE_BUFFER);
  for (size_t i = 0; i < list.count; ++i) {
    const auto& r = list.items[i];
    // Entries are keyed by name: an entry already in out under that name is overwritten, not
    // duplicated.
    ShaderBufferResource& e = out.buffer_resources[r.name];
    e.binding = binding_of(r);
    e.read_only = buffer_has(compiler, r.id, SpvDecorationNonWritable);
    e.write_only = buffer_has(compiler, r.id, SpvDecorationNonReadable);
    e.referenced = referenced(r);
  }
  list = list_of(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER);
  for (size_t i = 0; i < list.count; ++i) {
    const auto& r = list.items[i];
    out.uniform_buffer_resources[r.name] = {binding_of(r), referenced(r)};
  }
  list = list_of(resources, SPVC_RESOURCE_TYPE_STORAGE_IMAGE);
  for (size_t i = 0; i < list.count; ++i) {
    const auto& r = list.items[i];
    ShaderImageResource& e = out.image_resources[r.name];
    e.binding = binding_of(r);
    e.array_size = static_cast<int32_t>(array_size_of(compiler, r.type_id));
    e.image_type = image_type_of(spvc_type_get_image_storage_format(spvc_compiler_get_type_handle(compiler, r.type_id)));
    // An image has no block members, so checking the variable is enough, where buffers need
    // buffer_has.
    e.read_only = spvc_compiler_has_decoration(compiler, r.id, SpvDecorationNonWritable);
    e.write_only = spvc_compiler_has_decoration(compiler, r.id, SpvDecorationNonReadable);
    e.referenced = referenced(r);
  }
  // This kind covers combined image samplers. Separate images and samplers are other kinds in
  // SPIRV-Cross, and neither this function nor kBindingOrder lists them.
  list = list_of(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE);
  for (size_t i = 0; i < list.count; ++i) {
    const auto& r = list.items[i];
    out.sampled_resources[r.name] = {binding_of(r), static_cast<int32_t>(array_size_of(compiler, r.type_id)),
                                     referenced(r)};
  }
  return true;
}
