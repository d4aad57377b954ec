#pragma once
// What the geometry operators share: a source mesh in, a new mesh out, published as an
// object list on "obj" and regenerated on the GPU in every frame's Geometry pass.
// - Source: the first link of input "obj", read only through a pin-type-checked lookup
//   (a link to an output of another kind is no source, never another record read as an
//   object list); without a link, the object resource the "Object" variable names. The
//   source is the list's first object.
// - Output: a pool-allocated mesh made from the source's attribute list without
//   VTXAlbedo (a class may list more: OutputAttributes), in an object that owns it; the published list holds that one object, or
//   nothing without a source. The mesh's contents exist only in the frame whose
//   generation wrote them (the pool is per frame). A class that builds its mesh on the
//   CPU instead replaces the rebuild and hands its mesh to the same publication.
// - Lifetime: a replaced or cleared output object is retired with its mesh
//   (entReleaseAfterFrame), so the frame being built may still draw it and editing never
//   grows memory. A destroyed operator takes its own registry entry out and retires
//   its output.
// - Publication: the resource is named "{class}/{component}/Object". While "Export" is
//   on, each rebuild registers it by that name unless another record holds the name;
//   with "Export" off a rebuild unregisters it. A rename moves a registered entry only
//   onto a free name (else it leaves the registry) and never touches another record.
// - Cycles: an operator whose inputs lead back round to its own output (itself, other
//   operators, or any components between; scene-hierarchy "child" links excepted) has
//   no source and publishes nothing while the cycle lasts. Each rebuild looks again, so
//   a link made or removed in the editor closes or opens the cycle. Every distinct cycle
//   is logged once per run: "Geometry cycle: <a> feeds <b> feeds <a>; ...", starting at
//   the member made first.
// - A generation that stops after its output exists but before the pool placed it (no
//   source, a missing program) zeroes the output header: consumers then draw nothing
//   rather than pool space that another mesh now holds.
// - An output the GPU cut is reported in one warning line when the cut begins (from the
//   statistics read-back, so a frame or two late), naming the causes: a subdivision's
//   edge map was full (triangles left whole), the pool refused its space (the output is
//   empty). A chain of operators that grows past what the pool holds thus says where it
//   stopped, and the operators after it, whose source is then empty, say nothing.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/shader/shader_types.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/resource.h"
#include "engine/geometry/vertex_attribute.h"

struct GeometryHeader;
struct GeometryInformation;
struct GpuBuffer;
struct Object;

// The registry row of each operator class.
inline constexpr int32_t kGeometryMirrorRow = 94;
inline constexpr int32_t kGeometryCopyDeformRow = 97;
inline constexpr int32_t kGeometryInstantiateRow = 98;
inline constexpr int32_t kGeometrySubdivideRow = 95;
inline constexpr int32_t kGeometryCreateAttributeRow = 99;
inline constexpr int32_t kGeometrySeparateRow = 100;

// The warning of the operators that handle one source surface (one text for all of
// them); they go on over every surface.
inline constexpr const char* kGeometryOneSurfaceWarning =
    "GeometrySubdivide: More than one surface in source geometry currently not handled";
// The instantiation and copy/deform dispatches: 2048 groups of 64, the threads their
// kernels stride by.
inline constexpr uint32_t kGeometryGenerateGroups = 2048;
inline constexpr const char* kGeometryThreadsCount = "131072";

// The defines of a generation kernel entry that strides by kGeometryThreadsCount and takes
// pool space itself (so it must know where the pool ends): the entry as "main".
ShaderDefines geometry_pool_kernel_defines(const char* entry);

// What every operator pass binds first: the shared chain (buffer_bindings_create), the
// source mesh's attributes prefixed "In" and the output mesh's prefixed "Out".
void geometry_operator_bind_meshes(BufferBindingMap& bindings, const GeometryInformation* source,
                                   const GeometryInformation* output);

class GeometryOperatorComponent : public EngineComponent {
 public:
  GeometryOperatorComponent(int32_t type_index, const std::string& name, const char* class_name);
  ~GeometryOperatorComponent() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t pin) override;
  void OnInputDisconnected(int32_t pin) override;
  void ApplyVariables() override;
  void VariableChanged(Cvar* variable) override;
  void InputChanged(int32_t pin) override;
  void GetResourceName() override;
  bool IsOnDemand() override { return !export_.IsOn(); }

  // The source object now (see above), or null; null on a cycle.
  Object* GeometrySourceObject();
  // The whole source object list (the animation baker works on every object); null
  // without one, and on a cycle.
  ObjectListResource* GeometrySourceList();
  // Rebuilds or clears the output for the source mesh (null: clear), publishes it and
  // tells the consumers. The GPU classes share this form; a class that builds its
  // output on the CPU replaces it.
  virtual void GeometryRebuildOutput(GeometryInformation* source);
  // GeometryRebuildOutput from the current source, after looking for a cycle again; the
  // published list becomes the value of output "obj".
  void RebuildFromSource();

  std::string PublishedName() const;
  ObjectListResource& Published() { return published_; }
  Object* OutputObject() const { return output_object_; }
  GeometryInformation* OutputMesh() const;
  GpuBuffer* Readback() const { return readback_; }
  const std::string& GeometryText() const { return geometry_text_.text; }

  Cvar& ExportVariable() { return export_; }
  Cvar& ObjectVariable() { return object_; }

 protected:
  // Registration of the shared variables, called by the class in its own order inside
  // the node's branch.
  void RegisterExport();
  void RegisterObject();
  void RegisterGeometryText();
  // The pins, the published resource and (for the classes that show statistics) the
  // read-back; after the variables.
  void FinishSetup(bool statistics_readback = true);
  // Retires the current output and publishes mesh (owned by a new output object; null
  // clears the output), then tells the consumers.
  void ReplaceOutput(GeometryInformation* mesh);
  // For a class that keeps several output objects of its own (it retires them): the
  // published list becomes objects, registered or not by "Export"; tells the consumers.
  void PublishObjects(const std::vector<Object*>& objects);

  // Looks for a cycle through the operator (logging one it is the first to find) and
  // keeps the answer for the source look-ups; true when on one.
  bool CheckCycle();

  // The operator's frame work: one item in the frame's lists whose callback runs Generate
  // in every pass, with transform as the item's matrix (what the editor's frame item shows).
  void PushGenerateItem(FrameRenderLists* lists, const Matrix& transform = matIdentity());
  // One pass of that work; the GPU classes generate in the Geometry pass. Nothing by default.
  virtual void Generate(Camera*, const Matrix&, int32_t, Timestep) {}

  // The start of a Geometry-pass generation: the source and output meshes, uploaded
  // when they hold CPU changes. False (nothing to generate) in other passes, without an
  // output, or without a source, whose output header is then zeroed.
  bool BeginGeneration(int32_t pass, GeometryInformation*& source, GeometryInformation*& output);
  // The end: the editor's frame item, the statistics text and the report of a cut
  // output, both from the read-back of an earlier frame's header.
  void EndGeneration(const Matrix& world, const Matrix& item_matrix);
  void ReportCutOutput(const GeometryHeader& header);
  // The output mesh's attribute list for a source: the source's without VTXAlbedo.
  virtual AttributeList OutputAttributes(const GeometryInformation& source) const;

  CvarTreeNode node_;
  const char* class_name_;
  Cvar export_, object_, geometry_text_;
  InputPin* input_ = nullptr;
  OutputPin* output_ = nullptr;

 private:
  void Publish();
  void RetireOutput();

  ObjectListResource published_;
  Object* output_object_ = nullptr;
  GpuBuffer* readback_ = nullptr;
  bool on_cycle_ = false;
  bool reported_cut_ = false;
};
