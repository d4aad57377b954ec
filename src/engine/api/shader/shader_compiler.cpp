#include "engine/api/shader/shader_compiler.h"

#include <fmt/format.h>
#include <shaderc/shaderc.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "system/murmur_hash3.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "engine/api/shader/shader_reflection.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

std::atomic<uint64_t> g_compiler_invocations{0};

constexpr const char* kExtensionLines =
    "#extension GL_GOOGLE_cpp_style_line_directive : require\n"
    "#extension GL_EXT_scalar_block_layout : enable\n"
    "#extension GL_EXT_buffer_reference : enable\n"
    "#extension GL_EXT_buffer_reference2 : enable\n"
    "#extension GL_EXT_control_flow_attributes : enable\n"
    "#extension GL_EXT_shader_explicit_arithmetic_types_int64 : enable\n";

shaderc_shader_kind kind_of(int32_t type) {
  switch (type) {
    case SHADER_STAGE_FRAGMENT: return shaderc_glsl_fragment_shader;
    case SHADER_STAGE_VERTEX: return shaderc_glsl_vertex_shader;
    case SHADER_STAGE_GEOMETRY: return shaderc_glsl_geometry_shader;
    case SHADER_STAGE_TESS_EVALUATION: return shaderc_glsl_tess_evaluation_shader;
    case SHADER_STAGE_TESS_CONTROL: return shaderc_glsl_tess_control_shader;
    default: return shaderc_glsl_compute_shader;
  }
}

void add_macro(shaderc_compile_options_t options, const char* name, const char* value) {
  shaderc_compile_options_add_macro_definition(options, name, std::strlen(name), value, std::strlen(value));
}

// binding_base: where automatic binding numbers start. The compiler also shifts
// explicit bindings by it, so the second compilation, whose bindings are all
// explicit and final, uses 0.
shaderc_compile_options_t make_options(int32_t type, uint32_t binding_base) {
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_auto_bind_uniforms(options, true);
  for (shaderc_uniform_kind kind : {shaderc_uniform_kind_sampler, shaderc_uniform_kind_texture,
                                    shaderc_uniform_kind_buffer, shaderc_uniform_kind_storage_buffer,
                                    shaderc_uniform_kind_image})
    shaderc_compile_options_set_binding_base(options, kind, binding_base);
  shaderc_compile_options_set_generate_debug_info(options);
  shaderc_compile_options_set_target_spirv(options, shaderc_spirv_version_1_6);
  shaderc_compile_options_set_auto_map_locations(options, true);
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  add_macro(options, "SPIRV_ENABLED", "1");
  add_macro(options, "SPIRV_VULKAN", "1");
  if (type == SHADER_STAGE_FRAGMENT) add_macro(options, "SHADER_TYPE_FRAGMENT", "1");
  if (type == SHADER_STAGE_VERTEX) add_macro(options, "SHADER_TYPE_VERTEX", "1");
  if (type == SHADER_STAGE_COMPUTE) add_macro(options, "SHADER_TYPE_COMPUTE", "1");
  return options;
}

// One shaderc compilation: the words (whole words only; empty on failure) and the
// compiler's message text.
struct CompileOutput {
  std::vector<uint32_t> words;
  std::string messages;
  bool ok = false;
};

CompileOutput compile_text(shaderc_compiler_t compiler, shaderc_compile_options_t options, int32_t type,
                           const std::string& text, const std::string& input_name) {
  CompileOutput out;
  ++g_compiler_invocations;
  shaderc_compilation_result_t result = shaderc_compile_into_spv(
      compiler, text.data(), text.size(), kind_of(type), input_name.c_str(), "main", options);
  if (!result) {
    out.messages = "shaderc returned no result for " + input_name;
    return out;
  }
  const char* message = shaderc_result_get_error_message(result);
  if (message) out.messages = message;
  if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
    size_t length = shaderc_result_get_length(result);
    out.words.resize(length / 4);
    if (!out.words.empty()) std::memcpy(out.words.data(), shaderc_result_get_bytes(result), out.words.size() * 4);
    out.ok = !out.words.empty();
  }
  shaderc_result_release(result);
  return out;
}

}  // namespace

uint64_t shaderCompilerInvocationCount() { return g_compiler_invocations; }

std::string shaderAssembleText(const std::string& source, const ShaderDefines& defines,
                               const std::string& path) {
  // The source's own version line goes first; where it stood it becomes a
  // comment, so the source keeps its line count.
  std::string body = source;
  std::string version_line = "#version 460\n";
  size_t at = body.find("#version");
  if (at != std::string::npos) {
    size_t line_break = body.find('\n', at);
    version_line =
        line_break == std::string::npos ? body.substr(at) + "\n" : body.substr(at, line_break - at + 1);
    body[at] = '/';
    body[at + 1] = '/';
  }
  // The marker makes the compiler count the source's lines from 1 under the
  // stage's own path, whatever the header above it holds.
  return version_line + kExtensionLines + shaderDefinesText(defines) + fmt::format("#line 1 \"{0}\"\n", path) +
         body;
}

namespace {

// What a compilation tells: a build prints and logs its failures; a compilation ahead
// of the build keeps quiet, as the build does it again and reports then.
enum class Reporting { kReport, kQuiet };

// The compiler library builds its tables of built-in symbols when the first compiler
// object appears and drops them when the last one goes, and a compiler object costs
// its set-up on every creation: each thread that compiles (the main thread, the
// workers compiling ahead) keeps one compiler for its whole life, so neither is paid
// per stage. A compiler is used by one thread only.
shaderc_compiler_t thread_compiler() {
  struct Held {
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    ~Held() {
      if (compiler) shaderc_compiler_release(compiler);
    }
  };
  static thread_local Held held;
  return held.compiler;
}

// Compiles the text into `reflection` (cleared first), without the cache's SPIR-V and
// metadata files. True when the stage compiled and every file it wrote was written
// whole (the regenerated GLSL, which the SPIR-V's debug information names).
bool compile_uncached(ShaderReflection& reflection, const std::string& name, const std::string& text,
                      int32_t type, Reporting reporting) {
  const bool report = reporting == Reporting::kReport;
  reflection.Clear();
  shaderc_compiler_t compiler = thread_compiler();
  shaderc_compile_options_t options = make_options(type, 1);
  bool complete = false;

  CompileOutput first = compile_text(compiler, options, type, text, name);
  if (!first.ok) {
    reflection.messages.push_back(first.messages);
    if (report) {
      std::printf("name:<%s>\n", name.c_str());
      std::printf("%s\n", first.messages.c_str());
    }
  } else {
    std::string glsl;
    std::set<std::string> unbound;
    std::string error;
    if (!spirvRegenerateGlsl(first.words, type, glsl, unbound, error)) {
      reflection.messages.push_back(error);
      if (report) LOG_ERROR_AT("SPIRVCompileFromString", "Compilation Error:%s", error.c_str());
    } else {
      MurmurHash128 h = MurmurHash3_x64_128(glsl.data(), static_cast<int32_t>(glsl.size()), 0);
      const std::string glsl_name = fmt::format("{0:x}{1:x}_{2}.glsl", h.h1, h.h2, shaderStageTypeTag(type));
      const std::string glsl_path = spirvCacheGlslPath(glsl_name);
      const bool glsl_written = spirvWriteCacheGlsl(
          glsl_name, glsl, report ? CacheWriteFailure::kLog : CacheWriteFailure::kSilent);
      shaderc_compile_options_t final_options = make_options(type, 0);
      CompileOutput second = compile_text(compiler, final_options, type, glsl, glsl_path);
      shaderc_compile_options_release(final_options);
      reflection.spirv = std::move(second.words);
      reflection.messages.push_back(second.messages);
      if (!second.ok) {
        reflection.spirv.clear();
        if (report) LOG_ERROR_AT("SPIRVCompileFromString", "Compilation Error:%s", second.messages.c_str());
      } else if (!spirvReflect(reflection.spirv, type, unbound, reflection, error)) {
        reflection.spirv.clear();
        reflection.messages.push_back(error);
        if (report) LOG_ERROR_AT("SPIRVCompileFromString", "Compilation Error:%s", error.c_str());
      } else {
        complete = glsl_written;
      }
    }
  }

  shaderc_compile_options_release(options);
  return complete;
}

}  // namespace

void SPIRVCompileFromString(ShaderReflection& reflection, const std::string& name, const std::string& text,
                            int32_t type) {
  std::string key = spirvCacheKey(text, type);
  reflection.Clear();

  if (spirvReadCacheBinary(key, reflection) && read_final_spirv_compilation_output_meta(key, reflection))
    return;

  compile_uncached(reflection, name, text, type, Reporting::kReport);
  spirvWriteCacheBinary(key, reflection);
  spirvWriteCacheMeta(key, reflection);
}

bool spirvCompileAhead(const std::string& name, const std::string& text, int32_t type) {
  const std::string key = spirvCacheKey(text, type);
  ShaderReflection reflection;
  if (!compile_uncached(reflection, name, text, type, Reporting::kQuiet)) return false;
  // The SPIR-V file first: an entry without its metadata is a miss, never a wrong hit.
  return spirvWriteCacheBinary(key, reflection, CacheWriteFailure::kSilent) &&
         spirvWriteCacheMeta(key, reflection, CacheWriteFailure::kSilent);
}

ShaderStagePtr compile_shader(const std::string& name, const std::string& path, const std::string& source,
                              int32_t type, const std::vector<std::string>& included,
                              const std::vector<std::string>& notes, const ShaderDefines& defines) {
  if (type < SHADER_STAGE_FRAGMENT || type > SHADER_STAGE_COMPUTE) {
    LOG_ERROR("Incorrect shader type:0x%x", static_cast<unsigned>(type));
    return nullptr;
  }
  ShaderStageCache& cache = shaderStageCache();
  ShaderStageCacheKey key{source, defines, type};
  auto hit = cache.stages.find(key);
  if (hit != cache.stages.end())
    ++cache.hits;
  else
    ++cache.misses;
  // The same build from the same files: the cached stage itself, so its SPIR-V,
  // reflection and text are held once however many programs (every renderer's
  // material clones) use it.
  if (hit != cache.stages.end() && !source.empty()) {
    const ShaderStagePtr& cached = hit->second;
    if (cached->path == path && cached->name == name && cached->included == included) return cached;
  }

  auto stage = std::make_shared<ShaderStage>();
  stage->name = name;
  stage->path = path;
  stage->source = source;
  stage->included = included;
  stage->notes = notes;

  if (source.empty()) {
    stage->failed = 1;
    stage->id = -1;
    return stage;
  }

  if (hit != cache.stages.end()) {
    const ShaderStagePtr& cached = hit->second;
    stage->id = cached->id;
    stage->failed = cached->failed;
    stage->reflection = cached->reflection;
    stage->notes = cached->notes;
    stage->local_size_x = cached->local_size_x;
    stage->local_size_y = cached->local_size_y;
    stage->local_size_z = cached->local_size_z;
    return stage;
  }

  std::string text = shaderAssembleText(source, defines, path);
  SPIRVCompileFromString(stage->reflection, name, text, type);
  if (type == SHADER_STAGE_COMPUTE) {
    stage->local_size_x = stage->reflection.local_size_x;
    stage->local_size_y = stage->reflection.local_size_y;
    stage->local_size_z = stage->reflection.local_size_z;
  }
  if (stage->reflection.spirv.empty()) {
    stage->failed = 1;
    EventLog::AddLog("%s", shaderFileTableText(name, path, included).c_str());
    for (const std::string& message : stage->reflection.messages) EventLog::AddLog("%s", message.c_str());
  } else {
    cache.stages.emplace(std::move(key), stage);
  }
  return stage;
}
