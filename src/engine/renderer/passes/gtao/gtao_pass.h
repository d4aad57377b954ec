#pragma once
// Ground-truth ambient occlusion: a depth pyramid of the frame's depth, then the
// occlusion written into the layer's "txtDeferredHBAO".
// - gtaoInitPrograms builds the pass's two programs once; the deferred program build
//   calls it at start-up. Until the pass itself exists it builds nothing.
// - Main thread only.

void gtaoInitPrograms();
