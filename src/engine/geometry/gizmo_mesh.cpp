/*
 * Builds the editor's wireframe meshes on the CPU as vertex pairs and uploads each once. Every
 * geomCreate function sizes a WireMesh for its exact vertex count, checks ok(), places its lines
 * by segment number through Segment, and returns what Upload hands back. Curves are sampled as
 * straight segments whose neighbours repeat the shared point, since no index buffer joins them.
 * The vertex count passed to the constructor and the segment numbers used later must agree,
 * because writes are not range-checked.
 */
#include "engine/geometry/gizmo_mesh.h"

#include <cmath>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/axis_rotation.h"
#include "system/log.h"

namespace {

constexpr uint32_t kSphereVertices = 19200;
constexpr uint32_t kCircleSegments = 64;

struct Color {
  float r, g, b;
};
constexpr Color kWhite{1.0f, 1.0f, 1.0f};

// A line mesh under construction: vertices appended in pairs, uploaded when done.
class WireMesh {
 public:
  WireMesh(uint32_t vertices, int32_t creation_value) {
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_ALBEDO]};
    geometry_ = geomCreate(vertices, 1, creation_value, 1, attributes);
    if (!geometry_) return;
    for (int a = 0; a < 2; ++a) {
      GpuBuffer* buffer = geometry_->attribute_buffers[a];
      // Three floats per vertex take 12 bytes; the 64-bit product cannot wrap for a large vertex
      // count, so a buffer that is too small is caught here and not by a stray write in At.
      if (!buffer || !buffer->cpu_data || buffer->size < uint64_t{vertices} * 12) {
        LOG_ERROR("The wire mesh's %u vertices have no storage", vertices);
        geomDestroy(geometry_);
        geometry_ = nullptr;
        return;
      }
      data_[a] = reinterpret_cast<float*>(buffer->cpu_data.get());
    }
  }

  // Must be true before Segment or Upload is called: after a failed construction geometry_ is
  // null, and the data_ pointers may be null too.
  bool ok() const { return geometry_ != nullptr; }

  // Writes without a range check, so v must stay below the vertex count given to the constructor.
  void At(uint32_t v, const float p[3], Color color) {
    float* position = data_[0] + 3 * v;
    float* albedo = data_[1] + 3 * v;
    position[0] = p[0], position[1] = p[1], position[2] = p[2];
    albedo[0] = color.r, albedo[1] = color.g, albedo[2] = color.b;
  }
  // Segment s owns vertices 2s and 2s + 1, so s = 5 fills vertices 10 and 11.
  void Segment(uint32_t s, const float a[3], Color ca, const float b[3], Color cb) {
    At(2 * s, a, ca);
    At(2 * s + 1, b, cb);
  }

  GeometryInformation* Upload() {
    // At writes through raw pointers and flags nothing, so both buffers are marked modified here,
    // before the upload.
    for (GpuBuffer* buffer : geometry_->attribute_buffers) buffer->dirty = true;
    geomUpload(geometry_, 0, geometry_->vertex_count);
    return geometry_;
  }

 private:
  GeometryInformation* geometry_ = nullptr;
  float* data_[2] = {nullptr, nullptr};
};

// t_j = 2 pi j / 64, formed as (j / 64) in float, then times pi and 2 in double.
float circle_angle(uint32_t j) {
  // Dividing by 64 is exact in float: j = 16 gives 0.25 and so pi / 2. j = 64 gives the float
  // nearest 2 pi, whose sine is not quite 0, so a circle closes to within rounding and not bit for
  // bit.
  const float fraction = static_cast<float>(j) / static_cast<float>(kCircleSegments);
  return static_cast<float>(static_cast<double>(fraction) * M_PI * 2.0);
}

// 64 segments from vertex `first` on; point(t, out) gives the point at angle t.
template <typename Point>
void circle(WireMesh& mesh, uint32_t first, Color color, Point point) {
  for (uint32_t j = 0; j < kCircleSegments; ++j) {
    float a[3], b[3];
    point(circle_angle(j), a);
    point(circle_angle(j + 1), b);
    // `first` is a vertex number and must be even: 128 becomes segments 64 to 127, that is
    // vertices 128 to 255.
    mesh.Segment(first / 2 + j, a, color, b, color);
  }
}

}  // namespace

GeometryInformation* geomCreateWireBox() {
  WireMesh mesh(24, 1);
  if (!mesh.ok()) return nullptr;
  constexpr float h = 0.5f;
  constexpr float kSquare[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  uint32_t s = 0;
  for (float z : {-h, h}) {
    for (int e = 0; e < 4; ++e) {
      const float a[3] = {kSquare[e][0], kSquare[e][1], z};
      // The modulo closes the square: e = 3 joins corner 3 back to corner 0.
      const float b[3] = {kSquare[(e + 1) % 4][0], kSquare[(e + 1) % 4][1], z};
      mesh.Segment(s++, a, kWhite, b, kWhite);
    }
  }
  // The two squares used segments 0 to 7; these four upright edges take 8 to 11 and so fill the
  // last of the 24 vertices.
  for (const auto& corner : kSquare) {
    const float a[3] = {corner[0], corner[1], -h};
    const float b[3] = {corner[0], corner[1], h};
    mesh.Segment(s++, a, kWhite, b, kWhite);
  }
  return mesh.Upload();
}

GeometryInformation* geomCreateWirePyramid() {
  WireMesh mesh(16, 1);
  if (!mesh.ok()) return nullptr;
  constexpr float kBase[4][3] = {{-0.5f, -0.5f, 1.0f}, {0.5f, -0.5f, 1.0f}, {0.5f, 0.5f, 1.0f}, {-0.5f, 0.5f, 1.0f}};
  constexpr float kApex[3] = {0.0f, 0.0f, 0.0f};
  for (uint32_t e = 0; e < 4; ++e) mesh.Segment(e, kBase[e], kWhite, kBase[(e + 1) % 4], kWhite);
  // The sides visit the base corners in the order 1, 2, 3, 0, so each corner still gets one line
  // from the apex.
  for (uint32_t e = 0; e < 4; ++e) mesh.Segment(4 + e, kApex, kWhite, kBase[(e + 1) % 4], kWhite);
  return mesh.Upload();
}

GeometryInformation* geomCreateWireCone() {
  WireMesh mesh(60, 1);
  if (!mesh.ok()) return nullptr;
  constexpr Color kGreen{0.2f, 1.0f, 0.2f};
  constexpr float kRim = 0.5f;
  constexpr float kApex = 0.5f * 0.001f;  // the rim point scaled by 0.001
  const auto at = [](uint32_t i, float rho, float z, float out[3]) {
    // A tenth of a turn per step, multiplied in double before rounding to float. Step 0 lies on
    // the +Y axis, and i + 1 = 10 comes back to it.
    const float t = static_cast<float>(i * 0.6283185307179586);
    out[0] = rho * std::sin(t), out[1] = rho * std::cos(t), out[2] = z;
  };
  for (uint32_t i = 0; i < 10; ++i) {
    float rim0[3], rim1[3], apex0[3], apex1[3];
    at(i, kRim, 1.0f, rim0);
    at(i + 1, kRim, 1.0f, rim1);
    at(i, kApex, 0.0f, apex0);
    at(i + 1, kApex, 0.0f, apex1);
    // Each step owns three consecutive segments; the last, i = 9, uses 27 to 29 and ends at vertex
    // 59.
    mesh.Segment(3 * i, rim0, kGreen, rim1, kGreen);
    mesh.Segment(3 * i + 1, apex0, kWhite, apex1, kWhite);
    mesh.Segment(3 * i + 2, rim0, kGreen, apex0, kWhite);
  }
  return mesh.Upload();
}

GeometryInformation* geomCreateWireSphere() {
  WireMesh mesh(kSphereVertices, 1024);
  if (!mesh.ok()) return nullptr;
  constexpr float r = 0.5f;
  circle(mesh, 0, {0.0f, 1.0f, 0.0f}, [](float t, float p[3]) {
    p[0] = r * std::sin(t), p[1] = 0.0f, p[2] = r * std::cos(t);
  });
  circle(mesh, 128, {0.0f, 0.0f, 1.0f}, [](float t, float p[3]) {
    p[0] = r * std::sin(t), p[1] = r * std::cos(t), p[2] = 0.0f;
  });
  circle(mesh, 256, {1.0f, 0.0f, 0.0f}, [](float t, float p[3]) {
    p[0] = 0.0f, p[1] = r * std::sin(t), p[2] = r * std::cos(t);
  });
  // Vertices 384 to 767 are left at zero.
  constexpr float kAxisY[3] = {0.0f, 1.0f, 0.0f};
  for (uint32_t m = 0; m < 36; ++m) {
    const float degrees = static_cast<float>(m) / 36.0f * 360.0f;
    // Each meridian is the XY circle turned about Y in steps of 10 degrees. Blocks are 128
    // vertices long, so m = 35 fills 5248 to 5375, right before the parallels.
    circle(mesh, 768 + 128 * m, kWhite, [degrees, &kAxisY](float t, float p[3]) {
      p[0] = r * std::sin(t), p[1] = r * std::cos(t), p[2] = 0.0f;
      vecRotateAxisAngle(p, kAxisY, degrees);
    });
  }
  for (uint32_t q = 1; q <= 36; ++q) {
    // f is an angle of latitude running the whole way round: q = 3 is 30 degrees, giving y = 0.25
    // and rho = 0.433. For q = 10 to 26 the cosine, and with it rho, is negative, which still
    // traces a full circle, only started half a turn further on.
    const double f = static_cast<double>(static_cast<float>(q) / 36.0f) * M_PI * 2.0;
    const float y = static_cast<float>(0.5 * std::sin(f));
    const float rho = static_cast<float>(0.5 * std::cos(f));
    circle(mesh, 5376 + 128 * (q - 1), kWhite, [y, rho](float t, float p[3]) {
      p[0] = rho * std::sin(t), p[1] = y, p[2] = rho * std::cos(t);
    });
  }
  // Vertices 9984 to 19,199 are left at zero.
  return mesh.Upload();
}
