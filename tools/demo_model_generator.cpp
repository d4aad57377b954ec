// Writes the sample production's model: a binary glTF file holding one mesh of two
// surfaces, a square plinth whose top carries the checker texture and a turned column
// standing on it (about 350 triangles together). The checker PNG is embedded in the
// file's buffer, so the model needs nothing beside it.
// Deterministic: the same program and texture write the same bytes.
// Usage: demo_model_generator <checker.png> <output.glb>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "demo_model_gltf.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Plinth: a square slab whose top face lies at y = 0, the top split into a grid so the
// shadow falls on vertices of its own.
constexpr float kPlinthHalf = 2.5f;
constexpr float kPlinthDepth = 0.3f;
constexpr int kPlinthGrid = 8;
constexpr float kCheckerRepeats = 4.0f;  // checker tiles across the top
// Column: a surface of revolution over a profile of rings.
constexpr int kColumnSides = 16;
constexpr float kColumnHeight = 2.0f;

struct Vertex {
  float p[3];
  float n[3];
  float uv[2];
};

struct Part {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;

  // A quad a b c d given counter-clockwise seen from its front.
  void quad(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
    const uint16_t base = static_cast<uint16_t>(vertices.size());
    vertices.insert(vertices.end(), {a, b, c, d});
    indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                                   uint16_t(base + 3)});
  }
};

Vertex vertex(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  return Vertex{{x, y, z}, {nx, ny, nz}, {u, v}};
}

Part make_plinth() {
  Part part;
  // Top: a grid of quads facing +y.
  const float step = 2.0f * kPlinthHalf / kPlinthGrid;
  const float uv_step = kCheckerRepeats / kPlinthGrid;
  for (int j = 0; j < kPlinthGrid; ++j) {
    for (int i = 0; i < kPlinthGrid; ++i) {
      const float x0 = -kPlinthHalf + i * step, x1 = x0 + step;
      const float z0 = -kPlinthHalf + j * step, z1 = z0 + step;
      const float u0 = i * uv_step, u1 = u0 + uv_step;
      const float v0 = j * uv_step, v1 = v0 + uv_step;
      part.quad(vertex(x0, 0, z0, 0, 1, 0, u0, v0), vertex(x0, 0, z1, 0, 1, 0, u0, v1),
                vertex(x1, 0, z1, 0, 1, 0, u1, v1), vertex(x1, 0, z0, 0, 1, 0, u1, v0));
    }
  }
  // Four sides and the bottom, one quad each.
  const float h = kPlinthHalf, d = -kPlinthDepth;
  const float s = kCheckerRepeats * kPlinthDepth / (2.0f * kPlinthHalf);
  part.quad(vertex(-h, 0, h, 0, 0, 1, 0, 0), vertex(-h, d, h, 0, 0, 1, 0, s), vertex(h, d, h, 0, 0, 1, 4, s),
            vertex(h, 0, h, 0, 0, 1, 4, 0));
  part.quad(vertex(h, 0, -h, 0, 0, -1, 0, 0), vertex(h, d, -h, 0, 0, -1, 0, s), vertex(-h, d, -h, 0, 0, -1, 4, s),
            vertex(-h, 0, -h, 0, 0, -1, 4, 0));
  part.quad(vertex(h, 0, h, 1, 0, 0, 0, 0), vertex(h, d, h, 1, 0, 0, 0, s), vertex(h, d, -h, 1, 0, 0, 4, s),
            vertex(h, 0, -h, 1, 0, 0, 4, 0));
  part.quad(vertex(-h, 0, -h, -1, 0, 0, 0, 0), vertex(-h, d, -h, -1, 0, 0, 0, s), vertex(-h, d, h, -1, 0, 0, 4, s),
            vertex(-h, 0, h, -1, 0, 0, 4, 0));
  part.quad(vertex(-h, d, h, 0, -1, 0, 0, 0), vertex(-h, d, -h, 0, -1, 0, 0, 1), vertex(h, d, -h, 0, -1, 0, 1, 1),
            vertex(h, d, h, 0, -1, 0, 1, 0));
  return part;
}

// The column's profile, bottom to top: (height, radius). A base, a waisted shaft that
// swells and narrows again, and a capital.
struct Ring {
  float y;
  float r;
};
const Ring kProfile[] = {{0.0f, 0.55f}, {0.15f, 0.55f}, {0.25f, 0.4f}, {0.7f, 0.32f}, {1.2f, 0.38f},
                         {1.6f, 0.3f},  {1.8f, 0.45f},  {kColumnHeight, 0.45f}};
constexpr int kRings = static_cast<int>(sizeof(kProfile) / sizeof(kProfile[0]));

Part make_column() {
  Part part;
  // One ring of vertices per profile point; the normal of a ring is the average of the
  // slopes above and below it, so the shaft shades smoothly.
  for (int k = 0; k < kRings; ++k) {
    const Ring below = kProfile[k > 0 ? k - 1 : k];
    const Ring above = kProfile[k + 1 < kRings ? k + 1 : k];
    const float dy = above.y - below.y, dr = above.r - below.r;
    const float length = std::sqrt(dy * dy + dr * dr);
    const float radial = dy / length, up = -dr / length;
    for (int i = 0; i <= kColumnSides; ++i) {
      const double a = 2.0 * kPi * i / kColumnSides;
      const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
      part.vertices.push_back(vertex(kProfile[k].r * c, kProfile[k].y, kProfile[k].r * s, radial * c, up,
                                     radial * s, static_cast<float>(i) / kColumnSides,
                                     kProfile[k].y / kColumnHeight));
    }
  }
  const int row = kColumnSides + 1;
  for (int k = 0; k + 1 < kRings; ++k) {
    for (int i = 0; i < kColumnSides; ++i) {
      const uint16_t a = static_cast<uint16_t>(k * row + i), b = static_cast<uint16_t>(a + 1);
      const uint16_t c = static_cast<uint16_t>(a + row), d = static_cast<uint16_t>(b + row);
      // Counter-clockwise seen from outside (angle grows from +x towards +z).
      part.indices.insert(part.indices.end(), {a, c, b, b, c, d});
    }
  }
  // The top: a fan around a centre vertex facing +y.
  const uint16_t centre = static_cast<uint16_t>(part.vertices.size());
  part.vertices.push_back(vertex(0, kColumnHeight, 0, 0, 1, 0, 0.5f, 0.5f));
  const float r = kProfile[kRings - 1].r;
  for (int i = 0; i <= kColumnSides; ++i) {
    const double a = 2.0 * kPi * i / kColumnSides;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    part.vertices.push_back(vertex(r * c, kColumnHeight, r * s, 0, 1, 0, 0.5f + 0.5f * c, 0.5f + 0.5f * s));
  }
  for (int i = 0; i < kColumnSides; ++i) {
    const uint16_t a = static_cast<uint16_t>(centre + 1 + i);
    part.indices.insert(part.indices.end(), {centre, uint16_t(a + 1), a});
  }
  return part;
}

// Appends bytes to buffer 0 at a 4-byte boundary as a new view; returns its index.
int add_view(tinygltf::Model& model, const void* data, size_t size, int target) {
  std::vector<unsigned char>& bytes = model.buffers[0].data;
  while (bytes.size() % 4) bytes.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = bytes.size();
  view.byteLength = size;
  view.target = target;
  const auto* first = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), first, first + size);
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size()) - 1;
}

int add_accessor(tinygltf::Model& model, int view, int component_type, size_t count, int type,
                 std::vector<double> min = {}, std::vector<double> max = {}) {
  tinygltf::Accessor accessor;
  accessor.bufferView = view;
  accessor.componentType = component_type;
  accessor.count = count;
  accessor.type = type;
  accessor.minValues = std::move(min);
  accessor.maxValues = std::move(max);
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size()) - 1;
}

// One primitive of the part: positions (with their bounds), normals, coordinates and
// indices, drawn with the given material.
tinygltf::Primitive add_part(tinygltf::Model& model, const Part& part, int material) {
  std::vector<float> positions, normals, coords;
  std::vector<double> low{1e9, 1e9, 1e9}, high{-1e9, -1e9, -1e9};
  for (const Vertex& v : part.vertices) {
    for (int c = 0; c < 3; ++c) {
      low[c] = std::min(low[c], static_cast<double>(v.p[c]));
      high[c] = std::max(high[c], static_cast<double>(v.p[c]));
    }
    positions.insert(positions.end(), v.p, v.p + 3);
    normals.insert(normals.end(), v.n, v.n + 3);
    coords.insert(coords.end(), v.uv, v.uv + 2);
  }
  const size_t count = part.vertices.size();
  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  primitive.material = material;
  primitive.attributes["POSITION"] =
      add_accessor(model, add_view(model, positions.data(), positions.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                   TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC3, low, high);
  primitive.attributes["NORMAL"] =
      add_accessor(model, add_view(model, normals.data(), normals.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                   TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC3);
  primitive.attributes["TEXCOORD_0"] =
      add_accessor(model, add_view(model, coords.data(), coords.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                   TINYGLTF_COMPONENT_TYPE_FLOAT, count, TINYGLTF_TYPE_VEC2);
  primitive.indices = add_accessor(
      model, add_view(model, part.indices.data(), part.indices.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
      TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, part.indices.size(), TINYGLTF_TYPE_SCALAR);
  return primitive;
}

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !bytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <checker.png> <output.glb>\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> png;
  if (!read_file(argv[1], png) || png.size() < 8 || std::memcmp(png.data(), "\x89PNG", 4) != 0) {
    std::fprintf(stderr, "cannot read the PNG texture %s\n", argv[1]);
    return 1;
  }

  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = "Solvane demo_model_generator";
  model.buffers.resize(1);

  // The checker image, embedded, and the plinth's material that samples it (repeating).
  tinygltf::Image image;
  image.name = "demo_checker";
  image.mimeType = "image/png";
  image.bufferView = add_view(model, png.data(), png.size(), 0);
  model.images.push_back(image);
  tinygltf::Sampler sampler;
  sampler.wrapS = sampler.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
  sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
  model.samplers.push_back(sampler);
  tinygltf::Texture texture;
  texture.source = 0;
  texture.sampler = 0;
  model.textures.push_back(texture);

  tinygltf::Material checker;
  checker.name = "plinth";
  checker.pbrMetallicRoughness.baseColorTexture.index = 0;
  checker.pbrMetallicRoughness.metallicFactor = 0.0;
  checker.pbrMetallicRoughness.roughnessFactor = 0.8;
  model.materials.push_back(checker);
  tinygltf::Material column;
  column.name = "column";
  column.pbrMetallicRoughness.baseColorFactor = {0.85, 0.8, 0.7, 1.0};
  column.pbrMetallicRoughness.metallicFactor = 0.0;
  column.pbrMetallicRoughness.roughnessFactor = 0.4;
  model.materials.push_back(column);

  tinygltf::Mesh mesh;
  mesh.name = "pedestal";
  mesh.primitives.push_back(add_part(model, make_plinth(), 0));
  mesh.primitives.push_back(add_part(model, make_column(), 1));
  model.meshes.push_back(mesh);

  tinygltf::Node node;
  node.name = "pedestal";
  node.mesh = 0;
  model.nodes.push_back(node);
  tinygltf::Scene scene;
  scene.name = "demo";
  scene.nodes = {0};
  model.scenes.push_back(scene);
  model.defaultScene = 0;

  std::ostringstream stream;
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&model, stream, false, true)) {
    std::fprintf(stderr, "the glTF writer failed\n");
    return 1;
  }
  const std::string bytes = stream.str();
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
