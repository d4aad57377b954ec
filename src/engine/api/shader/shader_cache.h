#pragma once
// The on-disk shader cache: per stage text, the SPIR-V words and the reflection
// metadata, plus the regenerated GLSL of every compiled stage for inspection.
// - Folder: the "-shader_tmp" value followed by "/QZXVandrelShaderCache" when
//   that option has a value, else the asset base folder. Computed on first use
//   and kept for the run. Files lie in its two subfolders below, whose names
//   the effect framework shares.
// - Key: MurmurHash3 x64 128 of the complete stage text followed by the compiler
//   identity, as "<h1 hex><h2 hex>_<TAG>". Any change of source, include, define,
//   header or compiler selects other files, so a stale entry is never served.
// - Entries are written whole (temporary file, then rename; each writer its own
//   temporary name) and never deleted. An entry that is missing, empty, of another
//   word count or whose metadata cannot be read counts as a miss. A failed write logs
//   an error (unless it was asked to stay silent); the build goes on.
// - Any thread: the folder is computed under a lock, and files are only replaced
//   whole, so concurrent writers of one file leave one complete copy.
#include <cstdint>
#include <string>

#include "engine/api/shader/shader_types.h"

// The cache's subfolders: compiled SPIR-V with its metadata, and the GLSL text of
// every compiled stage.
inline constexpr char kShaderCacheFolderName[] = "shaders_cache";
inline constexpr char kShaderGlslFolderName[] = "shaders_tmp_glsl";

std::string shaderCacheFolder();
// Forgets the computed folder so the next use reads the command line again
// (tests and benchmarks that switch folders).
void shaderCacheFolderReset();

// Names the compiler libraries and our compile options; part of every key.
const std::string& shaderCompilerIdentity();

std::string spirvCacheKey(const std::string& text, int32_t type);
std::string spirvCacheBinaryPath(const std::string& key);
std::string spirvCacheMetaPath(const std::string& key);

// Loads the SPIR-V file of a key into reflection.spirv (whole words only). False
// when the file is missing, empty or not a whole number of words.
bool spirvReadCacheBinary(const std::string& key, ShaderReflection& reflection);
// Reads the metadata of a key into a reflection whose spirv already holds the
// words of the SPIR-V file; true when the entry is valid. Leaves everything but
// spirv untouched when it is not.
bool read_final_spirv_compilation_output_meta(const std::string& key, ShaderReflection& reflection);

// True when both files of a key exist and are not empty (a cheap probe that reads
// and logs nothing; the lookup above still decides whether the entry is valid).
bool spirvCacheEntryPresent(const std::string& key);

// What a write that fails does: a build logs it; a compilation ahead of the build
// stays silent, as the build then misses, compiles and writes (and logs) itself.
enum class CacheWriteFailure { kLog, kSilent };

// True when the file was written whole.
bool spirvWriteCacheBinary(const std::string& key, const ShaderReflection& reflection,
                           CacheWriteFailure on_failure = CacheWriteFailure::kLog);
bool spirvWriteCacheMeta(const std::string& key, const ShaderReflection& reflection,
                         CacheWriteFailure on_failure = CacheWriteFailure::kLog);
// Where the regenerated GLSL of that file name lies.
std::string spirvCacheGlslPath(const std::string& file_name);
// Writes the text and a terminating zero byte to spirvCacheGlslPath(file_name).
bool spirvWriteCacheGlsl(const std::string& file_name, const std::string& text,
                         CacheWriteFailure on_failure = CacheWriteFailure::kLog);
