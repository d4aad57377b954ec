#pragma once
// Readers of a CPU geometry's data for mesh tests: attribute values per
// vertex, triangles per surface, and the geometric checks the generators share.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"

namespace meshtest {

using Vec3 = std::array<float, 3>;
using Tri = std::array<uint32_t, 3>;

struct GeometryDeleter {
  void operator()(GeometryInformation* geometry) const { geomDestroy(geometry); }
};
using GeometryPtr = std::unique_ptr<GeometryInformation, GeometryDeleter>;

// Attribute `builtin` of every vertex as `floats` floats (empty when absent).
inline std::vector<float> floats_of(const GeometryInformation* g, int32_t builtin, int floats) {
  const int32_t slot = g->builtin_slots[builtin];
  if (slot < 0 || g->vertex_count == 0) return {};
  const GpuBuffer* buffer = g->attribute_buffers[slot];
  std::vector<float> out(size_t{g->vertex_count} * floats);
  std::memcpy(out.data(), buffer->cpu_data.get(), out.size() * 4);
  return out;
}

inline Vec3 vec3_at(const std::vector<float>& values, uint32_t v) {
  return {values[3 * v], values[3 * v + 1], values[3 * v + 2]};
}

inline std::vector<Tri> triangles_of(const GeometryInformation* g, size_t surface = 0) {
  const Surface* s = g->surfaces[surface];
  std::vector<Tri> out(s->triangle_count);
  if (s->triangle_count) std::memcpy(out.data(), s->index_buffer->cpu_data.get(), out.size() * 12);
  return out;
}

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// (b - a) x (c - a) of triangle t.
inline Vec3 face_normal(const std::vector<float>& positions, const Tri& t) {
  const Vec3 a = vec3_at(positions, t[0]);
  return cross(sub(vec3_at(positions, t[1]), a), sub(vec3_at(positions, t[2]), a));
}
inline Vec3 centroid(const std::vector<float>& positions, const Tri& t) {
  Vec3 c{};
  for (uint32_t v : t)
    for (int k = 0; k < 3; ++k) c[k] += positions[3 * v + k] / 3.0f;
  return c;
}

// Every directed edge of the triangles appears once and its reverse once: the surface
// is closed and consistently wound. The first offending edge as text, or "".
inline std::string open_or_misoriented_edge(const std::vector<Tri>& triangles) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const Tri& t : triangles)
    for (int e = 0; e < 3; ++e) ++edges[{t[e], t[(e + 1) % 3]}];
  for (const auto& [edge, count] : edges) {
    const auto reverse = edges.find({edge.second, edge.first});
    if (count != 1 || reverse == edges.end() || reverse->second != 1)
      return std::to_string(edge.first) + "->" + std::to_string(edge.second) + " x" + std::to_string(count);
  }
  return "";
}

inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace meshtest
