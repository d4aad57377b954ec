#pragma once
// Turns preprocessed shader text into compiled stages.
// - compile_shader: the in-memory stage cache first, then the full text (version
//   line, fixed extensions, defines, source) through SPIRVCompileFromString;
//   failures go to the editor's event log with a table of the stage's files.
// - SPIRVCompileFromString: the disk cache first; on a miss shaderc compiles the
//   text, SPIRV-Cross renumbers the bindings into the stage's descriptor set and
//   regenerates GLSL, which shaderc compiles again; the final words are reflected
//   and the entry is written to the disk cache.
// - spirvCompileAhead: the same compilation without a trace, for filling the disk
//   cache ahead of the builds (shader_precompile.h).
// compile_shader is main-thread only (the in-memory stage cache, the event log).
// SPIRVCompileFromString and spirvCompileAhead may run on several threads at once: a
// new shaderc compiler and SPIRV-Cross context is made per compilation, the disk cache
// replaces files whole, and the log takes one line at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/shader/shader_types.h"

// Null for a type outside 0 to 5. An empty source gives a failed stage with id -1.
ShaderStagePtr compile_shader(const std::string& name, const std::string& path, const std::string& source,
                              int32_t type, const std::vector<std::string>& included,
                              const std::vector<std::string>& notes, const ShaderDefines& defines);

// The complete text handed to the compiler: the source's first "#version" line (or
// "#version 460"), the fixed extension lines, the define lines, a marker that
// numbers the source's lines from 1 under `path`, then the source with that
// version line commented out in place.
std::string shaderAssembleText(const std::string& source, const ShaderDefines& defines,
                               const std::string& path);

// Fills `reflection` for the complete stage text; empty spirv means failure, with
// the compiler's messages in reflection.messages.
void SPIRVCompileFromString(ShaderReflection& reflection, const std::string& name, const std::string& text,
                            int32_t type);

// Compiles the stage text as SPIRVCompileFromString does on a cache miss, but prints,
// logs and reports nothing, and writes the cache entry only when the stage compiled
// and every file it wrote was written whole; true then. A stage that fails here is
// left to its build, which compiles it again and reports as it always does. `name` is
// the name the build gives the stage (it enters the SPIR-V's debug information).
bool spirvCompileAhead(const std::string& name, const std::string& text, int32_t type);

// How many times shaderc has been asked to compile in this process (a cache hit
// asks it nothing).
uint64_t shaderCompilerInvocationCount();
