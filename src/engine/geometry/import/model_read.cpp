#include "engine/geometry/import/model_read.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "engine/geometry/geometry_header.h"
#include "engine/geometry/import/model_folder.h"
#include "engine/geometry/import/model_format.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"

namespace {
constexpr const char* kModelLoader = "entLoadLWO";
// Make left-handed, triangulate, remove components, improve cache locality, optimise
// meshes, flip texture coordinates, flip winding order.
constexpr unsigned int kPostProcessFlags = 27265052;
// Texture coordinates, bone weights, lights and cameras are removed during the import.
constexpr int kRemovedComponents = 816;

using FreeBytes = std::unique_ptr<char, void (*)(void*)>;

thread_local std::vector<ModelFileRequest> last_requests;

// A read-only stream over bytes it owns.
class BytesStream : public Assimp::IOStream {
 public:
  BytesStream(FreeBytes bytes, size_t size) : bytes_(std::move(bytes)), size_(size) {}
  size_t Read(void* out, size_t size, size_t count) override {
    if (size == 0 || count == 0) return 0;
    const size_t n = std::min(count, (size_ - at_) / size);
    std::memcpy(out, bytes_.get() + at_, n * size);
    at_ += n * size;
    return n;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    size_t base = 0;
    if (origin == aiOrigin_CUR) base = at_;
    else if (origin == aiOrigin_END) base = size_;
    else if (origin != aiOrigin_SET) return aiReturn_FAILURE;
    if (origin == aiOrigin_END ? offset > size_ : offset > size_ - base) return aiReturn_FAILURE;
    at_ = origin == aiOrigin_END ? size_ - offset : base + offset;
    return aiReturn_SUCCESS;
  }
  size_t Tell() const override { return at_; }
  size_t FileSize() const override { return size_; }
  void Flush() override {}

 private:
  FreeBytes bytes_;
  size_t size_;
  size_t at_ = 0;
};

// What the library may read: the model's bytes under model_name, and files in the
// model's folder, each read through the asset file layer (which records it as used).
class ModelFolderIO : public Assimp::IOSystem {
 public:
  ModelFolderIO(std::string folder, std::string model_name, const char* bytes, size_t size)
      : folder_(std::move(folder)), model_name_(std::move(model_name)), bytes_(bytes), size_(size) {}

  bool Exists(const char* file) const override {
    const std::string name = file ? file : "";
    if (name == model_name_) return true;
    if (!model_folder_refusal(folder_, name).empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(dataGetFullPath(Path(name)), ec);
  }
  char getOsSeparator() const override { return '/'; }

  Assimp::IOStream* Open(const char* file, const char* mode) override {
    const std::string name = file ? file : "";
    last_requests.push_back({name, false});
    if (!mode || std::strpbrk(mode, "wa+")) return nullptr;
    if (name == model_name_) {
      // A copy: the library may open the model more than once.
      FreeBytes copy(static_cast<char*>(std::malloc(size_ ? size_ : 1)), &std::free);
      if (!copy) return nullptr;
      if (size_) std::memcpy(copy.get(), bytes_, size_);
      last_requests.back().served = true;
      return new BytesStream(std::move(copy), size_);
    }
    const std::string refusal = model_folder_refusal(folder_, name);
    if (!refusal.empty()) {
      LOG_WARNING_AT(kModelLoader, "Model file <%s> names <%s>, which %s: not read", model_name_.c_str(), name.c_str(),
                     refusal.c_str());
      return nullptr;
    }
    int size = 0;
    FreeBytes bytes(dataLoadFile(Path(name), &size), &std::free);
    if (!bytes) return nullptr;
    last_requests.back().served = true;
    return new BytesStream(std::move(bytes), static_cast<size_t>(std::max(size, 0)));
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  std::string Path(const std::string& name) const { return folder_.empty() ? name : folder_ + "/" + name; }

  std::string folder_;
  std::string model_name_;
  const char* bytes_;
  size_t size_;
};

// The readers' claim of which primitives a mesh holds, redone from its faces: the
// post-processing steps trust the claim and abort on a false one (a mesh claiming
// polygons that holds only triangles stops triangulation on an assertion).
void settle_primitive_types(const aiScene* scene) {
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    aiMesh* mesh = scene->mMeshes[m];
    unsigned types = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const unsigned n = mesh->mFaces[f].mNumIndices;
      types |= n == 1 ? aiPrimitiveType_POINT
               : n == 2 ? aiPrimitiveType_LINE
               : n == 3 ? aiPrimitiveType_TRIANGLE
                        : aiPrimitiveType_POLYGON;
    }
    mesh->mPrimitiveTypes = types;
  }
}

void attach_log_stream_once() {
  static bool attached = false;
  if (attached) return;
  attached = true;
  aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
  aiAttachLogStream(&stream);
}

// Why an imported scene cannot become a geometry, or "". The mesh limit applies to the
// final scene only: post-processing may merge meshes.
std::string check_scene(const aiScene* scene, bool final, uint64_t* vertex_total) {
  if (scene->mNumMeshes == 0 || !scene->mMeshes) return "it holds no mesh";
  if (final && scene->mNumMeshes > kGeometryMaxSurfaces)
    return fmt::format("it holds {} meshes, more than the {} a geometry holds", scene->mNumMeshes,
                       kGeometryMaxSurfaces);
  uint64_t total = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    if (!mesh || (mesh->mNumVertices > 0 && !mesh->mVertices)) return "a mesh has no positions";
    if (mesh->mNumFaces > 0 && !mesh->mFaces) return "a mesh has no faces";
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 0 || !face.mIndices) return "a face has no indices";
      for (unsigned i = 0; i < face.mNumIndices; ++i) {
        if (face.mIndices[i] >= mesh->mNumVertices)
          return fmt::format("a face of mesh {} names vertex {} of {}", m, face.mIndices[i], mesh->mNumVertices);
      }
    }
    total += mesh->mNumVertices;
  }
  if (total > 0xFFFFFFFFull) return "its meshes hold more vertices than a geometry holds";
  *vertex_total = total;
  return "";
}

}  // namespace

ModelRead::ModelRead() = default;
ModelRead::~ModelRead() = default;
ModelRead::ModelRead(ModelRead&&) noexcept = default;

const std::vector<ModelFileRequest>& model_import_last_requests() { return last_requests; }

ModelRead model_read_file(const std::string& path) {
  ModelRead result;
  last_requests.clear();
  attach_log_stream_once();
  LOG_INFO_AT(kModelLoader, "Loading <%s>", path.c_str());

  const std::string timer_name = fmt::format("endLoadLWO:AssimpImport:{0}", path);
  auto timer = std::make_unique<ScopedTimer>(timer_name.c_str());
  int size = 0;
  FreeBytes bytes(dataLoadFile(path, &size), &std::free);
  if (!bytes) {
    LOG_ERROR_AT(kModelLoader, "Failed to load LWO file <%s>", path.c_str());
    return result;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.get());
  const size_t length = static_cast<size_t>(std::max(size, 0));
  const ModelFormat format = model_format_recognise(data, length);
  if (format == ModelFormat::kUnknown) {
    LOG_ERROR_AT(kModelLoader, "Unsupported model format <%s>", path.c_str());
    return result;
  }
  const std::string layout = model_format_check_layout(format, data, length);
  if (!layout.empty()) {
    LOG_ERROR_AT(kModelLoader, "Model file <%s> refused: %s", path.c_str(), layout.c_str());
    return result;
  }

  auto importer = std::make_unique<Assimp::Importer>();
  const std::string model_name = fmt::format("$$$model$$$.{0}", model_format_extension(format));
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  importer->SetIOHandler(new ModelFolderIO(folder, model_name, bytes.get(), length));
  importer->SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, kRemovedComponents);
  // The readers' output is checked before any post-processing step runs: those steps
  // index arrays by the faces' vertex indices without checking them.
  const aiScene* scene = importer->ReadFile(model_name, 0);
  uint64_t total = 0;
  std::string refusal = scene ? check_scene(scene, false, &total) : std::string();
  if (scene && refusal.empty()) {
    settle_primitive_types(scene);
    scene = importer->ApplyPostProcessing(kPostProcessFlags);
    if (scene) refusal = check_scene(scene, true, &total);
  }
  bytes.reset();
  timer.reset();
  if (!scene) {
    // The library's own message names the file by the name it was handed; the line
    // names the user's file.
    std::string why = importer->GetErrorString();
    for (size_t at = why.find(model_name); at != std::string::npos; at = why.find(model_name, at + path.size())) {
      why.replace(at, model_name.size(), path);
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ' || why.back() == '.')) why.pop_back();
    refusal = why.empty() ? std::string("the import library could not read it")
                          : fmt::format("the import library could not read it: {0}", why);
  }
  if (!refusal.empty()) {
    LOG_ERROR_AT(kModelLoader, "Model file <%s> refused: %s", path.c_str(), refusal.c_str());
    return result;
  }
  result.importer = std::move(importer);
  result.scene = scene;
  result.vertex_total = static_cast<uint32_t>(total);
  return result;
}
