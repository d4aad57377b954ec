// Model files other than glTF loaded into one object through the import library: a
// fixture of every supported format, the mesh layout (vertex ranges, surface names and
// colours, rebuilt normals, the information line), and hostile files (announced counts
// the bytes cannot hold, truncations, out-of-range faces, empty and unknown files, names
// leading out of the model's folder) refused quickly, in bounded memory, with their
// error lines and without any file outside the model's folder being opened.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/core/entity.h"
#include "engine/core/import/model_load.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/import/model_format.h"
#include "engine/geometry/import/model_import.h"
#include "support/scratch_test.h"
#include "system/data_file.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Appends the bytes as the machine holds them. The binary PLY and STL files built with it are
// little-endian formats, so these builders count on a little-endian machine.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
  // The old size is kept as an offset because resize may move the buffer. The copy goes through
  // memcpy since that offset need not be aligned for T, as with the indices after the single count
  // byte of a PLY face.
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}
template <typename T>
void put_be(std::vector<uint8_t>& out, T value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  // Writes the bytes from last to first, which on a little-endian machine gives big-endian order:
  // the 16-bit 14, held as 0E 00, is written as 00 0E. The test comes before the decrement, so the
  // unsigned counter runs down to 0 and stops.
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(p[i]);
}
void put_text(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// An IFF chunk: tag, big-endian size, body (padded to even length).
void put_chunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
  put_text(out, tag);
  // The size counts the body without the padding byte: a body of 3 bytes announces 3 and takes up
  // 4.
  put_be(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
}

// A LightWave object of one triangle on one surface "Default" coloured (0.5, 0.25, 1).
std::vector<uint8_t> lightwave_triangle() {
  // The length is given because a string built from the bare literal would end at the first NUL.
  // Seven letters and the NUL make 8 bytes, already an even number.
  std::vector<uint8_t> tags = bytes_of(std::string("Default\0", 8));
  std::vector<uint8_t> layer;
  put_be<uint16_t>(layer, 0);
  put_be<uint16_t>(layer, 0);
  for (int i = 0; i < 3; ++i) put_be<float>(layer, 0.0f);
  // The layer's empty name: its terminating NUL and one more byte to keep the length even.
  layer.push_back(0), layer.push_back(0);
  std::vector<uint8_t> points;
  for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) put_be(points, v);
  std::vector<uint8_t> polygons = bytes_of("FACE");
  // The number of corners comes first, then one 16-bit index for each.
  put_be<uint16_t>(polygons, 3);
  for (uint16_t i : {0, 1, 2}) put_be(polygons, i);
  std::vector<uint8_t> ptag = bytes_of("SURF");
  // The pair says that polygon 0 carries tag 0, the "Default" of the TAGS chunk. That name must
  // equal the one opening the SURF chunk, or the triangle would not find its colour.
  put_be<uint16_t>(ptag, 0);
  put_be<uint16_t>(ptag, 0);
  // Two strings: the surface's name with its NUL, 8 bytes, and an empty name of the parent surface
  // padded to 2, which makes 10.
  std::vector<uint8_t> surface = bytes_of(std::string("Default\0\0\0", 10));
  put_text(surface, "COLR");
  // Chunks inside a surface have a 16-bit size, unlike the 32-bit one that put_chunk writes, so
  // this one is put together by hand. 14 is three floats of 4 bytes and the 2-byte number written
  // after them.
  put_be<uint16_t>(surface, 14);
  for (float c : {0.5f, 0.25f, 1.0f}) put_be(surface, c);
  put_be<uint16_t>(surface, 0);

  std::vector<uint8_t> body = bytes_of("LWO2");
  put_chunk(body, "TAGS", tags);
  put_chunk(body, "LAYR", layer);
  put_chunk(body, "PNTS", points);
  put_chunk(body, "POLS", polygons);
  put_chunk(body, "PTAG", ptag);
  put_chunk(body, "SURF", surface);
  std::vector<uint8_t> out;
  // The outer chunk records the size of everything in it, so it can be written only once the body
  // is complete.
  put_chunk(out, "FORM", body);
  return out;
}

const char* kPlyTriangleHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n";

// Index 2 gives a valid triangle; a value above 2 names a vertex that the file does not have,
// while its length still matches the header. After the header come 36 bytes of vertices, one count
// byte and 12 bytes of indices.
std::vector<uint8_t> binary_ply_triangle(int32_t last_index) {
  std::vector<uint8_t> out = bytes_of(kPlyTriangleHeader);
  for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) put(out, v);
  out.push_back(3);
  for (int32_t i : {0, 1, last_index}) put(out, i);
  return out;
}

std::vector<uint8_t> binary_stl_triangle() {
  // A binary STL is an 80-byte header, a 32-bit count and 50 bytes per triangle: the normal and
  // three corners as 12 floats, then a 16-bit field. One triangle makes 134 bytes.
  std::vector<uint8_t> out(80, 0);
  put<uint32_t>(out, 1);
  for (float v : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) put(out, v);
  put<uint16_t>(out, 0);
  return out;
}

// A unit cube centred at the origin as six quads, all of material "Metal" when given.
std::string obj_cube_faces(int first) {
  std::string text;
  const int quads[6][4] = {{1, 2, 3, 4}, {8, 7, 6, 5}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 8, 4}, {5, 1, 4, 8}};
  // OBJ numbers its vertices from 1, and first is how many vertices stand in the file before the
  // cube's own. With 8, the quad 1 2 3 4 would become 9 10 11 12.
  for (const auto& q : quads)
    text += "f " + std::to_string(q[0] + first) + " " + std::to_string(q[1] + first) + " " +
            std::to_string(q[2] + first) + " " + std::to_string(q[3] + first) + "\n";
  return text;
}
// Vertices 1 to 4 go round the square at z = -0.5, and 5 to 8 lie opposite them in the same order
// at z = 0.5. The quads above rely on this numbering.
const char* kCubeVertices =
    "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
    "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n";

// The peak of the process so far, which Linux gives in kilobytes. It never falls, so a difference
// between two readings shows how far a load raised the peak, and a load that stays below an
// earlier peak shows 0.
long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The process's own CPU time, user and system: what a load costs, whatever else the
// machine is busy with (a stall of a loaded machine adds wall time, not this).
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fixture for the model files: Write puts a file below assets, Load imports it by its name
// relative to assets and keeps the object for TearDown. The list of used files is process-wide
// state, so it is reset around each test, and no test sees the names recorded by another.
class ModelLoadTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    dataUsedFilesResetForTests();
  }
  void TearDown() override {
    for (Object* object : objects_) {
      // The geometry is destroyed while the object still holds the pointer to it; after the delete
      // it could no longer be reached.
      geomDestroy(object->geometry);
      delete object;
    }
    dataUsedFilesResetForTests();
    ScratchTest::TearDown();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = dir_ / "assets" / name;
    fs::create_directories(file.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the bytes are on file
    // before a following Load opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Write(const std::string& name, const std::string& text) { Write(name, bytes_of(text)); }
  // entLoadLWO takes the other formats as well, in spite of its name. A refused file gives null,
  // which is passed on for the test to check and is not kept.
  Object* Load(const std::string& name) {
    Object* object = entLoadLWO(name);
    if (object) objects_.push_back(object);
    return object;
  }
  std::string used_files() const { return testsupport::read_file(dir_ / "resources_used.txt"); }

  // The loaded objects in load order, owned by the fixture. A test may look at them but must not
  // free them.
  std::vector<Object*> objects_;
};

TEST_F(ModelLoadTest, EverySupportedFormatImports) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t vertices;
    int triangles;
  };
  const std::string ascii_ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  // The order matters at the end of the test: the checks after the loop take the first object for
  // the OBJ and the last for the LightWave file.
  const std::vector<Row> rows = {
      {"models/tri.obj", bytes_of("mtllib tri.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\n"), 3, 1},
      {"models/text.ply", bytes_of(ascii_ply), 3, 1},
      {"models/binary.ply", binary_ply_triangle(2), 3, 1},
      {"models/text.stl",
       bytes_of("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                "endfacet\nendsolid t\n"),
       3, 1},
      {"models/binary.stl", binary_stl_triangle(), 3, 1},
      {"models/tri.off", bytes_of("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), 3, 1},
      {"models/tri.lwo", lightwave_triangle(), 3, 1},
  };
  // The library has to be written before the loop, since the OBJ in the first row asks for it
  // while being loaded.
  Write("models/tri.mtl", "newmtl Red\nKd 1 0 0\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(row.name, row.bytes);
    Object* object = Load(row.name);
    // Stopping at a failed load also guarantees that objects_ has one entry per row when the
    // checks after the loop use it.
    ASSERT_NE(object, nullptr) << log_text();
    EXPECT_EQ(object->name, dataGetFileName(row.name));
    EXPECT_EQ(object->owns_geometry, 1);
    EXPECT_EQ(object->geometry->vertex_count, row.vertices);
    EXPECT_EQ(geomGetTriangleCount(object->geometry), row.triangles);
  }
  // The OBJ's material came from its library beside it, which was recorded as used.
  const Surface* obj_surface = objects_[0]->geometry->surfaces[0];
  EXPECT_EQ(obj_surface->name, "Red");
  EXPECT_EQ(std::vector<float>(obj_surface->color, obj_surface->color + 3), (std::vector<float>{1, 0, 0}));
  EXPECT_NE(used_files().find("models/tri.mtl"), std::string::npos) << used_files();
  const Surface* lwo_surface = objects_.back()->geometry->surfaces[0];
  EXPECT_EQ(lwo_surface->name, "Default");
  // Green is compared because 0.25 differs from the other two channels, so swapped channels or a
  // wrong byte order would show.
  EXPECT_FLOAT_EQ(lwo_surface->color[1], 0.25f);
}

// The model fuzz target's seeds, read as the target reads them ("models/in.model"):
// each must import, or the fuzzer starts from a file refused early and reaches little
// of the library's readers; together they cover every format. The OBJ that names itself
// as its material library gets its material from itself.
TEST_F(ModelLoadTest, TheFuzzSeedsOfEveryFormatImport) {
  std::set<ModelFormat> formats;
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(SOLVANE_SOURCE_DIR) / "fuzz/corpus/model_import")) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    formats.insert(model_format_recognise(bytes.data(), bytes.size()));
    // Each seed overwrites the one before under the same name. The extension therefore says
    // nothing about the format, which must be recognised from the bytes.
    Write("models/in.model", bytes);
    Object* object = Load("models/in.model");
    ASSERT_NE(object, nullptr) << log_text();
    EXPECT_GT(geomGetTriangleCount(object->geometry), 0);
    if (entry.path().filename() == "material_in_itself.obj") {
      const Surface* surface = object->geometry->surfaces[0];
      EXPECT_EQ(surface->name, "Red");
      EXPECT_EQ(std::vector<float>(surface->color, surface->color + 3), (std::vector<float>{1, 0, 0}));
    }
    ++seeds;
  }
  // An empty folder would let the loop pass without checking anything.
  EXPECT_GT(seeds, 0);
  // The sets must be equal, so a format without a seed fails here, and so does a seed recognised
  // as anything outside these five.
  EXPECT_EQ(formats, (std::set<ModelFormat>{ModelFormat::kObj, ModelFormat::kPly, ModelFormat::kStl, ModelFormat::kOff,
                                            ModelFormat::kLwo}));
}

TEST_F(ModelLoadTest, MeshesFollowOneAnotherWithUniqueSurfaceNames) {
  // Two objects of material Metal: 2 quads (8 corners) and 1 quad (4 corners); the
  // second has normals and colours are absent.
  Write("models/two.mtl", "newmtl Metal\nKd 0.5 0.5 0.5\n");
  Write("models/two.obj",
        "mtllib two.mtl\n" + std::string(kCubeVertices) + "vn 0 0 1\n" +
            "o A\nusemtl Metal\nf 1 2 3 4\nf 5 6 7 8\no B\nusemtl Metal\nf 1//1 2//1 3//1 4//1\n");
  Object* object = Load("models/two.obj");
  ASSERT_NE(object, nullptr) << log_text();
  const GeometryInformation* g = object->geometry;
  // Vertices are not shared between faces or objects: the two quads of A give 8 and the quad of B
  // gives 4 more, though it uses the same positions as the first quad of A.
  EXPECT_EQ(g->vertex_count, 12u);
  ASSERT_EQ(g->surfaces.size(), 2u);
  EXPECT_EQ(g->surfaces[0]->name, "Metal");
  // Both objects use the same material, so the second surface gets a number to keep the names
  // within the geometry unique.
  EXPECT_EQ(g->surfaces[1]->name, "Metal (2)");
  for (uint32_t s = 0; s < 2; ++s) {
    const Surface* surface = g->surfaces[s];
    const auto* indices = reinterpret_cast<const uint32_t*>(surface->index_buffer->cpu_data.get());
    // The quads are split into triangles, so A has 4 triangles and 12 indices, all in 0 to 7, and
    // B has 2 triangles and 6 indices, all in 8 to 11. Indices left unshifted for B would fall
    // into the range of A.
    for (uint32_t i = 0; i < surface->triangle_count * 3; ++i) {
      if (s == 0) EXPECT_LT(indices[i], 8u);
      else EXPECT_TRUE(indices[i] >= 8 && indices[i] < 12) << indices[i];
    }
  }
  // Only the second mesh has normals: the first keeps zeros there, the second (0, 0, 1)
  // turned left-handed.
  const auto* normals = static_cast<const float*>(geometry_find_attribute_data(const_cast<GeometryInformation*>(g), "VTXNormals"));
  // One mesh with normals is enough to keep the others from being rebuilt: the cube in the next
  // test has none anywhere and gets them computed, whereas here the gap stays zero.
  for (int v = 0; v < 8; ++v) EXPECT_EQ(normals[3 * v] == 0 && normals[3 * v + 1] == 0 && normals[3 * v + 2] == 0, true);
  // The sign depends on the change of handedness, so only the length along Z is checked.
  for (int v = 8; v < 12; ++v) EXPECT_FLOAT_EQ(std::fabs(normals[3 * v + 2]), 1.0f);
}

TEST_F(ModelLoadTest, CubeWithoutNormalsGetsThemRebuiltAndTheInformationLine) {
  Write("models/cube.obj", std::string(kCubeVertices) + obj_cube_faces(0));
  Object* object = Load("models/cube.obj");
  ASSERT_NE(object, nullptr) << log_text();
  // 6 quads with 4 corners of their own make 24 vertices, and each quad split in two makes 12
  // triangles. The two triples are the smallest and the largest corner of the cube.
  EXPECT_TRUE(logged("V:24 F:12 -0.500,-0.500,-0.500 - 0.500,0.500,0.500")) << log_text();
  EXPECT_TRUE(logged("Loading <models/cube.obj>"));
  const auto* normals =
      static_cast<const float*>(geometry_find_attribute_data(object->geometry, "VTXNormals"));
  for (int v = 0; v < 24; ++v) {
    const float length = std::sqrt(normals[3 * v] * normals[3 * v] + normals[3 * v + 1] * normals[3 * v + 1] +
                                   normals[3 * v + 2] * normals[3 * v + 2]);
    // A normal left at zero has length 0 and fails here, so this shows that all 24 were rebuilt
    // and normalised.
    EXPECT_NEAR(length, 1.0f, 1e-4f) << v;
  }
  EXPECT_EQ(object->geometry->surfaces.size(), 1u);
}

TEST_F(ModelLoadTest, HostileFilesAreRefusedQuicklyInBoundedMemory) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* line;  // the error line's text
  };
  std::vector<uint8_t> truncated_ply = binary_ply_triangle(2);
  // Three bytes fewer leave just one byte of the last index, so the header is intact and the data
  // ends in the middle of a face.
  truncated_ply.resize(truncated_ply.size() - 3);
  std::vector<uint8_t> truncated_stl = binary_stl_triangle();
  // 124 bytes remain of the 134 that a count of one triangle calls for. The expected line says
  // "Unsupported", not "refused": with the wrong length the file is not recognised as an STL at
  // all.
  truncated_stl.resize(truncated_stl.size() - 10);
  // The announced counts are far beyond the data: huge.ply promises 2000000000 vertices of 12
  // bytes, 24 GB, and holds 4 bytes. Refusing has to come before any memory is reserved for such a
  // count. The rows differ in where they fail, so each has its own expected line.
  const std::vector<Row> rows = {
      {"models/huge.off", bytes_of("OFF\n2000000000 1 0\n0 0 0\n3 0 0 0\n"), "Model file <models/huge.off> refused"},
      {"models/huge.ply",
       bytes_of("ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nproperty float y\n"
                "property float z\nend_header\n0000"),
       "Model file <models/huge.ply> refused"},
      {"models/huge_text.ply",
       bytes_of("ply\nformat ascii 1.0\nelement vertex 200000000\nproperty float x\nproperty float y\n"
                "property float z\nend_header\n0 0 0\n"),
       "Model file <models/huge_text.ply> refused"},
      {"models/cut.ply", bytes_of("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty flo"),
       "Model file <models/cut.ply> refused: its header is incomplete"},
      {"models/truncated.ply", truncated_ply, "Model file <models/truncated.ply> refused"},
      {"models/vertex7.ply", binary_ply_triangle(7), "names vertex 7 of 3"},
      {"models/truncated.stl", truncated_stl, "Unsupported model format <models/truncated.stl>"},
      {"models/empty.obj", {}, "Unsupported model format <models/empty.obj>"},
      {"models/picture.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}, "Unsupported model format <models/picture.png>"},
      // Past our checks, refused by the import library itself: a face naming a vertex
      // the file never gives.
      {"models/no_vertex.obj", bytes_of("v 0 0 0\nf 1 2 3\n"),
       "Model file <models/no_vertex.obj> refused: the import library could not read it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(row.name, row.bytes);
    // Both readings are taken after the file is written, so that building and writing it is not
    // charged to the load.
    const long rss_before = max_rss_kb();
    const double start = cpu_seconds();
    EXPECT_EQ(Load(row.name), nullptr);
    EXPECT_LT(cpu_seconds() - start, 5.0);
    // The limit is 200 MB in the kilobytes that max_rss_kb returns, far below what the announced
    // counts would need.
    EXPECT_LT(max_rss_kb() - rss_before, 200 * 1024) << "peak memory grew";
    EXPECT_TRUE(logged(row.line)) << log_text();
  }
  // A file that does not exist gets a line of its own, different from those for files that were
  // read and turned down.
  EXPECT_EQ(Load("models/missing.obj"), nullptr);
  EXPECT_TRUE(logged("Failed to load LWO file <models/missing.obj>"));
}

TEST_F(ModelLoadTest, NamesOutsideTheModelsFolderAreNeverOpened) {
  // A material library outside the folder, reachable by "..", by an absolute path and
  // through a symbolic link inside the folder: none may be read.
  Write("secret.mtl", "newmtl Stolen\nKd 0 1 0\n");
  const std::string outside = (dir_ / "assets" / "secret.mtl").string();
  fs::create_directories(dir_ / "assets" / "models");
  // The link lies inside the models folder and its name looks harmless; only following it leads
  // outside. The folder must exist before the link can be made in it.
  fs::create_symlink(outside, dir_ / "assets" / "models" / "link.mtl");
  struct Row {
    const char* name;
    std::string library;
  };
  const std::vector<Row> rows = {
      {"models/up.obj", "../secret.mtl"},
      {"models/far.obj", "../../../etc/hostname"},
      {"models/absolute.obj", outside},
      {"models/link.obj", "link.mtl"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(row.name, "mtllib " + row.library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Stolen\nf 1 2 3\n");
    Object* object = Load(row.name);
    // A library that is not served does not stop the model: the triangle still loads, just without
    // that material.
    ASSERT_NE(object, nullptr) << log_text();
    // Stolen has a green of 1, so finding that value would mean its colour had arrived.
    EXPECT_NE(object->geometry->surfaces[0]->color[1], 1.0f) << "the outside material was read";
    bool asked = false;
    for (const ModelFileRequest& request : model_import_last_requests()) {
      // The request is searched for the library's name because the import library may put the
      // model's folder in front of it.
      if (request.name.find(row.library) != std::string::npos) {
        asked = true;
        EXPECT_FALSE(request.served) << request.name;
      }
    }
    // Without this check the test would also pass if the library had never been requested, and
    // would then show nothing about the refusal.
    EXPECT_TRUE(asked) << "the library never asked for " << row.library;
  }
  const std::string used = used_files();
  // The list of used files is a second, independent witness. "secret" covers the relative and the
  // absolute path, and "link.mtl" is written out because "link" alone would also match the model
  // link.obj.
  EXPECT_EQ(used.find("secret"), std::string::npos) << used;
  EXPECT_EQ(used.find("hostname"), std::string::npos) << used;
  EXPECT_EQ(used.find("link.mtl"), std::string::npos) << used;
}

}  // namespace
