#pragma once
// What the geometry layer asks of the layers above it. src/app/startup.cpp fills every
// row once at start-up (tests through tests/support); a null row means what its
// caller says. Main thread only; the table lives for the process.
struct GpuBuffer;

struct GeometryHookTable {
  // The shared pool of the renderer's GPU-only allocator, which GPU-allocated
  // geometries bind as their storage (the renderer makes it on first need). Null: they
  // get no storage (null buffers).
  GpuBuffer* (*gpu_pool)() = nullptr;
};

GeometryHookTable& GeometryHooks();
