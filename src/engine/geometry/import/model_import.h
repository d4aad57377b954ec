#pragma once
// Model files other than glTF (OBJ with its MTL, PLY, STL, OFF, LightWave) imported
// through the assimp library into one geometry with a surface per imported mesh. The
// file is read, checked and imported by model_read.h; this builds the geometry:
// - Faces of fewer than three indices are skipped (left open).
// - Attributes "VTXNormals", "VTXCoords" and, when a mesh has colours, "VTXAlbedo";
//   surface colour from the material's diffuse colour, name from its name (unique).
//   Normals are rebuilt when no mesh has any.
// Log lines carry the loader's name, entLoadLWO. Main thread only (the library's log
// stream is attached once per run).
#include <string>

#include "engine/geometry/import/model_read.h"  // ModelFileRequest, model_import_last_requests

struct GeometryInformation;

struct ModelImport {
  GeometryInformation* geometry = nullptr;  // the caller's; null when refused (logged)
  float bounds[6] = {};                     // of the positions
};

// The path is relative to the asset base folder.
ModelImport model_import_geometry(const std::string& path);
