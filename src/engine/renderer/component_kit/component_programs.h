#pragma once
// The GPU objects a component class shares between its instances: its shader programs
// (fixed templates and injected-code variants), and the few textures or buffers every
// instance of the class reads.
// - One set per class, found by the class name (component_program_set): made at the
//   first call and kept for the process, so its programs stay registered for hot reload
//   for as long as anything may record with them.
// - Programs are keyed by template and define map through a ShaderVariantCache, so a
//   component asks for the program it needs at every use and gets the one built at the
//   first ask; a build that failed is kept too (failed flag set) and not retried every
//   frame, and hot reload still mends it. Injected code (the INLINE_ texts) is part of
//   the define map, so a changed text is a new key.
// - Device reset: the first set made registers one device-reset hook for all sets; it
//   destroys every set's programs and shared objects before the device goes, and the
//   next ask builds them again on the new device. Callers never keep a program pointer
//   across frames.
// - Counts (builds, releases) are kept for the tests and the statistics.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/shader/shader_types.h"
#include "engine/api/shader/shader_variants.h"

struct GpuBuffer;
struct ShaderProgram;
namespace GFXAPI {
struct Texture;
}

class ComponentProgramSet {
 public:
  explicit ComponentProgramSet(std::string class_name) : class_name_(std::move(class_name)) {}
  ComponentProgramSet(const ComponentProgramSet&) = delete;
  ComponentProgramSet& operator=(const ComponentProgramSet&) = delete;

  // The compute program of the template with these defines; built now when new.
  ShaderProgram* Compute(const std::string& path, const ShaderDefines& defines = {});
  // The vertex and fragment program of the two templates with these defines.
  ShaderProgram* VertexFragment(const std::string& vertex_path, const std::string& fragment_path,
                                const ShaderDefines& defines = {});
  // The program of these defines from a cache of the set's own making (programs whose
  // build is more than a template and defines); key names the cache.
  ShaderProgram* Variant(const std::string& key, const ShaderVariantCache::Builder& builder,
                         const ShaderDefines& defines);
  // Null when no program of these defines was asked for since the last release.
  const ShaderProgram* Find(const std::string& key, const ShaderDefines& defines) const;

  // A texture or buffer the class shares, made by `make` at the first ask after a
  // release; null when `make` gave none (asked again next time).
  GFXAPI::Texture* Texture(const std::string& key, const std::function<GFXAPI::Texture*()>& make);
  GpuBuffer* Buffer(const std::string& key, const std::function<GpuBuffer*()>& make);
  // Shared state of the class that is not a program, texture or buffer (objects held
  // by the renderer's passes): run at every release from now on, in the order added.
  // Register once (the release function must cope with nothing made since).
  void OnRelease(std::function<void()> release);

  // Destroys the programs, textures and buffers and runs the release callbacks.
  void Release();

  const std::string& ClassName() const { return class_name_; }
  // Programs held now (failed ones too).
  size_t ProgramCount() const;
  size_t SharedObjectCount() const { return textures_.size() + buffers_.size(); }
  uint64_t Builds() const { return builds_; }
  uint64_t Releases() const { return releases_; }

 private:
  ShaderVariantCache& Cache(const std::string& key, ShaderVariantCache::Builder builder);

  std::string class_name_;
  std::map<std::string, ShaderVariantCache> caches_;
  std::map<std::string, GFXAPI::Texture*> textures_;
  std::map<std::string, GpuBuffer*> buffers_;
  std::vector<std::function<void()>> on_release_;
  uint64_t builds_ = 0;
  uint64_t releases_ = 0;
};

// The set of the class (made at the first call).
ComponentProgramSet& component_program_set(const std::string& class_name);
// Every set made so far, in the order made (tests, statistics).
std::vector<ComponentProgramSet*> component_program_sets();
// What the device-reset hook does: releases every set.
void component_program_sets_release();
