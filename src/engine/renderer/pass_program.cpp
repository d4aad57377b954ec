/*
 * Turns a row into a built program or into requests for compiling its stages ahead.
 */
#include "engine/renderer/pass_program.h"

std::unique_ptr<ShaderProgram> passBuildProgram(const PassProgramRow& row) {
  std::unique_ptr<ShaderProgram> program = row.vertex
                                               ? shaderBuildProgramVF(row.vertex, row.fragment_or_compute, row.defines)
                                               : shaderBuildCompute(row.fragment_or_compute, row.defines);
  // Folds a failed build into null, so callers have one case to test.
  if (program && program->failed) program.reset();
  return program;
}

void passAppendShaderRequests(std::vector<ShaderStageRequest>& requests, const PassProgramRow& row) {
  // Must branch on vertex just as passBuildProgram does.
  if (row.vertex)
    shaderAppendProgramRequests(requests, row.vertex, row.fragment_or_compute, "", "", "", row.defines);
  else
    shaderAppendComputeRequest(requests, row.fragment_or_compute, row.defines);
}
