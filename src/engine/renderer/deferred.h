#pragma once
// The deferred renderer's shared targets and programs, created once at start-up after
// the device exists and before any project loads.
void deferredInit();
