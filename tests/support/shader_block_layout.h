#pragma once
// The layout of a buffer block as compiled SPIR-V states it, for tests that check a C++
// record against its GLSL declaration (offsetof beside the reflected offset).
// - reflect_block_layout flattens the block's members by name: "member", "member.sub",
//   and for arrays of structures "member[].sub" (the members of element 0). Offsets
//   count from the block's start.
// - The block is found by the name binding maps use (the block name, "...Buffer").
// Any thread; no device.
#include <spirv_cross/spirv_cross_c.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ReflectedMember {
  uint32_t offset = 0;
  uint32_t size = 0;           // declared size; 0 for a runtime-sized array
  uint32_t array_stride = 0;   // arrays only
  uint32_t matrix_stride = 0;  // matrices only
  bool row_major = false;      // matrices only
};

using BlockLayout = std::map<std::string, ReflectedMember>;

namespace detail {

inline void walk_struct(spvc_compiler compiler, spvc_type_id struct_id, const std::string& prefix, uint32_t base,
                        BlockLayout& out) {
  const spvc_type type = spvc_compiler_get_type_handle(compiler, struct_id);
  const unsigned count = spvc_type_get_num_member_types(type);
  for (unsigned i = 0; i < count; ++i) {
    const spvc_type_id member_id = spvc_type_get_member_type(type, i);
    const spvc_type member = spvc_compiler_get_type_handle(compiler, member_id);
    const std::string key = prefix + spvc_compiler_get_member_name(compiler, struct_id, i);
    ReflectedMember m;
    unsigned offset = 0;
    spvc_compiler_type_struct_member_offset(compiler, type, i, &offset);
    m.offset = base + offset;
    size_t size = 0;
    if (spvc_compiler_get_declared_struct_member_size(compiler, type, i, &size) == SPVC_SUCCESS)
      m.size = static_cast<uint32_t>(size);
    const bool array = spvc_type_get_num_array_dimensions(member) > 0;
    if (array) {
      unsigned stride = 0;
      spvc_compiler_type_struct_member_array_stride(compiler, type, i, &stride);
      m.array_stride = stride;
    }
    if (spvc_type_get_columns(member) > 1) {
      unsigned stride = 0;
      spvc_compiler_type_struct_member_matrix_stride(compiler, type, i, &stride);
      m.matrix_stride = stride;
      m.row_major = spvc_compiler_has_member_decoration(compiler, struct_id, i, SpvDecorationRowMajor);
    }
    out[key] = m;
    if (spvc_type_get_basetype(member) == SPVC_BASETYPE_STRUCT)
      walk_struct(compiler, spvc_type_get_base_type_id(member), key + (array ? "[]." : "."), m.offset, out);
  }
}

}  // namespace detail

// Empty when the words hold no uniform or storage block of that name.
inline BlockLayout reflect_block_layout(const std::vector<uint32_t>& words, const std::string& block) {
  BlockLayout out;
  spvc_context ctx = nullptr;
  if (spvc_context_create(&ctx) != SPVC_SUCCESS) return out;
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_resources resources = nullptr;
  if (!words.empty() && spvc_context_parse_spirv(ctx, words.data(), words.size(), &ir) == SPVC_SUCCESS &&
      spvc_context_create_compiler(ctx, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) ==
          SPVC_SUCCESS &&
      spvc_compiler_create_shader_resources(compiler, &resources) == SPVC_SUCCESS) {
    for (spvc_resource_type kind : {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER}) {
      const spvc_reflected_resource* list = nullptr;
      size_t count = 0;
      spvc_resources_get_resource_list_for_type(resources, kind, &list, &count);
      for (size_t i = 0; i < count; ++i)
        if (block == list[i].name) detail::walk_struct(compiler, list[i].base_type_id, "", 0, out);
    }
  }
  spvc_context_destroy(ctx);
  return out;
}

}  // namespace testsupport
