/*
 * Stores compiled shader stages on disk and reads them back, naming the files by a hash of the
 * stage text and the compiler identity. An entry is a pair of files: a lookup first loads the
 * SPIR-V words into the reflection, then reads the JSON metadata, which is checked against the
 * number of words already loaded. The writers mirror that format, so a field changed on one side
 * must change on the other. Paths all start from one folder, computed lazily under a lock, and
 * writes all go through one helper that replaces files whole.
 */
#include "engine/api/shader/shader_cache.h"

#include <fmt/format.h>
#include <glslang/build_info.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "system/murmur_hash3.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"

namespace {

// Raise when the compile options or the reflection written to the metadata
// change, so that no entry written before is served.
constexpr int kShaderBuildRevision = 2;

// Guards the lazily computed folder: precompiling workers read it too.
std::mutex g_cache_folder_lock;
// Unset means not computed yet, which is distinct from a computed folder that happens to be an
// empty string.
std::optional<std::string> g_cache_folder;

// `caller` names the writing function in the log lines; a silent write logs nothing.
bool write_whole_file(const char* caller, const std::string& path, const void* data, size_t size,
                      CacheWriteFailure on_failure) {
  const bool log = on_failure == CacheWriteFailure::kLog;
  std::error_code ec;
  // An existing folder is not an error here, so ec is set only when the folder really cannot be
  // made.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) {
    if (log)
      LOG_ERROR_AT(caller, "Failed to create shader cache folder for <%s>: %s", path.c_str(),
                   ec.message().c_str());
    return false;
  }
  // Its own temporary file (two threads may write the same file: two stages whose
  // regenerated GLSL is the same text), locked while it exists.
  TemporaryWriteFile temporary(path);
  if (!temporary.created()) {
    if (log) LOG_ERROR_AT(caller, "Failed to open shader cache file <%s> for writing", temporary.path().c_str());
    return false;
  }
  // Commit runs only after a complete Write, so a partial write never replaces the file already at
  // the path.
  const bool ok = temporary.Write(data, size) && temporary.Commit();
  if (!ok && log) LOG_ERROR_AT(caller, "Failed to write shader cache file <%s>", path.c_str());
  return ok;
}

// Builds the fields that image and buffer entries have in common; the caller turns the result into
// a JSON object and adds name, binding and the rest.
nlohmann::json::object_t flags(bool read_only, bool write_only, bool referenced) {
  return {{"read_only", read_only}, {"write_only", write_only}, {"referenced", referenced}};
}

}  // namespace

// Returns a copy made under the lock, so a caller's string stays valid when shaderCacheFolderReset
// runs on another thread. An option that is present without a value is treated like an absent one.
std::string shaderCacheFolder() {
  std::lock_guard<std::mutex> lock(g_cache_folder_lock);
  if (!g_cache_folder) {
    std::string option = cmdline_has_option("-shader_tmp") ? cmdline_get_option_value("-shader_tmp") : "";
    g_cache_folder = option.empty() ? dataGetFullPath("") : option + "/QZXVandrelShaderCache";
  }
  return *g_cache_folder;
}

void shaderCacheFolderReset() {
  std::lock_guard<std::mutex> lock(g_cache_folder_lock);
  g_cache_folder.reset();
}

// The text is built once, on the first call, and initialisation of a local static is thread-safe,
// so the returned reference can be shared between threads. As it goes into every key, raising
// kShaderBuildRevision changes all file names at once.
const std::string& shaderCompilerIdentity() {
  static const std::string identity = [] {
    unsigned major = 0, minor = 0, patch = 0;
    spvc_get_version(&major, &minor, &patch);
    return fmt::format("glslang {0}.{1}.{2}{3}; spirv-cross-c {4}.{5}.{6}; build {7}",
                       GLSLANG_VERSION_MAJOR, GLSLANG_VERSION_MINOR, GLSLANG_VERSION_PATCH,
                       GLSLANG_VERSION_FLAVOR, major, minor, patch, kShaderBuildRevision);
  }();
  return identity;
}

std::string spirvCacheKey(const std::string& text, int32_t type) {
  // The text, a zero byte, then the compiler identity.
  std::string hashed = text;
  // The separator keeps text and identity apart, so that moving characters from the end of one to
  // the start of the other gives different hash input.
  hashed.push_back('\0');
  hashed += shaderCompilerIdentity();
  MurmurHash128 h = MurmurHash3_x64_128(hashed.data(), static_cast<int32_t>(hashed.size()), 0);
  // The two halves are written in hex without padding: h1 = 0xab and h2 = 0x1 give "ab1_" followed
  // by the stage tag. Any change to this format orphans the files already on disk.
  return fmt::format("{0:x}{1:x}_{2}", h.h1, h.h2, shaderStageTypeTag(type));
}

std::string spirvCacheBinaryPath(const std::string& key) {
  return fmt::format("{0}/{1}/INTERNAL_{2}.spv", shaderCacheFolder(), kShaderCacheFolderName, key);
}

std::string spirvCacheMetaPath(const std::string& key) {
  return fmt::format("{0}/{1}/INTERNAL_META_{2}.json", shaderCacheFolder(), kShaderCacheFolderName, key);
}

bool spirvReadCacheBinary(const std::string& key, ShaderReflection& reflection) {
  std::string path = spirvCacheBinaryPath(key);
  unsigned int size = dataGetFileSizeAbsolute(path);
  // A size of 0 covers both a missing and an empty file. SPIR-V consists of 4-byte words, so 12
  // bytes pass as 3 words while 10 bytes are refused.
  if (size == 0 || size % 4 != 0) return false;
  unsigned int loaded = 0;
  char* data = dataLoadFileAbsolute(path, &loaded);
  if (!data) return false;
  // The size was queried separately from the load, so a file replaced by one of another length in
  // between is treated as a miss.
  bool ok = loaded == size;
  if (ok) {
    reflection.spirv.resize(loaded / 4);
    std::memcpy(reflection.spirv.data(), data, reflection.spirv.size() * 4);
  }
  std::free(data);
  return ok;
}

// Must follow a successful spirvReadCacheBinary on the same reflection, because the word count of
// its spirv is what the metadata is checked against.
bool read_final_spirv_compilation_output_meta(const std::string& key, ShaderReflection& reflection) {
  std::string path = spirvCacheMetaPath(key);
  char* data = dataLoadFileAbsolute(path);
  if (!data) return false;
  std::string text(data);
  std::free(data);

  // Built aside and taken only whole: a bad file leaves the reflection as it was.
  ShaderReflection read;
  try {
    nlohmann::json doc = nlohmann::json::parse(text);
    // A missing field makes at() throw, which ends in the handler below; another format version is
    // a quiet miss.
    if (doc.at("version").get<int>() != 1) return false;
    uint32_t length = doc.at("spirv_length").get<uint32_t>();
    // Both sides count words, not bytes. This catches a pair whose two files come from different
    // compilations of unequal length.
    if (length != reflection.spirv.size()) {
      LOG_ERROR("SPIRV Blob length mismatch. Loaded %d, should be %d",
                static_cast<int>(reflection.spirv.size()), static_cast<int>(length));
      return false;
    }
    // Each section is optional because the writer leaves out those that would be empty.
    if (doc.contains("image_resources")) {
      for (const auto& e : doc.at("image_resources")) {
        ShaderImageResource r;
        // Reverses the writer's cast to unsigned: a binding of -1 is stored as 4294967295 and
        // becomes -1 again here.
        r.binding = static_cast<int32_t>(e.at("binding").get<uint32_t>());
        r.array_size = static_cast<int32_t>(e.at("array_size").get<uint32_t>());
        r.read_only = e.at("read_only").get<bool>();
        r.write_only = e.at("write_only").get<bool>();
        r.referenced = e.at("referenced").get<bool>();
        // Stored by name rather than by enum value, so the files do not depend on how the image
        // types are numbered.
        r.image_type = GFXAPI::imgGetImageTypeFromName(e.at("image_type").get<std::string>());
        read.image_resources[e.at("name").get<std::string>()] = r;
      }
    }
    if (doc.contains("buffer_resources")) {
      for (const auto& e : doc.at("buffer_resources")) {
        ShaderBufferResource r;
        r.binding = static_cast<int32_t>(e.at("binding").get<uint32_t>());
        r.read_only = e.at("read_only").get<bool>();
        r.write_only = e.at("write_only").get<bool>();
        r.referenced = e.at("referenced").get<bool>();
        read.buffer_resources[e.at("name").get<std::string>()] = r;
      }
    }
    if (doc.contains("sampled_resources")) {
      for (const auto& e : doc.at("sampled_resources")) {
        ShaderSampledResource r;
        r.binding = static_cast<int32_t>(e.at("binding").get<uint32_t>());
        r.array_size = static_cast<int32_t>(e.at("array_size").get<uint32_t>());
        r.referenced = e.at("referenced").get<bool>();
        read.sampled_resources[e.at("name").get<std::string>()] = r;
      }
    }
    if (doc.contains("uniform_buffer_resources")) {
      for (const auto& e : doc.at("uniform_buffer_resources")) {
        ShaderUniformBufferResource r;
        r.binding = static_cast<int32_t>(e.at("binding").get<uint32_t>());
        r.referenced = e.at("referenced").get<bool>();
        read.uniform_buffer_resources[e.at("name").get<std::string>()] = r;
      }
    }
    if (doc.contains("compute")) {
      const auto& c = doc.at("compute");
      read.local_size_x = c.at("local_size_x").get<uint32_t>();
      read.local_size_y = c.at("local_size_y").get<uint32_t>();
      read.local_size_z = c.at("local_size_z").get<uint32_t>();
    }
    if (doc.contains("gfx")) read.fragment_outputs = doc.at("gfx").at("fragment_outputs").get<uint32_t>();
    if (doc.contains("messages"))
      for (const auto& m : doc.at("messages")) read.messages.push_back(m.get<std::string>());
  } catch (const std::exception& e) {
    // Syntax errors, missing fields and values of the wrong type all arrive here and count as a
    // miss, after which the stage is compiled again and the entry rewritten.
    LOG_WARNING("Ignoring unreadable shader cache metadata <%s>: %s", path.c_str(), e.what());
    return false;
  }
  // The words have to move into the new reflection first, since the assignment that follows
  // replaces everything the caller's object held.
  read.spirv = std::move(reflection.spirv);
  reflection = std::move(read);
  return true;
}

bool spirvCacheEntryPresent(const std::string& key) {
  return dataGetFileSizeAbsolute(spirvCacheBinaryPath(key)) != 0 &&
         dataGetFileSizeAbsolute(spirvCacheMetaPath(key)) != 0;
}

// After a failed compilation spirv is empty; a zero-length file is refused by
// spirvReadCacheBinary, so failures are not served from the cache.
bool spirvWriteCacheBinary(const std::string& key, const ShaderReflection& reflection,
                           CacheWriteFailure on_failure) {
  return write_whole_file(__func__, spirvCacheBinaryPath(key), reflection.spirv.data(),
                          reflection.spirv.size() * sizeof(uint32_t), on_failure);
}

bool spirvWriteCacheMeta(const std::string& key, const ShaderReflection& reflection,
                         CacheWriteFailure on_failure) {
  using nlohmann::json;
  json doc;
  doc["version"] = 1;
  // The reader compares this count with the words it loaded, so it must describe the same spirv
  // that spirvWriteCacheBinary stores.
  doc["spirv_length"] = static_cast<uint32_t>(reflection.spirv.size());
  for (const auto& [name, r] : reflection.image_resources) {
    json e = flags(r.read_only, r.write_only, r.referenced);
    e["name"] = name;
    e["binding"] = static_cast<uint32_t>(r.binding);
    e["array_size"] = static_cast<uint32_t>(r.array_size);
    e["image_type"] = GFXAPI::imgGetImageTypeName(r.image_type);
    // push_back on a key that does not exist yet creates the array, so a stage without images gets
    // no section at all.
    doc["image_resources"].push_back(e);
  }
  for (const auto& [name, r] : reflection.buffer_resources) {
    json e = flags(r.read_only, r.write_only, r.referenced);
    e["name"] = name;
    e["binding"] = static_cast<uint32_t>(r.binding);
    doc["buffer_resources"].push_back(e);
  }
  for (const auto& [name, r] : reflection.sampled_resources) {
    // Each inner pair begins with a string, which makes the JSON library build an object from the
    // list rather than an array of arrays.
    doc["sampled_resources"].push_back({{"name", name},
                                        {"binding", static_cast<uint32_t>(r.binding)},
                                        {"array_size", static_cast<uint32_t>(r.array_size)},
                                        {"referenced", r.referenced}});
  }
  for (const auto& [name, r] : reflection.uniform_buffer_resources) {
    doc["uniform_buffer_resources"].push_back(
        {{"name", name}, {"binding", static_cast<uint32_t>(r.binding)}, {"referenced", r.referenced}});
  }
  // A zero local size marks a reflection without compute dimensions, and the section is then left
  // out.
  if (reflection.local_size_x != 0) {
    doc["compute"] = {{"local_size_x", reflection.local_size_x},
                      {"local_size_y", reflection.local_size_y},
                      {"local_size_z", reflection.local_size_z}};
  }
  if (reflection.fragment_outputs != 0) doc["gfx"] = {{"fragment_outputs", reflection.fragment_outputs}};
  for (const std::string& m : reflection.messages) doc["messages"].push_back(m);

  // Compiler messages may hold bytes that are not UTF-8; replace them rather than fail.
  std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
  return write_whole_file(__func__, spirvCacheMetaPath(key), text.data(), text.size(), on_failure);
}

std::string spirvCacheGlslPath(const std::string& file_name) {
  return fmt::format("{0}/{1}/{2}", shaderCacheFolder(), kShaderGlslFolderName, file_name);
}

bool spirvWriteCacheGlsl(const std::string& file_name, const std::string& text, CacheWriteFailure on_failure) {
  // The extra byte is the terminator that c_str() guarantees, so reading size() + 1 bytes stays
  // within the string's storage.
  return write_whole_file(__func__, spirvCacheGlslPath(file_name), text.c_str(), text.size() + 1,
                          on_failure);
}
