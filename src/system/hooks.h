#pragma once
// What the system services ask of the layers above them and of test drivers. A row left
// null does nothing; the program itself fills none of them.
// - Rows are set before the work that calls them starts and left alone while it runs:
//   they may be called on any thread. The table lives for the process.
#include <string>

struct SystemHookTable {
  // Called by a whole-file write (system/file_write.h) on the writing thread, once its
  // temporary file holds the whole text and just before the rename over `target`. A
  // test driver holds a save there to see what another program does to it meanwhile.
  void (*file_write_before_rename)(const std::string& target) = nullptr;
  // Called by a whole-file write on the writing thread right after it created its
  // temporary file and before it locks it, with the temporary file's path: a test runs
  // another program's clean-up there, in the moment when it can take the fresh file.
  void (*file_write_after_create)(const std::string& temporary) = nullptr;
};

SystemHookTable& SystemHooks();
