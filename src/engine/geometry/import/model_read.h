#pragma once
// The reading half of the model importer: a model file read once, recognised, checked,
// imported by the assimp library through ModelFolderIO and checked again, ready to
// become a geometry (model_import.h).
// - Checks in order: readable ("Failed to load LWO file <path>"), a supported format
//   ("Unsupported model format <path>"), a layout its bytes can hold, then the library's
//   own reading (its log stream goes to standard output), then the reader's output
//   before any post-processing step (faces naming vertices past their mesh's count, no
//   mesh, vertex totals past 32 bits), then post-processing and the same checks with the
//   mesh limit (kGeometryMaxSurfaces). A refused file logs "Model file <path> refused:
//   <reason>"; a file the library cannot import is refused so too, with the library's
//   message as the reason (its own lines go to standard output as well).
// - The library is told the recognised format (never the file's own extension), so the
//   reader our checks were made for is the one that runs.
// - ModelFolderIO serves the model's bytes and files in the model's own folder only
//   (model_folder.h); each file it reads goes through dataLoadFile and is recorded as
//   used. Nothing else is opened.
// Log lines carry the loader's name, entLoadLWO. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct aiScene;
namespace Assimp {
class Importer;
}

struct ModelRead {
  ModelRead();
  ~ModelRead();
  ModelRead(ModelRead&&) noexcept;

  std::unique_ptr<Assimp::Importer> importer;  // owns the scene
  const aiScene* scene = nullptr;              // null when refused or not imported
  uint32_t vertex_total = 0;                   // the meshes' vertices, summed in 64 bits
};

// The path is relative to the asset base folder.
ModelRead model_read_file(const std::string& path);

// Files the library asked for during the last read on this thread, as the library
// named them, with whether each was served: tests check that nothing outside the
// model's folder was opened.
struct ModelFileRequest {
  std::string name;
  bool served = false;
};
const std::vector<ModelFileRequest>& model_import_last_requests();
