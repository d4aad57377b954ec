#pragma once
// Breaking into a debugger on request (the editor's per-component breakpoint): only when
// one is attached, since a trap signal with no tracer ends the process.
// - Attached means the kernel's process status names a tracer ("TracerPid:" other than
//   0). Without a readable status (another system), nothing counts as attached.
// Any thread.
#include <string>

// The tracer's process id in a /proc/<pid>/status text; 0 when it names none.
long debugger_tracer_pid(const std::string& status_text);
bool debugger_attached();
// Raises a trap when a debugger is attached; true when it did.
bool debugger_break_if_attached();
