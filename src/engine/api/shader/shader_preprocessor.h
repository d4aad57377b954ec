#pragma once
// The shader include preprocessor: a line-based pass of our own, run before the
// GLSL compiler, over a template file or a component's text.
// - "#include <p>" / "#include \"p\"": splices a file once per stage ("<p>" is
//   relative to the asset base, "\"p\"" to the including file's folder, or to the
//   asset base in a text without a folder, such as a component's program);
//   "#include_multiple" splices it every time. A name that leads out of the asset
//   folder (dataIsInsideAssetFolder) is refused with an error saying so.
// - "#inline <NAME>": pastes the value of the define NAME (nothing when absent).
// - "#note text": becomes a comment; the text is collected for the stage.
// - "#line" markers keep the compiler's file names and line numbers pointing into
//   the file each line came from.
// - An include or inline cycle is an error reported once; the run stops. A file is
//   recognised under any spelling of its path ("./a.glsl", "x/../a.glsl").
// Directives are recognised only at the first character of a line. Everything
// else (#define, #ifdef, ...) is left to the compiler. Main thread only.
#include <string>
#include <vector>

#include "engine/api/shader/shader_types.h"

struct PreprocessResult {
  std::string text;
  std::vector<std::string> errors;  // from this text and everything it spliced
  bool ok = false;
};

// Longest source line accepted (the line buffer holds this plus a terminator).
constexpr size_t kShaderMaxLineLength = 8191;

// One run over a text. current_path names the text in "#line" markers and is the
// base of quoted includes. included and notes are shared by all nested runs of one
// stage: a spliced file is appended after its own text was processed.
PreprocessResult shaderPreprocessInclude(const std::string& text, const std::string& current_path,
                                         const ShaderDefines& defines,
                                         std::vector<std::string>& included,
                                         std::vector<std::string>& notes);

// Reads the asset file `path` and preprocesses it; logs failures (and hands them
// to the event log). On failure ok is false and the text empty. A result holding
// "#define DUMP_PREPROCESSED 1" is also written to "<file name>.pp" in the
// working folder.
PreprocessResult shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                             std::vector<std::string>& included,
                                             std::vector<std::string>& notes);

// The same result as shaderLoadPreprocessInclude, without a trace: nothing is logged
// or handed to the event log, no file is recorded as used and no dump is written. For
// reading a stage ahead of the build that will read (and report) it.
PreprocessResult shaderLoadPreprocessIncludeQuietly(const std::string& path, const ShaderDefines& defines,
                                                    std::vector<std::string>& included,
                                                    std::vector<std::string>& notes);

// "0:<name><path>\n" then "i:<file>\n" per included file: the table that lets a
// reader map the compiler's file references back to files.
std::string shaderFileTableText(const std::string& name, const std::string& path,
                                const std::vector<std::string>& included);
