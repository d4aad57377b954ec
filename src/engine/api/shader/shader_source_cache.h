#pragma once
// Shader source files read once: the text of every asset file the preprocessor reads
// (templates and their includes), kept while the file is unchanged, so that hundreds of
// programs built from the same files at start-up do not read them again and again.
// - A file counts as unchanged while its device, inode, size and modification time
//   (to the nanosecond) are the ones it had when it was read; every read looks at them
//   (one stat), so a program built after an edit gets the edited text even before the
//   file watch has seen the change.
// - The file watch's change that reloads a program forgets the changed file's text too
//   (shaderReloadCallback), and the reload reads it afresh.
// - A read still counts as a use of the file ("resources_used.txt" gets its line, as a
//   read from disk would give it) unless it is quiet. Missing or unreadable files are
//   not kept and are reported as the data layer reports them.
// - Callable from any thread (one lock); texts live until forgotten.
#include <string>

// The text of the asset file `name` up to its first zero byte, in text; false when
// the file cannot be read. Quietly: not recorded as used and not reported.
bool shaderSourceRead(const std::string& name, bool quiet, std::string& text);
// Drops the kept text of the asset file `name`, if any.
void shaderSourceForget(const std::string& name);
// Drops every kept text.
void shaderSourceForgetAll();
