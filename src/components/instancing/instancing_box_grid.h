#pragma once
// What the box-lattice generators (volume, voxelizer) share: a box placed by its centre
// P and size D, a lattice of Rx x Ry x Rz cells laid over it, one invocation per cell.
// - The box matrix has rows (Dx, 0, 0, Px), (0, Dy, 0, Py), (0, 0, Dz, Pz), (0, 0, 0, 1):
//   it maps the unit cube centred on the origin onto the box (the editor's gizmo and
//   frame item use it with the unit bounds -0.5 .. 0.5).
// - A resolution component is truncated towards zero and kept to 1 .. 2^31 - 128 (NaN
//   and everything below 1 give 1), so the lattice is never empty.
// - Cell k (0 .. Rx Ry Rz - 1, x fastest, then y, then z) has its centre at
//   box minimum + (i + 0.5) / R x D per axis. Counts are 64-bit: a lattice may hold more
//   cells than a 32-bit index reaches.
// - The run is asked for cells + 63 threads; the frame's run rounds up to groups of 64
//   again and cuts the grid at the device's group limit, and the templates walk the
//   cells with the dispatched invocation count as the step
//   (shaders/instancing/instancing_box_grid.glsl, whose twin this is).
#include <cstdint>

#include "engine/core/math.h"

Matrix instancing_box_matrix(const float position[3], const float dimensions[3]);

struct InstancingBoxGrid {
  int32_t resolution[3] = {1, 1, 1};

  // From the "Resolution" variable's three components.
  static InstancingBoxGrid FromVariable(const float value[3]);
  uint64_t Cells() const;
  // What the generator asks of the run: cells + 63.
  uint64_t Threads() const { return Cells() + 63; }
  // The groups of 64 those threads make before the device's limit cuts them.
  uint64_t Groups() const { return (Threads() + 63) / 64; }
  // Cell k's lattice coordinates and its centre in the box.
  void Coordinates(uint64_t cell, uint32_t ijk[3]) const;
  void Centre(uint64_t cell, const float box_min[3], const float box_size[3], float out[3]) const;
};

// The thread count handed to the frame's run, which takes 32 bits: a lattice past that
// asks for the most, and the grid is cut at the group limit long before either.
uint32_t instancing_box_grid_run_threads(const InstancingBoxGrid& grid);
