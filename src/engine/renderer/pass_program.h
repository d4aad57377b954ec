#pragma once
// How a pass describes and builds the programs it owns: one row per program (a vertex
// and fragment pair, or a compute shader alone) with its defines. Each pass keeps its
// rows and the built programs in its own file; its Setup builds them through here and
// its shader requests come from the same rows, so what start-up compiles ahead is what
// the pass builds.
// - A program whose build failed is null: the pass skips its work rather than beginning
//   a broken pipeline.
// - Main thread only.
#include <memory>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "engine/api/shader/shader_program.h"

struct PassProgramRow {
  const char* vertex = nullptr;               // null: a compute program
  const char* fragment_or_compute = nullptr;  // the fragment stage, or the compute stage
  ShaderDefines defines;
};

std::unique_ptr<ShaderProgram> passBuildProgram(const PassProgramRow& row);
void passAppendShaderRequests(std::vector<ShaderStageRequest>& requests, const PassProgramRow& row);
