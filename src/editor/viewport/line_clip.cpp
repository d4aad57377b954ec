#include "editor/viewport/line_clip.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kPlanes = 6;

// How far inside each bounding plane of the volume a clip-space point lies (negative:
// outside): near, far, left, right, bottom, top.
inline void plane_distances(const float c[4], float out[kPlanes]) {
  out[0] = c[2];
  out[1] = c[3] - c[2];
  out[2] = c[3] + c[0];
  out[3] = c[3] - c[0];
  out[4] = c[3] + c[1];
  out[5] = c[3] - c[1];
}

inline bool finite(const float c[4]) {
  return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(c[3]);
}

// Bit k set: the point lies beyond plane k (plane_distances' order). A coordinate that is
// not a number sets no bit; callers check finiteness where it matters.
inline uint32_t outcode(const float c[4]) {
  return static_cast<uint32_t>(c[2] < 0.0f) | static_cast<uint32_t>(c[3] - c[2] < 0.0f) << 1 |
         static_cast<uint32_t>(c[3] + c[0] < 0.0f) << 2 | static_cast<uint32_t>(c[3] - c[0] < 0.0f) << 3 |
         static_cast<uint32_t>(c[3] + c[1] < 0.0f) << 4 | static_cast<uint32_t>(c[3] - c[1] < 0.0f) << 5;
}

inline void transform(const Matrix& m, const float p[3], float out[4]) {
  for (int row = 0; row < 4; ++row)
    out[row] = m.at(row, 0) * p[0] + m.at(row, 1) * p[1] + m.at(row, 2) * p[2] + m.at(row, 3);
}

bool span_of(const float ca[4], const float cb[4], LineClipSpan& out) {
  const uint32_t a = outcode(ca), b = outcode(cb);
  // Both ends beyond one plane: nothing of the segment is inside.
  if (a & b) return false;
  if (!finite(ca) || !finite(cb)) return false;
  if ((a | b) == 0) {
    out = LineClipSpan{};
    return true;
  }
  float da[kPlanes], db[kPlanes];
  plane_distances(ca, da);
  plane_distances(cb, db);
  // Each plane's distance is linear along the segment, so the plane cuts it at
  // t = da / (da - db); the kept part is what every plane keeps.
  float t0 = 0.0f, t1 = 1.0f;
  for (int k = 0; k < kPlanes; ++k) {
    if (da[k] < 0.0f) {
      t0 = std::fmax(t0, da[k] / (da[k] - db[k]));
    } else if (db[k] < 0.0f) {
      t1 = std::fmin(t1, da[k] / (da[k] - db[k]));
    }
  }
  if (t0 >= t1) return false;  // outside, or touching the boundary at one point only
  out.t0 = t0;
  out.t1 = t1;
  return true;
}

}  // namespace

Matrix line_clip_from_world(const Matrix& projection, const Matrix& view) {
  Matrix out;
  matMul4x4Safe(view, projection, out);
  return out;
}

bool line_clip_to_view_volume(const Matrix& clip_from_world, const float a[3], const float b[3], LineClipSpan& out) {
  float ca[4], cb[4];
  transform(clip_from_world, a, ca);
  transform(clip_from_world, b, cb);
  return span_of(ca, cb, out);
}

uint32_t line_clip_line_list(const Matrix& clip_from, float* positions, float* colours, uint32_t vertex_count) {
  // The matrix by columns, in a local the stores below cannot alias: each point becomes
  // four multiply-adds of whole columns.
  float columns[4][4];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) columns[c][r] = clip_from.at(r, c);
  auto to_clip = [&columns](const float* p, float out[4]) {
    for (int r = 0; r < 4; ++r)
      out[r] = columns[0][r] * p[0] + columns[1][r] * p[1] + columns[2][r] * p[2] + columns[3][r];
  };
  uint32_t kept = 0;
  for (uint32_t v = 0; v + 1 < vertex_count; v += 2) {
    // Read whole before anything is written: the kept vertices never pass the segment
    // being read.
    float segment[6], tint[6];
    std::memcpy(segment, positions + 3 * v, sizeof(segment));
    // A segment whose ends coincide draws nothing.
    if (segment[0] == segment[3] && segment[1] == segment[4] && segment[2] == segment[5]) continue;
    std::memcpy(tint, colours + 3 * v, sizeof(tint));
    float ca[4], cb[4];
    to_clip(segment, ca);
    to_clip(segment + 3, cb);
    // Most segments lie wholly beyond one plane or wholly inside.
    const uint32_t code_a = outcode(ca), code_b = outcode(cb);
    if (code_a & code_b) continue;
    if ((code_a | code_b) != 0 || !finite(ca) || !finite(cb)) {
      LineClipSpan span;
      if (!span_of(ca, cb, span)) continue;
      float cut[6], cut_tint[6];
      for (int i = 0; i < 3; ++i) {
        cut[i] = segment[i] + span.t0 * (segment[3 + i] - segment[i]);
        cut[3 + i] = segment[i] + span.t1 * (segment[3 + i] - segment[i]);
        cut_tint[i] = tint[i] + span.t0 * (tint[3 + i] - tint[i]);
        cut_tint[3 + i] = tint[i] + span.t1 * (tint[3 + i] - tint[i]);
      }
      std::memcpy(segment, cut, sizeof(segment));
      std::memcpy(tint, cut_tint, sizeof(tint));
    }
    std::memcpy(positions + 3 * kept, segment, sizeof(segment));
    std::memcpy(colours + 3 * kept, tint, sizeof(tint));
    kept += 2;
  }
  return kept;
}

void line_clip_bounds(const float* points, uint32_t count, float out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = 0.0f;
  if (count == 0) return;
  for (int i = 0; i < 3; ++i) out[i] = out[3 + i] = points[i];
  for (uint32_t v = 1; v < count; ++v) {
    for (int i = 0; i < 3; ++i) {
      const float x = points[3 * v + i];
      out[i] = x < out[i] ? x : out[i];
      out[3 + i] = x > out[3 + i] ? x : out[3 + i];
    }
  }
}

LineClipBox line_clip_classify_box(const Matrix& clip_from_box, const float bounds[6]) {
  // Every point of the box is a blend of its corners, and so is its distance to each
  // plane: all corners inside means the box is inside, all beyond one plane means it is
  // outside.
  bool all_inside = true;
  int beyond[kPlanes] = {};
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {bounds[(corner & 1) ? 3 : 0], bounds[(corner & 2) ? 4 : 1], bounds[(corner & 4) ? 5 : 2]};
    float c[4];
    transform(clip_from_box, p, c);
    if (!finite(c)) return LineClipBox::Crossing;
    float d[kPlanes];
    plane_distances(c, d);
    for (int k = 0; k < kPlanes; ++k) {
      if (d[k] < 0.0f) {
        all_inside = false;
        ++beyond[k];
      }
    }
  }
  if (all_inside) return LineClipBox::Inside;
  for (int k = 0; k < kPlanes; ++k)
    if (beyond[k] == 8) return LineClipBox::Outside;
  return LineClipBox::Crossing;
}
