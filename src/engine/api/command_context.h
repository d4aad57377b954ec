#pragma once
// Command contexts: the scoped objects through which passes record.

// Submits what the current (global) command context has recorded so far.
void FlushCurrentContext();
