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
// - Results made from kept texts (preprocessed stages) can be kept too: each read gives
//   the stamp of the version it returned, shaderSourceUnchanged checks one, and every
//   forget moves shaderSourceGeneration, after which such results are stale.
#include <sys/types.h>

#include <cstdint>
#include <string>

// What identifies one version of a file on disk.
struct ShaderSourceStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool valid = false;  // false: the file could not be stamped (missing, not a regular file)
  bool operator==(const ShaderSourceStamp&) const = default;
};

// The text of the asset file `name` up to its first zero byte, in text; false when
// the file cannot be read. Quietly: not recorded as used and not reported. stamp, when
// given, receives the version the text belongs to (or an invalid stamp).
bool shaderSourceRead(const std::string& name, bool quiet, std::string& text, ShaderSourceStamp* stamp = nullptr);
// True while the asset file `name` is the regular file version `stamp` names (one stat).
bool shaderSourceUnchanged(const std::string& name, const ShaderSourceStamp& stamp);
// Moves on every forget (one file or all).
uint64_t shaderSourceGeneration();
// Drops the kept text of the asset file `name`, if any.
void shaderSourceForget(const std::string& name);
// Drops every kept text.
void shaderSourceForgetAll();
