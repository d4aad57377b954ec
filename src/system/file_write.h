#pragma once
// Whole-file writes that never leave a half-written file behind and never lose a save
// to another program: the bytes go to a temporary file beside the target, which is then
// renamed over it. Either the old file stays untouched or the new one is complete
// (except for a linked file written in place, below).
// - A target that is a symbolic link stays one: the write replaces the file at the end
//   of its chain of links (a relative link read from the link's own folder), in that
//   file's folder, and creates it there when it does not exist yet (a dangling link). A
//   chain of more than 40 links, a loop among them, fails with ELOOP.
// - The new file keeps the permission bits of the file it replaces (a file of mode 0444
//   stays 0444, and is replaced all the same, as a folder the writer may write allows),
//   its extended attributes and access ACL (set after the mode, so the rights are the
//   old ones), its owner where the system lets the writer give it (as root) and its
//   group also where the writer is a member of it; a new file gets 0666 less the umask.
//   An owner, group or attribute that could not be kept is said in one line naming the
//   file, and the write goes on:
//     <projects/demo/graph.json> is saved with owner 1001 and group 2000: its owner 1002
//     could not be kept: Operation not permitted
//     <projects/demo/graph.json> is saved without its extended attributes (user.tag): ...
// - A link whose file lies in a folder the writer may not write (no temporary file can
//   be made there) has that file written in place when the writer may write the file:
//   NOT atomic, so the text is first kept whole beside the link as
//   "<stem>.session-<time>.json" (local time now, "%Y%m%d-%H%M%S"; "-2", ... when
//   taken, never over a file; readable by the saver alone), named in a warning, and
//   removed once the file holds it.
//   When that file cannot be written the copy stays, an error line names it, and the
//   write fails with the system's error; when the copy cannot be made, nothing is
//   written and the write fails as refused (EACCES), with a line.
// - What is there and is no regular file (a folder, a FIFO, a device, a socket), after the
//   links were followed, is never replaced: the write is refused (FileWriteResult::Refused
//   for dataWriteFileAtomic, not created() for TemporaryWriteFile) and the thing is left
//   as it is. A link to /dev/null (the usual way to keep a program from keeping a file)
//   stays one, and the device stays a device, even for a writer running as root.
// - A temporary file is named after the file it replaces, the writing process and the
//   write: "<file>.<process id>-<number>.tmp" ("graph.json.4242-7.tmp"). Two programs, or
//   two threads, saving one file never share one: each rename puts a whole version in
//   place, and the last one stays.
// - Its writer holds an exclusive advisory lock (flock) on it from just after creating
//   it until it was renamed over its target or removed. The start-up clean-up
//   (dataRemoveUnfinishedWrites) removes only a temporary file whose lock it obtains, so
//   a save in progress in another running program is never taken from it; the system
//   drops the locks of a process that ended, so what a killed one left does go.
// - The temporary file is removed when the write fails, and when a second quit signal
//   ends the process during the write (system/temporary_files.h).
// - A failed write carries the system's error number out (FileWriteStatus::error), so
//   that its caller's line can say why ("No space left on device").
// - dataWriteFileAtomic of a project file (tracked, system/file_identity.h) that another
//   program changed on disk since this one read or last wrote it first keeps that version
//   beside it, whole, through this same writer, as "<stem>.changed-<time>.json" (the
//   changed file's modification time, local, "%Y%m%d-%H%M%S"; "-2", "-3", ... added when
//   that name is taken), with one warning naming both:
//     <assets/projects/demo/graph.json> changed on disk since this program read or saved
//     it; that version is kept as <assets/projects/demo/graph.changed-20250101-120000.json>
//   then saves as asked, and records the identity of what it wrote. A changed file that
//   holds the bytes this program read or wrote there last, or the ones it is about to
//   write, loses nothing and gets no copy. The copy is made beside the file the save
//   replaces (at the end of the links). The changed file is read as the whole-file
//   readers read (system/data_file.h): a regular file only, never blocking, up to their
//   bound. When no copy can be made (a file past that bound, one that cannot be read, a
//   full disk, a folder the writer may not write) the file stays as the other program
//   left it: the save is refused (FileWriteResult::Refused; the caller's line gives the
//   reason and counts a failed save), and the session's text goes beside it as
//   "<stem>.session-<time>.json" (as above), or beside the link when its folder takes
//   none, the reason naming it.
// Callable from any thread, for any paths.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "system/file_identity.h"
#include "system/temporary_files.h"

enum class FileWriteResult {
  Ok,
  OpenFailed,   // the temporary file could not be created (no folder, no permission)
  WriteFailed,  // writing, flushing or renaming failed; the old file is untouched
  Refused,      // the file was left as it is: it is no regular file, or it holds another
                // program's changes that could not be kept (FileWriteStatus::refusal says)
};

// What a write came to, and the system's error number of the step that failed. Converts
// to its FileWriteResult, so `dataWriteFileAtomic(...) != FileWriteResult::Ok` reads as
// before.
struct FileWriteStatus {
  FileWriteResult result = FileWriteResult::Ok;
  int error = 0;  // errno of the failed step; 0 on success
  // Why a Refused write left the file as it is ("it is not a regular file (fifo)").
  std::string refusal;

  bool ok() const { return result == FileWriteResult::Ok; }
  // The refusal, else the system's text for the error ("Permission denied"); empty on
  // success.
  std::string reason() const;
  operator FileWriteResult() const { return result; }
};

FileWriteStatus dataWriteFileAtomic(const std::string& path, const std::string& contents);

// The system's text for an error number ("No space left on device").
std::string file_error_text(int error);

// One write's temporary file beside `target`, for writers that produce the bytes
// themselves (the PNG encoder, the shader cache): created and locked by the constructor,
// renamed over the target by Commit, removed by the destructor unless committed. The
// lock is let go with the object, after the rename.
class TemporaryWriteFile {
 public:
  explicit TemporaryWriteFile(const std::string& target);
  ~TemporaryWriteFile();
  TemporaryWriteFile(const TemporaryWriteFile&) = delete;
  TemporaryWriteFile& operator=(const TemporaryWriteFile&) = delete;

  // False when no temporary file could be created (no folder, no permission, a loop of
  // links) or none was, the target being no regular file (refusal()).
  bool created() const { return descriptor_ >= 0; }
  // Why the target is not written, when it is there and is no regular file: "it is not a
  // regular file (fifo)", or "it leads to </dev/null>, which is not a regular file
  // (character device)"; empty otherwise.
  const std::string& refusal() const { return refusal_; }
  // The identity of the file Commit put in place (after a Commit that succeeded).
  const FileIdentity& written() const { return written_; }
  // The errno of the last step that failed (creation, Write, Sync, OpenStream, Commit);
  // 0 while none did.
  int error() const { return error_; }
  // The temporary file's path; when none could be created, the last one tried.
  const std::string& path() const { return path_; }
  // Writes all the bytes at the file's current end; false on a failed write.
  bool Write(const void* data, size_t size);
  // Flushes what was written to the storage device; false when that fails.
  bool Sync();
  // A stdio stream writing into the file (through a second descriptor: closing the
  // stream keeps the lock); null when not created or when the stream cannot be made.
  std::FILE* OpenStream();
  // Gives the file the mode, owner, group and attributes of the file it replaces (as far
  // as the system lets it, see above), then renames it over
  // that file, the lock still held; false when the rename fails.
  // SystemHooks().file_write_before_rename is called first (system/hooks.h).
  bool Commit();

 private:
  std::string target_;
  std::string destination_;
  FileIdentity written_;
  std::string path_;
  // Removed should the process be ended at once while the file exists (a second quit
  // signal); made before the file is created.
  std::optional<TemporaryFileMark> mark_;
  std::string refusal_;
  int descriptor_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// Removes the temporary files that JSON writes which never finished left in the folder
// (a full path; not its sub-folders): "<name>.json.<process id>-<number>.tmp", and
// "<name>.json.tmp" of earlier versions; and, for every "<name>.json" there that is a
// symbolic link, those beside the file at the end of its links, wherever that is
// ("<file>.<process id>-<number>.tmp" of that file only). Only a file whose lock it
// obtains goes, each with one warning naming it:
//   Removed <projects/demo/graph.json.4242-7.tmp>: a save that did not finish left it
// one that a running program is still writing stays, with one info line:
//   Left <projects/demo/graph.json.4242-7.tmp>: a running program is saving it
// Their targets are untouched (a write replaces its target only once complete). A
// missing folder removes nothing.
void dataRemoveUnfinishedWrites(const std::string& folder);
