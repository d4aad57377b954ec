#include "engine/geometry/mesh_weld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/geometry/triangle_mesh.h"
#include "system/log.h"

namespace {

// Truncated towards zero and clamped to the grid: an epsilon of a cell or more, or a
// NaN, must not reach a cell outside the tables.
int32_t grid_coordinate(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(kWeldGridSize - 1)) return kWeldGridSize - 1;
  return static_cast<int32_t>(v);
}

// Points of an unwelded mesh without a triangle array get one: the identity.
bool ensure_triangle_array(TriangleMesh& mesh) {
  if (mesh.triangles || mesh.triangle_count == 0) return true;
  const size_t indices = static_cast<size_t>(mesh.triangle_count) * 3;
  auto* triangles = static_cast<uint32_t*>(std::malloc(indices * sizeof(uint32_t)));
  if (!triangles) {
    LOG_ERROR("Out of memory for the %d triangles of a mesh", mesh.triangle_count);
    return false;
  }
  std::iota(triangles, triangles + indices, 0u);
  mesh.triangles = triangles;
  return true;
}

// An index over the points of every non-empty cell by a small 2D grid of buckets: a
// point's neighbours within epsilon differ from it by less than epsilon on every axis,
// so they lie in the buckets that [v - epsilon, v + epsilon] spans on the two bucketed
// axes, and a search reads those instead of the whole run of the cell (hundreds of
// points on a dense mesh). Each cell buckets the two axes on which its points spread
// widest, so a patch of surface spreads over the buckets however it lies. The points
// keep their order; only the index is bucketed.
class CellBuckets {
 public:
  CellBuckets(const float* positions, const std::vector<int32_t>& first, const std::vector<int32_t>& count,
              uint32_t point_count)
      : slot_(kWeldGridCells, -1), ordered_(point_count) {
    std::vector<uint32_t> cursor;
    std::vector<uint16_t> bucket_of;  // the current cell's points' buckets
    for (int32_t cell = 0; cell < kWeldGridCells; ++cell) {
      if (first[cell] == 0) continue;
      const uint32_t begin = static_cast<uint32_t>(first[cell] - 1);
      const uint32_t end = begin + static_cast<uint32_t>(count[cell]);
      slot_[cell] = static_cast<int32_t>(grids_.size());
      grids_.push_back(make_grid(positions, begin, end));
      const Grid& grid = grids_.back();
      uint32_t* offsets = &offsets_[grid.offsets];
      const int32_t buckets = grid.side * grid.side;
      bucket_of.resize(end - begin);
      for (uint32_t i = begin; i < end; ++i) {
        bucket_of[i - begin] = static_cast<uint16_t>(grid.Bucket(positions + 3 * size_t{i}));
        ++offsets[bucket_of[i - begin] + 1];
      }
      offsets[0] = begin;
      for (int32_t b = 0; b < buckets; ++b) offsets[b + 1] += offsets[b];
      cursor.assign(offsets, offsets + buckets);
      for (uint32_t i = begin; i < end; ++i) ordered_[cursor[bucket_of[i - begin]]++] = i;
    }
  }

  // Calls visit(q) for every point q of a non-empty cell that may lie within epsilon
  // of p.
  template <typename Visit>
  void ForEachNear(int32_t cell, const float* p, float epsilon, Visit&& visit) const {
    const Grid& grid = grids_[static_cast<size_t>(slot_[cell])];
    int32_t low[2], high[2];
    for (int a = 0; a < 2; ++a) {
      low[a] = grid.axes[a].Step(p[grid.axes[a].k] - epsilon, grid.side);
      high[a] = grid.axes[a].Step(p[grid.axes[a].k] + epsilon, grid.side);
      if (low[a] > high[a]) std::swap(low[a], high[a]);
    }
    for (int32_t i = low[0]; i <= high[0]; ++i) {
      const uint32_t* offsets = &offsets_[grid.offsets + static_cast<size_t>(i * grid.side)];
      for (uint32_t k = offsets[low[1]]; k < offsets[high[1] + 1]; ++k) visit(ordered_[k]);
    }
  }

 private:
  static constexpr int32_t kMaxSide = 16;

  struct Axis {
    int32_t k = 0;       // the coordinate
    float low = 0.0f;    // its smallest value in the cell
    float scale = 0.0f;  // steps per unit, 0 when the cell has no spread on it
    // Monotonic and clamped, so an interval maps onto a range of steps; a NaN (which
    // merges with nothing) goes to step 0.
    int32_t Step(float v, int32_t side) const {
      const float f = (v - low) * scale;
      if (!(f > 0.0f)) return 0;
      if (f >= static_cast<float>(side - 1)) return side - 1;
      return static_cast<int32_t>(f);
    }
  };
  struct Grid {
    Axis axes[2];
    int32_t side = 1;    // buckets per axis
    size_t offsets = 0;  // where the cell's side x side bucket starts, and the end, lie in offsets_
    int32_t Bucket(const float* p) const {
      return axes[0].Step(p[axes[0].k], side) * side + axes[1].Step(p[axes[1].k], side);
    }
  };

  Grid make_grid(const float* positions, uint32_t begin, uint32_t end) {
    float low[3] = {INFINITY, INFINITY, INFINITY};
    float high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = begin; i < end; ++i) {
      for (int k = 0; k < 3; ++k) {
        const float v = positions[3 * size_t{i} + k];
        if (v < low[k]) low[k] = v;
        if (v > high[k]) high[k] = v;
      }
    }
    float extent[3];
    int order[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) {
      extent[k] = high[k] - low[k];
      if (!(extent[k] > 0.0f) || !std::isfinite(extent[k])) extent[k] = 0.0f;
    }
    std::sort(order, order + 3, [&](int a, int b) { return extent[a] > extent[b]; });
    Grid grid;
    // About two points a bucket: the index stays as large as the points it orders.
    grid.side = std::clamp(static_cast<int32_t>(std::sqrt(static_cast<float>(end - begin) / 2.0f)), 1, kMaxSide);
    for (int a = 0; a < 2; ++a) {
      const int k = order[a];
      grid.axes[a].k = k;
      if (extent[k] > 0.0f) {
        grid.axes[a].low = low[k];
        grid.axes[a].scale = static_cast<float>(grid.side) / extent[k];
      }
    }
    grid.offsets = offsets_.size();
    offsets_.resize(offsets_.size() + static_cast<size_t>(grid.side * grid.side) + 1, 0);
    return grid;
  }

  std::vector<int32_t> slot_;      // per cell: its index in grids_, or -1 when empty
  std::vector<Grid> grids_;        // per non-empty cell
  std::vector<uint32_t> offsets_;  // per non-empty cell: its buckets' starts in ordered_, and the end
  std::vector<uint32_t> ordered_;  // point indices, by cell, then bucket, then index
};

}  // namespace

int32_t meshWeldCell(const float p[3]) {
  return grid_coordinate(p[0]) + kWeldGridSize * (grid_coordinate(p[1]) + kWeldGridSize * grid_coordinate(p[2]));
}

bool meshSortPointsByCell(TriangleMesh* mesh, uint32_t* old_to_new) {
  if (!meshValidate(mesh, __func__)) return false;
  if (!ensure_triangle_array(*mesh)) return false;
  const size_t n = static_cast<size_t>(mesh->point_count);
  float* positions = n ? static_cast<float*>(std::malloc(n * 12)) : nullptr;
  float* normals = n && mesh->normals ? static_cast<float*>(std::malloc(n * 12)) : nullptr;
  if (n && (!positions || (mesh->normals && !normals))) {
    LOG_ERROR("Out of memory for sorting %zu points", n);
    std::free(positions);
    std::free(normals);
    return false;
  }
  // A counting sort on the 32768 cells: stable, so points sharing a cell keep their
  // order and the result is the same on every run and platform, in linear time.
  std::vector<uint32_t> next(kWeldGridCells + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    const int32_t cell = meshWeldCell(mesh->positions + 3 * i);
    old_to_new[i] = static_cast<uint32_t>(cell);
    ++next[cell + 1];
  }
  for (int32_t cell = 0; cell < kWeldGridCells; ++cell) next[cell + 1] += next[cell];
  for (size_t i = 0; i < n; ++i) old_to_new[i] = next[old_to_new[i]]++;

  for (size_t i = 0; i < n; ++i) {
    std::memcpy(positions + 3 * size_t{old_to_new[i]}, mesh->positions + 3 * i, 12);
    if (normals) std::memcpy(normals + 3 * size_t{old_to_new[i]}, mesh->normals + 3 * i, 12);
  }
  std::free(mesh->positions);
  std::free(mesh->normals);
  mesh->positions = positions;
  mesh->normals = normals;
  const size_t indices = static_cast<size_t>(mesh->triangle_count) * 3;
  for (size_t k = 0; k < indices; ++k) mesh->triangles[k] = old_to_new[mesh->triangles[k]];
  return true;
}

bool meshWeldPoints(TriangleMesh* mesh, float epsilon, uint32_t* weld) {
  if (!meshValidate(mesh, __func__)) return false;
  if (mesh->triangle_count > 0 && !mesh->triangles) {
    LOG_ERROR("The mesh's %d triangles have no indices to remap", mesh->triangle_count);
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(mesh->point_count);
  for (uint32_t i = 0; i < n; ++i) {
    if (weld[i] >= n) {
      LOG_ERROR("Weld map entry %u names point %u of %u", i, weld[i], n);
      return false;
    }
  }

  // The points of a cell are contiguous after the sort: a cell's run starts at
  // first[cell] - 1 (0 marks an empty cell) and holds count[cell] points.
  std::vector<int32_t> cells(n);
  for (uint32_t i = 0; i < n; ++i) cells[i] = meshWeldCell(mesh->positions + 3 * size_t{i});
  std::vector<int32_t> first(kWeldGridCells, 0);
  std::vector<int32_t> count(kWeldGridCells, 0);
  int32_t run_cell = -1;
  int32_t run_length = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (cells[i] != run_cell) {
      first[cells[i]] = static_cast<int32_t>(i) + 1;
      if (run_cell >= 0) count[run_cell] = run_length;
      run_cell = cells[i];
      run_length = 0;
    }
    ++run_length;
  }
  if (run_cell >= 0) count[run_cell] = run_length;

  const CellBuckets buckets(mesh->positions, first, count, n);
  const float epsilon_squared = epsilon * epsilon;
  for (uint32_t p = 0; p < n; ++p) {
    if (weld[p] != p) continue;
    const float* position = mesh->positions + 3 * size_t{p};
    int32_t low[3], high[3];
    for (int k = 0; k < 3; ++k) {
      low[k] = grid_coordinate(position[k] - epsilon);
      high[k] = grid_coordinate(position[k] + epsilon);
    }
    // Only cells from the point's own upwards: a pair is examined from the point that
    // comes first, so a point always merges into one with a lower index.
    int32_t listed[kWeldMaxCells];
    int32_t listed_count = 0;
    for (int32_t x = low[0]; x <= high[0]; ++x) {
      for (int32_t y = low[1]; y <= high[1]; ++y) {
        for (int32_t z = low[2]; z <= high[2]; ++z) {
          const int32_t cell = x + kWeldGridSize * y + kWeldGridSize * kWeldGridSize * z;
          if (cell < cells[p] || first[cell] == 0) continue;
          if (listed_count == kWeldMaxCells) {
            std::fputs("Epsilon value is too large.\n", stdout);
            break;
          }
          listed[listed_count++] = cell;
        }
      }
    }
    for (int32_t c = 0; c < listed_count; ++c) {
      buckets.ForEachNear(listed[c], position, epsilon, [&](uint32_t q) {
        if (q == p || weld[q] != q) return;
        const float* other = mesh->positions + 3 * size_t{q};
        const float d[3] = {other[0] - position[0], other[1] - position[1], other[2] - position[2]};
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < epsilon_squared) weld[q] = p;
      });
    }
  }

  // Kept points keep their order; a merged point takes the index of the kept point its
  // chain of merges ends at (one step, unless the cell limit split a neighbourhood).
  std::vector<uint32_t> new_index(n);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (weld[i] == i) new_index[i] = kept++;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t root = i;
    for (uint32_t steps = 0; weld[root] != root; ++steps) {
      if (steps == n) {
        LOG_ERROR("The weld map holds a cycle through point %u", i);
        return false;
      }
      root = weld[root];
    }
    new_index[i] = new_index[root];
  }

  for (uint32_t i = 0; i < n; ++i) {
    if (weld[i] != i) continue;
    // new_index[i] <= i: compaction in place never overwrites a point still to move.
    std::memmove(mesh->positions + 3 * size_t{new_index[i]}, mesh->positions + 3 * size_t{i}, 12);
    if (mesh->normals) std::memmove(mesh->normals + 3 * size_t{new_index[i]}, mesh->normals + 3 * size_t{i}, 12);
  }
  int64_t triangles = 0;
  for (int64_t t = 0; t < mesh->triangle_count; ++t) {
    const uint32_t* in = mesh->triangles + 3 * t;
    const uint32_t a = new_index[in[0]], b = new_index[in[1]], c = new_index[in[2]];
    if (a == b || b == c || a == c) continue;
    uint32_t* out = mesh->triangles + 3 * triangles++;
    out[0] = a, out[1] = b, out[2] = c;
  }
  mesh->point_count = static_cast<int32_t>(kept);
  mesh->triangle_count = static_cast<int32_t>(triangles);
  return true;
}

TriangleMesh* meshWeld(const TriangleMesh* mesh, float epsilon) {
  if (!meshValidate(mesh, __func__)) return nullptr;
  TriangleMesh* welded = meshClone(mesh);
  if (!welded) return nullptr;
  if (!ensure_triangle_array(*welded)) {
    meshDestroy(welded);
    return nullptr;
  }
  // Grid space: every axis with extent spans 0 to 31.
  float bounds[6] = {};
  meshGetBounds(welded, bounds);
  float scale[3];
  for (int k = 0; k < 3; ++k) scale[k] = bounds[3 + k] == bounds[k] ? 1.0f : 31.0f / (bounds[3 + k] - bounds[k]);
  const size_t n = static_cast<size_t>(welded->point_count);
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) welded->positions[3 * i + k] = (welded->positions[3 * i + k] - bounds[k]) * scale[k];

  std::vector<uint32_t> order(n);
  std::vector<uint32_t> weld(n);
  std::iota(weld.begin(), weld.end(), 0u);
  if (!meshSortPointsByCell(welded, order.data()) || !meshWeldPoints(welded, epsilon, weld.data())) {
    meshDestroy(welded);
    return nullptr;
  }

  float inverse[3];
  for (int k = 0; k < 3; ++k) inverse[k] = static_cast<float>(1.0 / static_cast<double>(scale[k]));
  for (size_t i = 0; i < static_cast<size_t>(welded->point_count); ++i) {
    for (int k = 0; k < 3; ++k) {
      float& v = welded->positions[3 * i + k];
      v *= inverse[k];
      v += bounds[k];
    }
  }
  return welded;
}
