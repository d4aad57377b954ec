// glTF bytes as the asset file "models/in.gltf" (read as the binary container when they
// start with its magic), parsed and checked; a file that passes has every accessor read
// in every way and its node tree, skins and animations built, so the reads meet
// whatever the checks let through; every mesh is imported as geometry and simplified
// once, as the importer's levels of detail are. Buffer files it names are looked for beside it,
// where there are none (and names outside the folder are refused).
#include <vector>

#include "engine/core/skinned_mesh.h"
#include "engine/geometry/import/gltf_mesh.h"
#include "engine/geometry/mesh_simplify.h"
#include "engine/geometry/import/gltf_parser.h"
#include "fuzz_target.h"

SOLVANE_FUZZ_TARGET(gltf) {
  fuzz_begin_input();
  fuzz_write_asset("models/in.gltf", data, size);
  const gltfp::ParseResult result = gltfp::parse_file("models/in.gltf");
  if (!result.document) return 0;
  const gltfp::Document& doc = *result.document;
  std::vector<float> floats;
  for (size_t a = 0; a < doc.accessors.size(); ++a) {
    const int32_t accessor = static_cast<int32_t>(a);
    floats.resize(doc.unpack_floats(accessor, nullptr, 0));
    doc.unpack_floats(accessor, floats.data(), floats.size());
    float element[16];
    uint32_t integers[16];
    for (uint64_t k = 0; k < doc.accessors[a].count; ++k) {
      doc.read_float(accessor, k, element, 16);
      doc.read_index(accessor, k);
      doc.read_uint(accessor, k, integers, 16);
    }
  }
  for (const gltfp::Image& image : doc.images) {
    if (image.buffer_view >= 0) doc.view_bytes(image.buffer_view);
  }
  gltf_build_skinned_mesh(doc);
  for (size_t m = 0; m < doc.meshes.size(); ++m) {
    GltfMeshGeometry mesh = gltf_build_mesh_geometry(doc, m);
    geomDestroy(geomSimplify(mesh.geometry, 0.5f, 0.01f));
    geomDestroy(mesh.geometry);
  }
  return 0;
}
