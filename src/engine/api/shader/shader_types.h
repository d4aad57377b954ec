#pragma once
// Shared types of the shader build: stage types, defines, the reflection of a
// compiled stage, the compiled stage itself and the in-memory stage cache.
// - Everything here is main-thread state (the stage counter, the stage cache and
//   its hit/miss counters are unsynchronised process-wide values).
// - Stages are shared, never owned by one holder: programs, their clones and the
//   stage cache hold them through shared pointers, so a stage lives as long as
//   anything refers to it. Stage ids are never reused.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/api/image/image_types.h"

enum ShaderStageType : int32_t {
  SHADER_STAGE_FRAGMENT = 0,
  SHADER_STAGE_VERTEX = 1,
  SHADER_STAGE_GEOMETRY = 2,
  SHADER_STAGE_TESS_EVALUATION = 3,
  SHADER_STAGE_TESS_CONTROL = 4,
  SHADER_STAGE_COMPUTE = 5,
};

// "FRAG", "VERT", "GEOM", "TEVL", "TCTL", "COMP"; "UNKNOWN" for any other value.
// Part of the shader cache's file names.
const char* shaderStageTypeTag(int32_t type);

// Define name -> value. An ordered map, so that the same set of defines always
// gives the same define lines and so the same disk-cache key. Names containing
// "INLINE_" carry GLSL blocks that the preprocessor pastes at "#inline <NAME>".
struct ShaderDefines : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
};

// One "#define" line per entry: "#define NAME 1" for names containing "INLINE_"
// (their value is pasted by the preprocessor, so templates can #ifdef them),
// else "#define NAME VALUE" (an empty value leaves a blank after the name).
std::string shaderDefinesText(const ShaderDefines& defines);

struct ShaderImageResource {
  int32_t binding = 0;
  int32_t array_size = 1;
  GFXAPI::ImageType image_type = -1;  // -1: no format qualifier or one we do not map
  bool read_only = false;
  bool write_only = false;
  bool referenced = false;
};

struct ShaderSampledResource {
  int32_t binding = 0;
  int32_t array_size = 1;
  bool referenced = false;
};

struct ShaderBufferResource {
  int32_t binding = 0;
  bool read_only = false;
  bool write_only = false;
  bool referenced = false;
};

struct ShaderUniformBufferResource {
  int32_t binding = 0;
  bool referenced = false;
};

// What compilation produced for one stage. Bindings are within the stage type's
// own descriptor set (vertex and compute 0, fragment 1, geometry 2, tessellation
// control 3, tessellation evaluation 4), numbered from 1. array_size is 0 for an
// unsized (runtime) array.
struct ShaderReflection {
  std::map<std::string, ShaderImageResource> image_resources;
  std::map<std::string, ShaderSampledResource> sampled_resources;
  std::map<std::string, ShaderBufferResource> buffer_resources;
  std::map<std::string, ShaderUniformBufferResource> uniform_buffer_resources;
  std::vector<std::string> messages;
  std::vector<uint32_t> spirv;  // empty when compilation failed
  uint32_t local_size_x = 0;
  uint32_t local_size_y = 0;
  uint32_t local_size_z = 0;
  uint32_t fragment_outputs = 0;

  void Clear() { *this = ShaderReflection{}; }
};

// One compiled stage.
struct ShaderStage {
  ShaderStage();  // takes the next id of the process-wide stage counter (from 1)

  int32_t id;
  uint32_t failed = 0;                // 1: no usable SPIR-V
  std::string path;                   // file name as passed, or "[text:NAME]"
  std::string name;                   // handed to the compiler as the input file name
  std::string source;                 // preprocessed source, before the header lines
  std::vector<std::string> included;  // every spliced file, in completion order
  std::vector<std::string> notes;     // texts of the "#note" lines
  ShaderReflection reflection;
  uint32_t local_size_x = 0;  // compute stages only
  uint32_t local_size_y = 0;
  uint32_t local_size_z = 0;
};

using ShaderStagePtr = std::shared_ptr<ShaderStage>;

// Compiled stages by {preprocessed source, defines, stage type}, so that programs
// built from the same template with the same defines share one stage (and one stage
// id, which the pipeline cache keys on). The type is part of the key because one
// text may be built as two stages (a shared include-only file, a probe), and each
// needs its own code. Holds only stages that compiled; entries stay until the
// process ends.
struct ShaderStageCacheKey {
  std::string source;
  ShaderDefines defines;
  int32_t type = 0;
  bool operator==(const ShaderStageCacheKey& other) const {
    return type == other.type && source == other.source && defines == other.defines;
  }
};

struct ShaderStageCacheKeyHash {
  size_t operator()(const ShaderStageCacheKey& key) const;  // over the source alone
};

struct ShaderStageCache {
  std::unordered_map<ShaderStageCacheKey, ShaderStagePtr, ShaderStageCacheKeyHash> stages;
  uint32_t hits = 0;
  uint32_t misses = 0;
};

ShaderStageCache& shaderStageCache();
