/*
 * Turns shader files or texts into stages, groups the stages into programs and brings a program up
 * to date when one of its files changes. A source is preprocessed and handed to compile_shader,
 * the stages are moved into a ShaderProgram, and that program is registered as owner of the files
 * its stages read. Registration has to follow the build, because the include lists come from the
 * finished stages. A reload runs the same builders to get a second, temporary program with its own
 * watch entries. On success its stages and id move into the old program; on failure just its watch
 * entries can be handed over.
 */
#include "engine/api/shader/shader_program.h"

#include <fmt/format.h>

#include <vector>

#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "engine/api/shader/shader_source_cache.h"
#include "system/event_log.h"
#include "system/file_watch.h"
#include "system/log.h"

namespace {

// Advances on each construction, so a clone and the temporary program of a reload use up a number
// too, and the ids in use can have gaps.
int32_t g_program_counter = 0;

// The stages of a program in the order reregistration and reload visit them.
std::vector<ShaderStage*> stages_in_reload_order(const ShaderProgram& program) {
  // The pointers are borrowed from the program's shared pointers, so the list must not be used
  // after a reload has replaced the stages.
  std::vector<ShaderStage*> out;
  for (const ShaderStagePtr& stage : {program.fragment, program.vertex, program.compute, program.geometry})
    if (stage) out.push_back(stage.get());
  if (program.tessellation) {
    if (program.tessellation->control) out.push_back(program.tessellation->control.get());
    if (program.tessellation->evaluation) out.push_back(program.tessellation->evaluation.get());
  }
  return out;
}

// Graphics registration order: vertex, fragment, geometry, tessellation control,
// tessellation evaluation.
std::vector<ShaderStage*> graphics_stages(const ShaderProgram& program) {
  std::vector<ShaderStage*> out;
  for (const ShaderStagePtr& stage : {program.vertex, program.fragment, program.geometry})
    if (stage) out.push_back(stage.get());
  if (program.tessellation) {
    if (program.tessellation->control) out.push_back(program.tessellation->control.get());
    if (program.tessellation->evaluation) out.push_back(program.tessellation->evaluation.get());
  }
  return out;
}

// with_paths is false for programs built from text, whose stage path is a label such as
// "[text:blur]" rather than a file to watch. The owner is passed as a raw pointer; it stays valid
// while the unique_ptr around the program is moved, as the program itself keeps its heap address.
void register_files(ShaderProgram* program, const std::vector<ShaderStage*>& stages, bool with_paths) {
  if (with_paths)
    for (const ShaderStage* stage : stages) resRegister(stage->path, shaderReloadCallback, program);
  for (const ShaderStage* stage : stages)
    for (const std::string& file : stage->included) resRegister(file, shaderReloadCallback, program);
}

// A missing stage gives an empty path, which shaderBuildProgram takes as "leave this stage out",
// so a program without a geometry stage still has none after a reload.
std::string path_of(const ShaderStagePtr& stage) { return stage ? stage->path : std::string(); }

}  // namespace

ShaderProgram::ShaderProgram() : id(++g_program_counter) {}

// The watch knows the program by raw pointer, so an entry left behind would call
// shaderReloadCallback with a dead owner. The temporary program of a reload relies on this as
// well, to drop entries that were not handed over.
ShaderProgram::~ShaderProgram() { resUnregisterOwner(shaderReloadCallback, this); }

std::unique_ptr<ShaderProgram> ShaderProgram::Clone() const {
  auto clone = std::make_unique<ShaderProgram>();
  clone->defines = defines;
  clone->vertex = vertex;
  clone->fragment = fragment;
  clone->compute = compute;
  clone->geometry = geometry;
  // The pair is copied while the two stages in it stay shared, so a later reload of either program
  // replaces its own pair and leaves the other's alone.
  if (tessellation) clone->tessellation = std::make_unique<ShaderTessellationStages>(*tessellation);
  // Replaces the number the constructor has just taken. The ids of the two programs part again
  // once one of them reloads.
  clone->id = id;
  clone->failed = failed;
  clone->name = name;
  clone->texts = texts;
  clone->hot_reload = hot_reload;
  return clone;
}

// The lists start empty for each stage, which is what makes "#include" once per stage and not once
// per program. On a preprocessing failure compile_shader gets an empty text, but still the path
// and the includes gathered so far, so these files can be watched. Errors were already logged by
// shaderLoadPreprocessInclude.
ShaderStagePtr shaderBuildFromFile(const std::string& path, int32_t type, const ShaderDefines& defines) {
  std::vector<std::string> included, notes;
  PreprocessResult pre = shaderLoadPreprocessInclude(path, defines, included, notes);
  return compile_shader(path, path, pre.ok ? pre.text : std::string(), type, included, notes, defines);
}

ShaderStagePtr shaderBuildGenericFromString(const std::string& name, const std::string& source, int32_t type,
                                            const ShaderDefines& defines) {
  // A name "blur" gives "[text:blur]". It appears in the "#line" markers and holds no folder, so
  // quoted includes are looked up from the asset base.
  std::string path = fmt::format("[text:{0}]", name);
  std::vector<std::string> included, notes;
  PreprocessResult pre = shaderPreprocessInclude(source, path, defines, included, notes);
  // shaderPreprocessInclude just returns its errors, so they are reported here, unlike in
  // shaderBuildFromFile. They go through "%s" because an error can quote shader text, and a
  // percent sign in it must not be read as a format.
  if (!pre.ok) {
    std::string message = fmt::format("Failed to preprocess: <{0}>", name);
    LOG_ERROR("%s", message.c_str());
    EventLog::AddLine("%s", message.c_str());
    for (const std::string& error : pre.errors) {
      LOG_ERROR("  %s", error.c_str());
      EventLog::AddLine("%s", error.c_str());
    }
    return compile_shader(name, path, std::string(), type, included, notes, defines);
  }
  return compile_shader(name, path, pre.text, type, included, notes, defines);
}

std::unique_ptr<ShaderProgram> shaderCreateGraphicsProgram(ShaderStagePtr vertex, ShaderStagePtr fragment,
                                                           std::unique_ptr<ShaderTessellationStages> tessellation,
                                                           ShaderStagePtr geometry) {
  auto program = std::make_unique<ShaderProgram>();
  program->vertex = std::move(vertex);
  program->fragment = std::move(fragment);
  program->tessellation = std::move(tessellation);
  program->geometry = std::move(geometry);
  // Every present stage counts, so a program whose vertex stage failed is failed
  // even without a fragment stage; without a vertex stage nothing can be drawn.
  uint32_t failed = program->vertex ? 0u : 1u;
  // graphics_stages leaves out null stages, so each pointer can be dereferenced. With flags 0 for
  // vertex and 1 for fragment the result is 1.
  for (const ShaderStage* stage : graphics_stages(*program)) failed |= stage->failed;
  program->failed = failed;
  return program;
}

std::unique_ptr<ShaderProgram> shaderCreateComputeProgram(ShaderStagePtr compute) {
  if (!compute) return nullptr;
  auto program = std::make_unique<ShaderProgram>();
  // Has to be read before the move below, which leaves compute null.
  program->failed = compute->failed;
  program->compute = std::move(compute);
  return program;
}

std::unique_ptr<ShaderProgram> shaderBuildProgram(const std::string& vertex_path, const std::string& fragment_path,
                                                  const std::string& tess_control_path,
                                                  const std::string& tess_evaluation_path,
                                                  const std::string& geometry_path, const ShaderDefines& defines) {
  ShaderStagePtr vertex = shaderBuildFromFile(vertex_path, SHADER_STAGE_VERTEX, defines);
  ShaderStagePtr fragment;
  if (!fragment_path.empty()) fragment = shaderBuildFromFile(fragment_path, SHADER_STAGE_FRAGMENT, defines);
  std::unique_ptr<ShaderTessellationStages> tessellation;
  // With just one of the two paths given, neither stage is built and tessellation stays null.
  if (!tess_control_path.empty() && !tess_evaluation_path.empty()) {
    tessellation = std::make_unique<ShaderTessellationStages>();
    tessellation->control = shaderBuildFromFile(tess_control_path, SHADER_STAGE_TESS_CONTROL, defines);
    tessellation->evaluation = shaderBuildFromFile(tess_evaluation_path, SHADER_STAGE_TESS_EVALUATION, defines);
  }
  ShaderStagePtr geometry;
  if (!geometry_path.empty()) geometry = shaderBuildFromFile(geometry_path, SHADER_STAGE_GEOMETRY, defines);

  auto program = shaderCreateGraphicsProgram(std::move(vertex), std::move(fragment), std::move(tessellation),
                                             std::move(geometry));
  // Runs for a failed program too: its files must be watched, or correcting them would not trigger
  // a rebuild.
  register_files(program.get(), graphics_stages(*program), true);
  program->defines = defines;
  return program;
}

std::unique_ptr<ShaderProgram> shaderBuildProgramVF(const std::string& vertex_path,
                                                    const std::string& fragment_path, const ShaderDefines& defines) {
  return shaderBuildProgram(vertex_path, fragment_path, "", "", "", defines);
}

std::unique_ptr<ShaderProgram> shaderBuildProgramVFG(const std::string& vertex_path,
                                                     const std::string& fragment_path,
                                                     const std::string& geometry_path, const ShaderDefines& defines) {
  return shaderBuildProgram(vertex_path, fragment_path, "", "", geometry_path, defines);
}

std::unique_ptr<ShaderProgram> shaderBuildCompute(const std::string& compute_path, const ShaderDefines& defines) {
  auto program = shaderCreateComputeProgram(shaderBuildFromFile(compute_path, SHADER_STAGE_COMPUTE, defines));
  // Counts on the stage builder returning a stage even when the build failed; a null stage would
  // have made the program null as well.
  register_files(program.get(), {program->compute.get()}, true);
  program->defines = defines;
  return program;
}

std::unique_ptr<ShaderProgram> shaderBuildProgramFromStrings(const std::string& name,
                                                             const std::string& vertex_text,
                                                             const std::string& fragment_text,
                                                             const ShaderDefines& defines) {
  ShaderStagePtr vertex = shaderBuildGenericFromString(name, vertex_text, SHADER_STAGE_VERTEX, defines);
  ShaderStagePtr fragment = shaderBuildGenericFromString(name, fragment_text, SHADER_STAGE_FRAGMENT, defines);
  auto program = shaderCreateGraphicsProgram(std::move(vertex), std::move(fragment), nullptr, nullptr);
  register_files(program.get(), graphics_stages(*program), false);
  // Having texts is also what marks a program as built from strings: shaderReloadProgram tests it
  // before it looks at stage paths.
  program->texts = std::make_shared<const ShaderProgramTexts>(ShaderProgramTexts{name, vertex_text, fragment_text});
  program->defines = defines;
  return program;
}

std::unique_ptr<ShaderProgram> shaderBuildComputeFromString(const std::string& name, const std::string& compute_text,
                                                            const ShaderDefines& defines) {
  auto program =
      shaderCreateComputeProgram(shaderBuildGenericFromString(name, compute_text, SHADER_STAGE_COMPUTE, defines));
  register_files(program.get(), {program->compute.get()}, false);
  // The compute text is the fourth field, after the empty vertex and fragment texts. A reload
  // picks this builder when both texts and a compute stage are present.
  program->texts = std::make_shared<const ShaderProgramTexts>(ShaderProgramTexts{name, "", "", compute_text});
  program->defines = defines;
  return program;
}

// The path is read from the entry before the reload, and the entry is not touched afterwards: a
// successful reload removes the program's old entries, which can include this one.
bool shaderReloadCallback(ResourceWatchEntry* entry, void* owner) {
  // The change the watch saw is the one the rebuild must read.
  if (entry) shaderSourceForget(entry->path);
  return shaderReloadProgram(static_cast<ShaderProgram*>(owner));
}

bool shaderReloadProgram(ShaderProgram* program) {
  if (!program) return false;
  std::unique_ptr<ShaderProgram> rebuilt;
  // Texts are tested first because a program built from strings also has stages, whose paths are
  // labels that cannot be read as files.
  if (program->texts && program->compute) {
    rebuilt = shaderBuildComputeFromString(program->texts->name, program->texts->compute, program->defines);
  } else if (program->texts) {
    rebuilt = shaderBuildProgramFromStrings(program->texts->name, program->texts->vertex, program->texts->fragment,
                                            program->defines);
  } else if (program->vertex) {
    const ShaderTessellationStages* tess = program->tessellation.get();
    rebuilt = shaderBuildProgram(program->vertex->path, path_of(program->fragment),
                                 tess ? path_of(tess->control) : std::string(),
                                 tess ? path_of(tess->evaluation) : std::string(), path_of(program->geometry),
                                 program->defines);
  } else if (program->compute) {
    rebuilt = shaderBuildCompute(program->compute->path, program->defines);
  } else {
    // With neither texts nor a vertex or compute stage there is nothing to rebuild, so the answer
    // is the present state: true for a default-constructed program, false for one that
    // shaderCreateGraphicsProgram made from a fragment stage alone.
    return program->failed == 0;
  }

  if (rebuilt->failed) {
    // The program keeps its stages, ids and flag, so passes go on drawing with
    // the last good build. The rebuilt program's files (an edited file, a newly
    // included one) join the ones already watched, so a fix reloads it.
    LOG_ERROR("Replacing resource for shader id %d with %d. Keeping old shader running", program->id,
              rebuilt->id);
    // The rebuilt program is destroyed on return and its destructor would remove these entries, so
    // they change owner first. The old entries are kept alongside them.
    if (program->hot_reload) resReassignOwner(shaderReloadCallback, rebuilt.get(), program);
    return false;
  }

  // The old entries go first, so files that are no longer included stop being watched. Done after
  // the handover below, this would remove the new entries too.
  resUnregisterOwner(shaderReloadCallback, program);
  // Null stages are moved as well, so nothing of the old set remains. Clones have their own shared
  // pointers and go on with the stages from before the reload.
  program->vertex = std::move(rebuilt->vertex);
  program->fragment = std::move(rebuilt->fragment);
  program->compute = std::move(rebuilt->compute);
  program->geometry = std::move(rebuilt->geometry);
  program->tessellation = std::move(rebuilt->tessellation);
  // The id changes with the stages: if program 3 is reloaded by the ninth program constructed, it
  // becomes 9. Name, defines, texts and hot_reload are not touched.
  program->id = rebuilt->id;
  program->failed = rebuilt->failed;
  // Off hot reload, the rebuilt program's entries go with it: the build family watches
  // every file it reads, and handing them over would turn the watch back on.
  if (program->hot_reload) resReassignOwner(shaderReloadCallback, rebuilt.get(), program);

  std::string message;
  if (program->fragment)
    message = fmt::format("Shader reloaded successfully: {0} {1}\n", path_of(program->vertex),
                          program->fragment->path);
  else if (program->compute)
    message = fmt::format("Shader reloaded successfully: {0}\n", program->compute->path);
  else
    message = "Shader reloaded successfully\n";
  EventLog::AddLog("%s", message.c_str());
  return true;
}

void shaderReregisterProgram(ShaderProgram* program) {
  if (!program) return;
  // Needed besides the entries: without the flag the next shaderReloadProgram would not hand its
  // new entries to this program.
  program->hot_reload = true;
  for (const ShaderStage* stage : stages_in_reload_order(*program)) {
    for (const std::string& file : stage->included) {
      // Removed before it is added, so the program's earlier entry for the file is replaced. A
      // file included by two stages passes through here twice.
      resUnregister(file, shaderReloadCallback, program);
      resRegister(file, shaderReloadCallback, program);
    }
    resUnregister(stage->path, shaderReloadCallback, program);
    resRegister(stage->path, shaderReloadCallback, program);
  }
}

void shaderUnregisterProgram(ShaderProgram* program) {
  if (!program) return;
  // Removing the entries alone would not last, since a rebuild registers its files again and hands
  // them over while the flag is set.
  program->hot_reload = false;
  resUnregisterOwner(shaderReloadCallback, program);
}
