#pragma once
// Optional device features that only a few programs use, asked for by those programs
// (kept out of the device record so that its many users need not change with them).
// The device enables each one it has; the answers hold for the current device.

// Float additions by atomics on storage buffers (GL_EXT_shader_atomic_float's
// atomicAdd(float)); false without a device.
bool vulkanHasBufferFloatAtomicAdd();
