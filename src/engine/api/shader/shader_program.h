#pragma once
// Shader programs: the compiled stages a pass draws or dispatches with, built from
// template files under "shaders/" or from a component's text, with their defines.
// - The build family registers every file a program was built from for hot
//   reload (owner = the program, callback = shaderReloadCallback); a change
//   rebuilds the program in place, so every holder of the program pointer sees
//   the new stages.
// - A rebuild that fails leaves the program exactly as it was (stages, ids,
//   failed flag): the last good stages keep running, the compiler's messages are
//   in the event log, and the edited files stay watched, so fixing them reloads.
// - Stages are shared (programs, clones and the stage cache hold them through
//   shared pointers); ids of stages and programs are never reused.
// - Destroying a program removes its hot-reload entries.
// - A program taken off hot reload (shaderUnregisterProgram) stays off: its own
//   rebuilds (shaderReloadProgram, as a material's rebuild calls it) watch nothing, and
//   its clones start off as well, until shaderReregisterProgram turns it on again.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/api/shader/shader_types.h"

struct ResourceWatchEntry;

struct ShaderTessellationStages {
  ShaderStagePtr evaluation;
  ShaderStagePtr control;
};

// The texts of a program built from strings: a reload rebuilds from them, as
// there is no file of its own to read.
struct ShaderProgramTexts {
  std::string name;
  std::string vertex;
  std::string fragment;
  std::string compute;  // set for a compute program built from text (then no vertex or fragment)
};

struct ShaderProgram {
  ShaderProgram();  // takes the next id of the process-wide program counter (from 1)
  ~ShaderProgram();
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  // Same stages (shared), a copy of the defines, the same id, name, failed flag and
  // hot_reload switch. Not registered for hot reload (see shaderReregisterProgram).
  std::unique_ptr<ShaderProgram> Clone() const;

  ShaderDefines defines;  // kept so that a reload rebuilds with the same defines
  ShaderStagePtr vertex;
  ShaderStagePtr fragment;
  ShaderStagePtr compute;
  ShaderStagePtr geometry;
  std::unique_ptr<ShaderTessellationStages> tessellation;  // null without tessellation
  int32_t id;
  uint32_t failed = 0;  // non-zero: the program cannot be used
  std::string name;
  std::shared_ptr<const ShaderProgramTexts> texts;  // programs built from strings only
  // Off: no file change rebuilds this program, and a rebuild watches nothing for it
  // (a component whose program carries its own texts rebuilds it itself).
  bool hot_reload = true;
};

// Stage builders. A file or text that cannot be preprocessed gives a failed stage
// with id -1 (it keeps its path, so the program can still be reloaded).
ShaderStagePtr shaderBuildFromFile(const std::string& path, int32_t type, const ShaderDefines& defines);
ShaderStagePtr shaderBuildGenericFromString(const std::string& name, const std::string& source, int32_t type,
                                            const ShaderDefines& defines);

// Holds the given stages. failed is the OR of every present stage's flag; a
// missing vertex stage makes it failed.
std::unique_ptr<ShaderProgram> shaderCreateGraphicsProgram(ShaderStagePtr vertex, ShaderStagePtr fragment,
                                                           std::unique_ptr<ShaderTessellationStages> tessellation,
                                                           ShaderStagePtr geometry);
// Null when the stage is null.
std::unique_ptr<ShaderProgram> shaderCreateComputeProgram(ShaderStagePtr compute);

// The build family: never null. Empty paths leave stages out (the tessellation
// pair needs both of its paths); the vertex stage is always built.
std::unique_ptr<ShaderProgram> shaderBuildProgram(const std::string& vertex_path, const std::string& fragment_path,
                                                  const std::string& tess_control_path,
                                                  const std::string& tess_evaluation_path,
                                                  const std::string& geometry_path, const ShaderDefines& defines);
std::unique_ptr<ShaderProgram> shaderBuildProgramVF(const std::string& vertex_path,
                                                    const std::string& fragment_path, const ShaderDefines& defines);
std::unique_ptr<ShaderProgram> shaderBuildProgramVFG(const std::string& vertex_path,
                                                     const std::string& fragment_path,
                                                     const std::string& geometry_path, const ShaderDefines& defines);
std::unique_ptr<ShaderProgram> shaderBuildCompute(const std::string& compute_path, const ShaderDefines& defines);
// Both stages are named `name`; only the files the texts include are watched.
std::unique_ptr<ShaderProgram> shaderBuildProgramFromStrings(const std::string& name,
                                                             const std::string& vertex_text,
                                                             const std::string& fragment_text,
                                                             const ShaderDefines& defines);

// One compute stage built from the text, named `name`; only the files the text
// includes are watched, and a change of one rebuilds from the kept text.
std::unique_ptr<ShaderProgram> shaderBuildComputeFromString(const std::string& name, const std::string& compute_text,
                                                            const ShaderDefines& defines);

// The hot-reload callback of every shader file entry: reloads the owner program.
bool shaderReloadCallback(ResourceWatchEntry* entry, void* owner);
// Rebuilds the program in place from its own files (or texts) and defines. True
// when the program is usable afterwards with the new stages; false when the
// rebuild failed (the program keeps running as it was).
bool shaderReloadProgram(ShaderProgram* program);
// Re-registers every file of every stage for this program (fresh file stamps; a
// clone becomes registered) and turns its hot reload on. Null does nothing.
void shaderReregisterProgram(ShaderProgram* program);
// Removes every hot-reload entry of the program and keeps it off hot reload (see
// hot_reload). Null does nothing.
void shaderUnregisterProgram(ShaderProgram* program);
