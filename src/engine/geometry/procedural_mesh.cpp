#include "engine/geometry/procedural_mesh.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <new>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/axis_rotation.h"
#include "engine/geometry/geometry_ops.h"
#include "system/log.h"

namespace {

constexpr int32_t kCreationValue = 1024;
constexpr uint64_t kMaxCount = 0xFFFFFFFFull;        // vertex and triangle counts are uint32
constexpr uint64_t kMaxBufferBytes = 0xFFFFFFFFull;  // no buffer reaches 4 GiB
constexpr uint64_t kIndexBytesPerTriangle = 12;

constexpr float kAxisX[3] = {1.0f, 0.0f, 0.0f};
constexpr float kAxisY[3] = {0.0f, 1.0f, 0.0f};
constexpr float kAxisZ[3] = {0.0f, 0.0f, 1.0f};

// Saturating 64-bit arithmetic: counts of absurd arguments stay above every limit
// instead of wrapping back below them.
uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}
uint64_t add(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// The index buffer a surface of t triangles is given (Surface::Resize's growth rule).
uint64_t index_buffer_bytes(uint64_t triangles) {
  return mul(add(triangles, triangles >= 1024 ? triangles / 2 : 64), kIndexBytesPerTriangle);
}

GeometryInformation* empty_geometry(const AttributeList& attributes, uint32_t surfaces) {
  return geomCreate(0, 1, kCreationValue, surfaces, attributes);
}

// A count for a line; a saturated one stands for as many or more.
std::string count_text(uint64_t count) {
  return count == UINT64_MAX ? fmt::format("at least {0}", count) : fmt::format("{0}", count);
}

// Why a build is left empty: into the caller's refusal when it gave one, else one error
// line of the generator's own.
void refuse(const char* func, MeshRefusal* refusal, bool out_of_range, std::string reason) {
  if (refusal) {
    refusal->refused = true;
    refusal->out_of_range = out_of_range;
    refusal->reason = std::move(reason);
    return;
  }
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  LOG_ERROR_AT(func, "%s: the mesh is left empty", reason.c_str());
}

// One float attribute's CPU copy, or nothing when the geometry has no such attribute.
struct Stream {
  float* data = nullptr;
  uint32_t stride = 0;  // floats per vertex

  float* at(uint32_t vertex) const { return data + uint64_t{vertex} * stride; }
};

// A generator's geometry while it is filled: the counts checked, the storage made and
// found, the attribute streams and index words at hand. Owns the geometry until Finish
// hands it out, so an exception in between frees it.
class MeshBuild {
 public:
  MeshBuild(const char* func, const AttributeList& attributes, uint64_t vertices, uint64_t triangles,
            uint32_t surfaces, MeshRefusal* refusal)
      : func_(func), attributes_(attributes), surfaces_(surfaces) {
    if (!CountsFit(vertices, triangles)) {
      refuse(func_, refusal, true,
             fmt::format("{0} vertices and {1} triangles cannot be held", count_text(vertices), count_text(triangles)));
      return;
    }
    geometry_ = geomCreate(static_cast<uint32_t>(vertices), 1, kCreationValue, surfaces, attributes);
    if (!geometry_ || !FindStorage(static_cast<uint32_t>(triangles))) {
      refuse(func_, refusal, false,
             fmt::format("storage for {0} vertices and {1} triangles could not be made", vertices, triangles));
      geomDestroy(geometry_);
      geometry_ = nullptr;
    }
  }
  ~MeshBuild() { geomDestroy(geometry_); }
  MeshBuild(const MeshBuild&) = delete;
  MeshBuild& operator=(const MeshBuild&) = delete;

  bool ok() const { return geometry_ != nullptr; }
  GeometryInformation* geometry() const { return geometry_; }

  void Position(uint32_t v, float x, float y, float z) const { set3(coords_, v, x, y, z); }
  void Normal(uint32_t v, float x, float y, float z) const { set3(normals_, v, x, y, z); }
  void White(uint32_t v) const { set3(albedo_, v, 1.0f, 1.0f, 1.0f); }
  void UV(uint32_t v, float u, float w) const {
    if (!uv_.data) return;
    float* out = uv_.at(v);
    out[0] = u;
    out[1] = w;
  }
  bool HasNormals() const { return normals_.data != nullptr; }
  // Triangle t of the surface; the surface was sized for all of them.
  void Triangle(uint32_t surface, uint64_t t, uint64_t a, uint64_t b, uint64_t c) const {
    uint32_t* out = indices_[surface] + 3 * t;
    out[0] = static_cast<uint32_t>(a);
    out[1] = static_cast<uint32_t>(b);
    out[2] = static_cast<uint32_t>(c);
  }

  // The filled geometry, every buffer flagged modified; the build lets go of it.
  GeometryInformation* Finish() {
    for (GpuBuffer* buffer : geometry_->attribute_buffers)
      if (buffer) buffer->dirty = true;
    for (Surface* surface : geometry_->surfaces)
      if (surface->index_buffer) surface->index_buffer->dirty = true;
    GeometryInformation* out = geometry_;
    geometry_ = nullptr;
    return out;
  }
  // What a refused build returns.
  GeometryInformation* Empty() const { return empty_geometry(attributes_, surfaces_); }

 private:
  static void set3(const Stream& stream, uint32_t v, float x, float y, float z) {
    if (!stream.data) return;
    float* out = stream.at(v);
    out[0] = x;
    out[1] = y;
    out[2] = z;
  }

  bool CountsFit(uint64_t vertices, uint64_t triangles) const {
    bool fits = vertices <= kMaxCount && triangles <= kMaxCount && index_buffer_bytes(triangles) <= kMaxBufferBytes;
    for (const VertexAttribute& attribute : attributes_)
      if (mul(attribute_element_size(attribute), vertices) > kMaxBufferBytes) fits = false;
    return fits;
  }

  // False when an attribute the generator fills, or an index buffer, has no storage.
  bool FindStorage(uint32_t triangles) {
    bool found = true;
    coords_ = FindStream(VTX_COORDS, 3, found);
    normals_ = FindStream(VTX_NORMALS, 3, found);
    albedo_ = FindStream(VTX_ALBEDO, 3, found);
    uv_ = FindStream(VTX_UV0, 2, found);
    if (geometry_->vertex_count > 0 && !coords_.data) found = false;
    for (uint32_t s = 0; s < geometry_->surfaces.size() && s < kMaxSurfaces; ++s) {
      Surface* surface = geometry_->surfaces[s];
      surface->Resize(triangles);
      if (triangles == 0) continue;
      if (surface->triangle_count != triangles || !surface->index_buffer || !surface->index_buffer->cpu_data)
        return false;
      indices_[s] = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
    }
    return found;
  }

  // The stream of a builtin whose slot holds floats enough; an attribute of another
  // layout under that name is left as it was created.
  Stream FindStream(int32_t builtin, uint32_t floats, bool& found) const {
    Stream stream;
    if (!geomHasAttribute(geometry_, builtin)) return stream;
    const int32_t slot = geometry_->builtin_slots[builtin];
    if (slot < 0 || static_cast<size_t>(slot) >= geometry_->attributes.size()) return stream;
    const VertexAttribute& attribute = geometry_->attributes[slot];
    if (attribute.component_type != 0 || attribute.component_count < static_cast<int32_t>(floats)) return stream;
    if (geometry_->vertex_count == 0) return stream;
    const GpuBuffer* buffer =
        static_cast<size_t>(slot) < geometry_->attribute_buffers.size() ? geometry_->attribute_buffers[slot] : nullptr;
    const uint64_t stride = static_cast<uint64_t>(attribute.component_count);
    if (!buffer || !buffer->cpu_data || buffer->size < uint64_t{geometry_->vertex_count} * stride * 4) {
      found = false;
      return stream;
    }
    stream.data = reinterpret_cast<float*>(buffer->cpu_data.get());
    stream.stride = static_cast<uint32_t>(stride);
    return stream;
  }

  static constexpr uint32_t kMaxSurfaces = 2;
  const char* func_;
  const AttributeList& attributes_;
  uint32_t surfaces_;
  GeometryInformation* geometry_ = nullptr;
  Stream coords_, normals_, albedo_, uv_;
  uint32_t* indices_[kMaxSurfaces] = {nullptr, nullptr};
};

// Runs a generator; running out of memory anywhere in it leaves the mesh empty rather
// than ending the program (the build in flight frees what it made).
template <typename Generate>
GeometryInformation* guarded(const char* func, const AttributeList& attributes, uint32_t surfaces,
                             MeshRefusal* refusal, Generate generate) {
  try {
    return generate();
  } catch (const std::bad_alloc&) {
    refuse(func, refusal, false, "out of memory while the mesh was built");
  }
  return empty_geometry(attributes, surfaces);
}

GeometryInformation* refuse_count(const char* func, const AttributeList& attributes, uint32_t surfaces,
                                  int64_t value, MeshRefusal* refusal) {
  refuse(func, refusal, false, fmt::format("a count of {0} is below 1", value));
  return empty_geometry(attributes, surfaces);
}

// Turns a cube face's point into place: a1 degrees about Y, then a2 about X.
void turn_face_point(float p[3], float a1, float a2) {
  vecRotateAxisAngle(p, kAxisY, a1);
  vecRotateAxisAngle(p, kAxisX, a2);
}

// The two triangles of every grid cell of face f (vertices f (n + 1)^2 + r (n + 1) + c),
// written from triangle `first` on; the next free triangle.
uint64_t face_grid_triangles(const MeshBuild& build, uint64_t n, uint64_t f, uint64_t first) {
  const uint64_t row = n + 1;
  const uint64_t base = f * row * row;
  uint64_t t = first;
  for (uint64_t r = 0; r < n; ++r) {
    for (uint64_t c = 0; c < n; ++c) {
      const uint64_t lower = base + r * row + c;
      const uint64_t upper = lower + row;
      build.Triangle(0, t++, upper, lower + 1, lower);
      build.Triangle(0, t++, upper + 1, lower + 1, upper);
    }
  }
  return t;
}

// Vertex numbering of the welded cubes: one index per surface point of the lattice
// 0..n x 0..n x 0..nz, computed from the point's coordinates. The faces j = 0 and j = n
// come first (all i, k), then k = 0 and k = nz (their remaining rows), then i = 0 and
// i = n (what is left), so every point has exactly one index and no lookup table is
// needed.
struct Lattice {
  uint64_t n, nz;
  uint64_t j_face, k_face, i_face;  // points in one face of each pair

  Lattice(uint64_t n_, uint64_t nz_)
      : n(n_), nz(nz_), j_face((n_ + 1) * (nz_ + 1)), k_face((n_ + 1) * (n_ - 1)), i_face((n_ - 1) * (nz_ - 1)) {}

  uint64_t count() const { return 2 * (j_face + k_face + i_face); }

  uint64_t operator()(uint64_t i, uint64_t j, uint64_t k) const {
    if (j == 0) return i * (nz + 1) + k;
    if (j == n) return j_face + i * (nz + 1) + k;
    if (k == 0) return 2 * j_face + i * (n - 1) + (j - 1);
    if (k == nz) return 2 * j_face + k_face + i * (n - 1) + (j - 1);
    const uint64_t inner = (j - 1) * (nz - 1) + (k - 1);
    return i == 0 ? 2 * (j_face + k_face) + inner : 2 * (j_face + k_face) + i_face + inner;
  }
};

// Positions, albedo and UVs of every surface lattice point of a welded cube.
void welded_vertices(const MeshBuild& build, const Lattice& lattice, float s) {
  const float half = s / 2.0f;
  const float n = static_cast<float>(lattice.n);
  const float nz = static_cast<float>(lattice.nz);
  const auto emit = [&](uint64_t i, uint64_t j, uint64_t k) {
    const uint32_t v = static_cast<uint32_t>(lattice(i, j, k));
    const float x = static_cast<float>(i) * s / n - half;
    const float y = static_cast<float>(j) * s / n - half;
    const float z = static_cast<float>(k) * s / nz - half;
    build.Position(v, x, y, z);
    build.White(v);
    build.UV(v, x / s + 0.5f, y / s + 0.5f);
  };
  for (uint64_t j : {uint64_t{0}, lattice.n})
    for (uint64_t i = 0; i <= lattice.n; ++i)
      for (uint64_t k = 0; k <= lattice.nz; ++k) emit(i, j, k);
  for (uint64_t k : {uint64_t{0}, lattice.nz})
    for (uint64_t i = 0; i <= lattice.n; ++i)
      for (uint64_t j = 1; j < lattice.n; ++j) emit(i, j, k);
  for (uint64_t i : {uint64_t{0}, lattice.n})
    for (uint64_t j = 1; j < lattice.n; ++j)
      for (uint64_t k = 1; k < lattice.nz; ++k) emit(i, j, k);
}

// The four triangles of cell (m, i) on the faces z = 0 and z = nz; the next free triangle.
uint64_t welded_z_cells(const MeshBuild& build, const Lattice& V, uint64_t i, uint64_t m, uint64_t t) {
  const uint64_t n2 = V.nz, ip = i + 1, mp = m + 1;
  build.Triangle(0, t++, V(m, i, 0), V(m, ip, 0), V(mp, i, 0));
  build.Triangle(0, t++, V(mp, i, 0), V(m, ip, 0), V(mp, ip, 0));
  build.Triangle(0, t++, V(mp, i, n2), V(m, ip, n2), V(m, i, n2));
  build.Triangle(0, t++, V(mp, ip, n2), V(m, ip, n2), V(mp, i, n2));
  return t;
}

// The eight triangles of cell (m, k) on the faces x = 0, x = n, y = 0 and y = n.
uint64_t welded_side_cells(const MeshBuild& build, const Lattice& V, uint64_t k, uint64_t m, uint64_t t) {
  const uint64_t n = V.n, kp = k + 1, mp = m + 1;
  build.Triangle(0, t++, V(0, m, k), V(0, m, kp), V(0, mp, k));
  build.Triangle(0, t++, V(0, mp, k), V(0, m, kp), V(0, mp, kp));
  build.Triangle(0, t++, V(n, mp, k), V(n, m, kp), V(n, m, k));
  build.Triangle(0, t++, V(n, mp, kp), V(n, m, kp), V(n, mp, k));
  build.Triangle(0, t++, V(mp, 0, k), V(m, 0, kp), V(m, 0, k));
  build.Triangle(0, t++, V(mp, 0, kp), V(m, 0, kp), V(mp, 0, k));
  build.Triangle(0, t++, V(m, n, k), V(m, n, kp), V(mp, n, k));
  build.Triangle(0, t++, V(mp, n, k), V(m, n, kp), V(mp, n, kp));
  return t;
}

// Bevelled cube tables. A grid coordinate is 0, n, k or n - k.
enum Coord : uint8_t { kZero, kN, kK, kNMinusK };
struct GridRef {
  uint8_t face;
  Coord row, column;
};
struct EdgeStrip {
  GridRef a, b;
  bool reversed;
};
// Each strip joins the border rows or columns of two neighbouring faces.
constexpr EdgeStrip kEdgeStrips[12] = {
    {{0, kZero, kNMinusK}, {4, kZero, kK}, false},    {{4, kN, kK}, {2, kZero, kK}, false},
    {{2, kN, kK}, {5, kZero, kK}, false},             {{5, kN, kK}, {0, kN, kNMinusK}, false},
    {{0, kK, kN}, {1, kK, kZero}, true},              {{1, kK, kN}, {2, kK, kZero}, true},
    {{2, kK, kN}, {3, kK, kZero}, true},              {{3, kK, kN}, {0, kK, kZero}, true},
    {{1, kZero, kK}, {4, kK, kZero}, true},           {{4, kNMinusK, kN}, {3, kZero, kK}, false},
    {{3, kN, kNMinusK}, {5, kNMinusK, kN}, true},     {{5, kNMinusK, kZero}, {1, kN, kK}, true},
};
// The corner triangles (P, Q, R); the last four are written (R, Q, P).
constexpr GridRef kCorners[8][3] = {
    {{0, kZero, kZero}, {4, kZero, kN}, {3, kZero, kN}}, {{1, kZero, kZero}, {4, kZero, kZero}, {0, kZero, kN}},
    {{2, kZero, kZero}, {4, kN, kZero}, {1, kZero, kN}}, {{3, kZero, kZero}, {4, kN, kN}, {2, kZero, kN}},
    {{0, kN, kZero}, {5, kN, kN}, {3, kN, kN}},          {{1, kN, kZero}, {5, kN, kZero}, {0, kN, kN}},
    {{2, kN, kZero}, {5, kZero, kZero}, {1, kN, kN}},    {{3, kN, kZero}, {5, kZero, kN}, {2, kN, kN}},
};

uint64_t coord(Coord c, uint64_t n, uint64_t k) {
  switch (c) {
    case kZero: return 0;
    case kN: return n;
    case kK: return k;
    case kNMinusK: return n - k;
  }
  return 0;
}
uint64_t grid_vertex(const GridRef& ref, uint64_t n, uint64_t k) {
  return ref.face * (n + 1) * (n + 1) + coord(ref.row, n, k) * (n + 1) + coord(ref.column, n, k);
}

// The cloud's own 96-bit xorshift words, set anew by every call so that equal arguments
// give the same cloud; written back after every triangle.
uint32_t CloudX = 0, CloudY = 0, CloudZ = 0;

struct CloudRandom {
  uint32_t x, y, z;
  uint32_t Next() {
    uint32_t t = x ^ (x << 16);
    t ^= t >> 5;
    t ^= t << 1;
    x = y;
    y = z;
    z = t ^ x ^ y;
    return z;
  }
};

}  // namespace

bool geomHasAttribute(const GeometryInformation* geometry, int32_t builtin_id) {
  if (!geometry) return false;
  for (const VertexAttribute& attribute : geometry->attributes)
    if (attribute.builtin_id == builtin_id) return true;
  return false;
}

GeometryInformation* geomCreateTorus(const AttributeList& attributes, float r1, float r2, int32_t rings,
                                     int32_t steps, MeshRefusal* refusal) {
  if (rings < 1 || steps < 1) return refuse_count(__func__, attributes, 1, rings < 1 ? rings : steps, refusal);
  return guarded(__func__, attributes, 1, refusal, [&]() -> GeometryInformation* {
    const uint64_t N = static_cast<uint64_t>(rings), M = static_cast<uint64_t>(steps);
    MeshBuild build("geomCreateTorus", attributes, mul(N, M), mul(2, mul(N, M)), 1, refusal);
    if (!build.ok()) return build.Empty();
    const double theta_step = 2.0 * M_PI / static_cast<double>(rings);
    const double phi_step = 2.0 * M_PI / static_cast<double>(steps);
    for (uint64_t i = 0; i < N; ++i) {
      const float theta = static_cast<float>(theta_step * static_cast<double>(i));
      const float ct = std::cos(theta), st = std::sin(theta);
      for (uint64_t j = 0; j < M; ++j) {
        const uint32_t v = static_cast<uint32_t>(i * M + j);
        const float phi = static_cast<float>(phi_step * static_cast<double>(j));
        const float rho = r2 * std::cos(phi) + r1;
        const float p[3] = {rho * ct, r2 * std::sin(phi), rho * st};
        build.Position(v, p[0], p[1], p[2]);
        build.UV(v, static_cast<float>(j) / static_cast<float>(M), static_cast<float>(i) / static_cast<float>(N));
        // From the centre of the tube's circle through the point.
        float normal[3] = {p[0] - r1 * ct, p[1], p[2] - r1 * st};
        vecNormalize3InPlace(normal);
        build.Normal(v, normal[0], normal[1], normal[2]);
        build.White(v);
      }
    }
    // Ring f is joined to ring f - 1; the last pass closes the torus onto ring 0.
    uint64_t t = 0;
    for (uint64_t f = 1; f <= N; ++f) {
      const uint64_t prev = (f - 1) * M, cur = (f % N) * M;
      for (uint64_t k = 0; k < M; ++k) {
        const uint64_t kp = (k + 1) % M;
        build.Triangle(0, t++, prev + k, prev + kp, cur + k);
        build.Triangle(0, t++, cur + k, prev + kp, cur + kp);
      }
    }
    return build.Finish();
  });
}

GeometryInformation* geomCreateCubeSplitFaces(const AttributeList& attributes, float s, int32_t subdivisions,
                                              MeshRefusal* refusal) {
  if (subdivisions < 1) return refuse_count(__func__, attributes, 1, subdivisions, refusal);
  return guarded(__func__, attributes, 1, refusal, [&]() -> GeometryInformation* {
    const uint64_t n = static_cast<uint64_t>(subdivisions);
    const uint64_t row = n + 1;
    MeshBuild build("geomCreateCubeSplitFaces", attributes, mul(6, mul(row, row)), mul(12, mul(n, n)), 1, refusal);
    if (!build.ok()) return build.Empty();
    // Every face is the grid at z = -s/2, turned into place.
    constexpr float kTurns[6][2] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {0, -90}, {0, 90}};
    const float half = s / 2.0f;
    const float nf = static_cast<float>(n);
    uint64_t t = 0;
    for (uint64_t f = 0; f < 6; ++f) {
      for (uint64_t r = 0; r <= n; ++r) {
        for (uint64_t c = 0; c <= n; ++c) {
          const uint32_t v = static_cast<uint32_t>(f * row * row + r * row + c);
          float p[3] = {static_cast<float>(c) * s / nf - half, static_cast<float>(r) * s / nf - half, -half};
          turn_face_point(p, kTurns[f][0], kTurns[f][1]);
          build.Position(v, p[0], p[1], p[2]);
          // World units: not divided by the size nor offset, unlike the other cubes.
          build.UV(v, p[0], p[1]);
          build.White(v);
        }
      }
      t = face_grid_triangles(build, n, f, t);
    }
    geomRebuildNormals(build.geometry());
    return build.Finish();
  });
}

namespace {

GeometryInformation* welded_cube(const char* func, const AttributeList& attributes, float s, int32_t subdivisions,
                                 int32_t z_subdivisions, bool separate_z, MeshRefusal* refusal) {
  if (subdivisions < 1 || z_subdivisions < 1)
    return refuse_count(func, attributes, 1, subdivisions < 1 ? subdivisions : z_subdivisions, refusal);
  return guarded(func, attributes, 1, refusal, [&]() -> GeometryInformation* {
    const uint64_t n = static_cast<uint64_t>(subdivisions), nz = static_cast<uint64_t>(z_subdivisions);
    const uint64_t vertices = add(add(mul(2, mul(n, n)), mul(4, mul(n, nz))), 2);
    const uint64_t triangles = add(mul(4, mul(n, n)), mul(8, mul(n, nz)));
    MeshBuild build(func, attributes, vertices, triangles, 1, refusal);
    if (!build.ok()) return build.Empty();
    const Lattice lattice(n, nz);
    welded_vertices(build, lattice, s);
    uint64_t t = 0;
    if (separate_z) {
      for (uint64_t i = 0; i < n; ++i)
        for (uint64_t m = 0; m < n; ++m) t = welded_z_cells(build, lattice, i, m, t);
      for (uint64_t k = 0; k < nz; ++k)
        for (uint64_t m = 0; m < n; ++m) t = welded_side_cells(build, lattice, k, m, t);
    } else {
      for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t m = 0; m < n; ++m) {
          t = welded_z_cells(build, lattice, i, m, t);
          t = welded_side_cells(build, lattice, i, m, t);
        }
      }
    }
    // Shared edge and corner vertices average their faces: rounded edges.
    geomRebuildNormals(build.geometry());
    return build.Finish();
  });
}

}  // namespace

GeometryInformation* geomCreateCube(const AttributeList& attributes, float s, int32_t subdivisions,
                                    MeshRefusal* refusal) {
  return welded_cube(__func__, attributes, s, subdivisions, subdivisions, false, refusal);
}

GeometryInformation* geomCreateCubeZSeparate(const AttributeList& attributes, float s, int32_t subdivisions,
                                             int32_t z_subdivisions, MeshRefusal* refusal) {
  return welded_cube(__func__, attributes, s, subdivisions, z_subdivisions, true, refusal);
}

GeometryInformation* geomCreateBeveledCube(const AttributeList& attributes, float s, float bevel,
                                           int32_t subdivisions, MeshRefusal* refusal) {
  if (subdivisions < 1) return refuse_count(__func__, attributes, 1, subdivisions, refusal);
  return guarded(__func__, attributes, 1, refusal, [&]() -> GeometryInformation* {
    const uint64_t n = static_cast<uint64_t>(subdivisions);
    const uint64_t row = n + 1;
    const uint64_t face_triangles = mul(12, mul(n, n));
    MeshBuild build("geomCreateBeveledCube", attributes, mul(6, mul(row, row)), add(add(face_triangles, mul(24, n)), 8),
                    1, refusal);
    if (!build.ok()) return build.Empty();
    const float amount = !(bevel > 0.0f) ? 0.0f : (bevel > 1.0f ? 1.0f : bevel);
    const float g = (1.0f - amount) * s;  // the inner face size
    const float half = s / 2.0f;
    const float nf = static_cast<float>(n);
    constexpr float kTurns[6][2] = {{0, 0}, {-90, 0}, {-180, 0}, {-270, 0}, {180, 90}, {180, -90}};
    uint64_t t = 0;
    for (uint64_t f = 0; f < 6; ++f) {
      for (uint64_t r = 0; r <= n; ++r) {
        for (uint64_t c = 0; c <= n; ++c) {
          const uint32_t v = static_cast<uint32_t>(f * row * row + r * row + c);
          float p[3] = {(static_cast<float>(c) / nf - 0.5f) * g, (static_cast<float>(r) / nf - 0.5f) * g, -half};
          turn_face_point(p, kTurns[f][0], kTurns[f][1]);
          build.Position(v, p[0], p[1], p[2]);
          build.UV(v, p[0] / s + 0.5f, p[1] / s + 0.5f);
          build.White(v);
        }
      }
      t = face_grid_triangles(build, n, f, t);
    }
    // Flat face normals first, from the face triangles alone; the strips and corners
    // added after them then blend the normals of the faces they join.
    Surface* surface = build.geometry()->surfaces[0];
    const uint32_t all = surface->triangle_count;
    surface->triangle_count = static_cast<uint32_t>(face_triangles);
    geomRebuildNormals(build.geometry());
    surface->triangle_count = all;
    for (const EdgeStrip& strip : kEdgeStrips) {
      for (uint64_t k = 0; k < n; ++k) {
        const uint64_t a = grid_vertex(strip.a, n, k), ap = grid_vertex(strip.a, n, k + 1);
        const uint64_t b = grid_vertex(strip.b, n, k), bp = grid_vertex(strip.b, n, k + 1);
        if (strip.reversed) {
          build.Triangle(0, t++, bp, b, a);
          build.Triangle(0, t++, a, ap, bp);
        } else {
          build.Triangle(0, t++, a, b, bp);
          build.Triangle(0, t++, bp, ap, a);
        }
      }
    }
    for (int corner = 0; corner < 8; ++corner) {
      const uint64_t p = grid_vertex(kCorners[corner][0], n, 0);
      const uint64_t q = grid_vertex(kCorners[corner][1], n, 0);
      const uint64_t r = grid_vertex(kCorners[corner][2], n, 0);
      if (corner < 4)
        build.Triangle(0, t++, p, q, r);
      else
        build.Triangle(0, t++, r, q, p);
    }
    return build.Finish();
  });
}

GeometryInformation* geomCreatePlane(const AttributeList& attributes, float s, int32_t subdivisions,
                                     bool double_sided, int32_t xz, MeshRefusal* refusal) {
  const uint32_t surfaces = double_sided ? 2 : 1;
  if (subdivisions < 1) return refuse_count(__func__, attributes, surfaces, subdivisions, refusal);
  return guarded(__func__, attributes, surfaces, refusal, [&]() -> GeometryInformation* {
    const uint64_t n = static_cast<uint64_t>(subdivisions);
    const uint64_t row = n + 1;
    MeshBuild build("geomCreatePlane", attributes, mul(row, row), mul(2, mul(n, n)), surfaces, refusal);
    if (!build.ok()) return build.Empty();
    const float half = s / 2.0f;
    const float nf = static_cast<float>(n);
    for (uint64_t i = 0; i <= n; ++i) {
      for (uint64_t j = 0; j <= n; ++j) {
        const uint32_t v = static_cast<uint32_t>(i * row + j);
        const float u = static_cast<float>(j) * s / nf - half;
        const float w = static_cast<float>(i) * s / nf - half;
        if (xz == 1) {
          build.Position(v, u, 0.0f, w);
          build.Normal(v, 0.0f, 1.0f, 0.0f);
        } else {
          build.Position(v, u, w, 0.0f);
          build.Normal(v, 0.0f, 0.0f, -1.0f);
        }
        build.UV(v, static_cast<float>(j) / nf, static_cast<float>(i) / nf);
        build.White(v);
      }
    }
    // Surface 0 faces the stored normal; the back surface has the same cells reversed.
    uint64_t t = 0;
    for (uint64_t i = 0; i < n; ++i) {
      for (uint64_t c = 0; c < n; ++c) {
        const uint64_t a = i * row + c, b = a + 1, d = a + n + 1, e = a + n + 2;
        build.Triangle(0, t, d, b, a);
        build.Triangle(0, t + 1, e, b, d);
        if (double_sided) {
          build.Triangle(1, t, a, b, d);
          build.Triangle(1, t + 1, d, b, e);
        }
        t += 2;
      }
    }
    return build.Finish();
  });
}

GeometryInformation* geomCreateInfiniteGroundPlane(float x, MeshRefusal* refusal) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                    BuiltinVertexAttributes[VTX_ALBEDO]};
  return guarded(__func__, attributes, 1, refusal, [&]() -> GeometryInformation* {
    MeshBuild build("geomCreateInfiniteGroundPlane", attributes, 8, 8, 1, refusal);
    if (!build.ok()) return build.Empty();
    const float corners[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-x, -x}, {x, -x}, {x, x}, {-x, x}};
    for (uint32_t v = 0; v < 8; ++v) {
      build.Position(v, corners[v][0], 0.0f, corners[v][1]);
      build.Normal(v, 0.0f, 1.0f, 0.0f);
      build.White(v);
    }
    // The ring between the squares; the inner square stays open.
    constexpr uint32_t kRing[8][3] = {{0, 4, 1}, {4, 5, 1}, {1, 5, 2}, {5, 6, 2},
                                      {2, 6, 3}, {6, 7, 3}, {3, 7, 0}, {7, 4, 0}};
    for (uint32_t t = 0; t < 8; ++t) build.Triangle(0, t, kRing[t][0], kRing[t][1], kRing[t][2]);
    return build.Finish();
  });
}

GeometryInformation* geomCreateTriangleCloud(float a, float b, int32_t count, MeshRefusal* refusal) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
  if (count < 1) return refuse_count(__func__, attributes, 1, count, refusal);
  return guarded(__func__, attributes, 1, refusal, [&]() -> GeometryInformation* {
    const uint64_t c = static_cast<uint64_t>(count);
    MeshBuild build("geomCreateTriangleCloud", attributes, mul(3, c), c, 1, refusal);
    if (!build.ok()) return build.Empty();
    CloudX = 0x6bf7ff0u;
    CloudY = 0xf178aeb0u;
    CloudZ = 0x1c59d5d5u;
    const auto angle = [](uint32_t r) { return static_cast<float>(r & 0x7fffu) / 32767.0f * 360.0f - 180.0f; };
    const auto offset = [a](uint32_t r) { return static_cast<float>(r & 0x7fffu) / 32767.0f * (2.0f * a) - a; };
    for (uint64_t k = 0; k < c; ++k) {
      CloudRandom random{CloudX, CloudY, CloudZ};
      const uint32_t r1 = random.Next(), r2 = random.Next(), r3 = random.Next();
      float p[3][3] = {{-b / 2, -b / 2, 0.0f}, {b / 2, -b / 2, 0.0f}, {0.0f, b / 2, 0.0f}};
      for (float* point : p) {
        vecRotateAxisAngle(point, kAxisY, angle(r2));
        vecRotateAxisAngle(point, kAxisX, angle(r1));
        vecRotateAxisAngle(point, kAxisZ, angle(r3));
      }
      const uint32_t r4 = random.Next(), r5 = random.Next(), r6 = random.Next();
      float o[3] = {offset(r6), offset(r5), offset(r4)};
      const float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
      if (length > a)
        for (float& component : o) component = component * a / length;
      // (p0 - p1) x (p0 - p2), of length b^2: deliberately not normalised.
      const float e1[3] = {p[0][0] - p[1][0], p[0][1] - p[1][1], p[0][2] - p[1][2]};
      const float e2[3] = {p[0][0] - p[2][0], p[0][1] - p[2][1], p[0][2] - p[2][2]};
      const float normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
      for (uint64_t corner = 0; corner < 3; ++corner) {
        const uint32_t v = static_cast<uint32_t>(3 * k + corner);
        build.Position(v, p[corner][0] + o[0], p[corner][1] + o[1], p[corner][2] + o[2]);
        build.Normal(v, normal[0], normal[1], normal[2]);
      }
      CloudX = random.x;
      CloudY = random.y;
      CloudZ = random.z;
    }
    for (uint64_t k = 0; k < c; ++k) build.Triangle(0, k, 3 * k + 2, 3 * k + 1, 3 * k);
    return build.Finish();
  });
}
