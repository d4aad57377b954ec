/*
 * Keeps one operator's output in step with its source. Link, variable and input events end in
 * RebuildFromSource, which looks for a cycle, finds the source, has the output replaced and lets
 * Publish settle the registry entry before consumers are told. Per frame, PushGenerateItem queues
 * a callback to Generate, and the GPU classes bracket their dispatches with BeginGeneration and
 * EndGeneration. The registry and the output pin both point at the member published_, so its
 * address identifies the record while its name and list change in place.
 */
#include "components/geometry/geometry_operator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "components/framework/graph_queries.h"
#include "components/framework/pass_name.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_header.h"
#include "engine/geometry/mesh_stats_text.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/log.h"

namespace {

// Whether the current registry holds resource under exactly that name.
bool registered_as(const Resource* resource, const std::string& name) {
  if (!CurrentRegistry) return false;
  auto it = CurrentRegistry->resources.find(name);
  // The address decides, not the name alone: another component's record may sit under the same
  // name.
  return it != CurrentRegistry->resources.end() && it->second == resource;
}

bool name_taken(const std::string& name) {
  return CurrentRegistry && CurrentRegistry->resources.count(name) != 0;
}

// One warning per distinct cycle and run, whichever of its operators finds it first and
// however often they rebuild: the cycle is named from its member made first (the lowest
// instance id), so every operator on it names it alike.
void report_cycle(std::vector<EngineComponent*> cycle) {
  // The key is the sorted instance ids, so a cycle found from another of its members gives the
  // same key: 7, 3, 5 and 5, 7, 3 both become 3, 5, 7. The set lasts as long as the process, so a
  // cycle that is opened and closed again stays quiet.
  static std::set<std::vector<int32_t>> reported;
  std::vector<int32_t> members;
  for (const EngineComponent* component : cycle) members.push_back(component->instance_id);
  std::sort(members.begin(), members.end());
  if (!reported.insert(members).second) return;
  graph_cycle_reported(cycle);
  auto first = std::min_element(cycle.begin(), cycle.end(), [](const EngineComponent* a, const EngineComponent* b) {
    return a->instance_id < b->instance_id;
  });
  // Rotating keeps the order of the links, which sorting would destroy: 7, 3, 5 becomes 3, 5, 7,
  // and 7, 5, 3 becomes 3, 7, 5. The first name is then repeated to close the path. The cycle must
  // not be empty, which CheckCycle ensures.
  std::rotate(cycle.begin(), first, cycle.end());
  std::string path;
  for (const EngineComponent* component : cycle) path += fmt::format("<{0}> feeds ", component->name);
  path += fmt::format("<{0}>", cycle.front()->name);
  LOG_WARNING_AT("GeometryOperatorComponent::CheckCycle",
                 "Geometry cycle: %s; the geometry operators on it publish nothing", path.c_str());
}

}  // namespace

// Only the variable node is set up here. The derived constructor registers its variables and then
// calls FinishSetup; until that call the pins are null, hence the null tests on output_
// throughout.
GeometryOperatorComponent::GeometryOperatorComponent(int32_t type_index, const std::string& name,
                                                     const char* class_name)
    : EngineComponent(type_index, name), node_(name, nullptr), class_name_(class_name) {
  node_.owner = this;
}

GeometryOperatorComponent::~GeometryOperatorComponent() {
  // Found by value: a record of another component under our name stays.
  remove_resource(&published_);
  published_.objects.clear();
  RetireOutput();
  // published_ dies with this object, so a pin value that still points at it has to go; a value
  // set to something else is left alone.
  if (output_ && output_->value == &published_) output_->value = nullptr;
  gpubufferRelease(readback_);
}

void GeometryOperatorComponent::RegisterExport() { CvarTreeRegisterBool(&export_, "Export", 0.0f); }

void GeometryOperatorComponent::RegisterObject() {
  CvarTreeRegisterResource(&object_, "Object", "", PinTypeObjects);
}

void GeometryOperatorComponent::RegisterGeometryText() {
  CvarTreeRegisterText(&geometry_text_, "Geometry", "");
  // The text is derived from the mesh header in EndGeneration, so there is nothing in it worth
  // saving.
  geometry_text_.unsaved = true;
}

// The published record is initialised with an empty list before the pin receives its address, so a
// consumer that looks before the first rebuild finds a valid list without objects.
void GeometryOperatorComponent::FinishSetup(bool statistics_readback) {
  input_ = new InputPin("obj", {PinTypeObjects}, false);
  declared_inputs.push_back(input_);
  output_ = AddOutputPin("obj", PinTypeObjects);
  RebuildPinLists();
  std::vector<Object*> none;
  init_object_resource(&published_, PublishedName(), none);
  if (output_) output_->value = &published_;
  if (statistics_readback)
    readback_ = gpubufferCreateStaging("GeometryInformationReadbackBuffer", kGeometryHeaderSize);
}

std::string GeometryOperatorComponent::PublishedName() const {
  // For example, a geometrymirrorfx named "M1" publishes "geometrymirrorfx/M1/Object". The result
  // depends on the current name, so a rename must be followed by GetResourceName to bring the
  // record into line.
  return fmt::format("{0}/{1}/Object", class_name_, name);
}

GeometryInformation* GeometryOperatorComponent::OutputMesh() const {
  return output_object_ ? output_object_->geometry : nullptr;
}

void GeometryOperatorComponent::OnInputConnected(int32_t) { RebuildFromSource(); }
void GeometryOperatorComponent::OnInputDisconnected(int32_t) { RebuildFromSource(); }
void GeometryOperatorComponent::ApplyVariables() { RebuildFromSource(); }
void GeometryOperatorComponent::InputChanged(int32_t) { RebuildFromSource(); }

void GeometryOperatorComponent::VariableChanged(Cvar* variable) {
  // Only the source name forces a rebuild. "Export" is read by Publish, so the registry follows it
  // at the next publication.
  if (variable == &object_) RebuildFromSource();
}

Object* GeometryOperatorComponent::GeometrySourceObject() {
  ObjectListResource* list = GeometrySourceList();
  if (!list || list->objects.empty()) return nullptr;
  return list->objects.front();
}

ObjectListResource* GeometryOperatorComponent::GeometrySourceList() {
  // Whatever the cycle brings back is, in the end, this operator's own output.
  if (on_cycle_) return nullptr;
  Resource* resource = nullptr;
  // A link takes precedence even when it yields nothing: "Object" is consulted only while the pin
  // is unconnected.
  if (input_ && !input_->connections.empty()) {
    resource = graph_output_resource(CurrentRoot, input_->connections.front(), PinTypeObjects);
    // An untyped output (a multiplexer's) may forward a record of another kind.
    if (resource && resource->type != PinTypeObjects) resource = nullptr;
  } else if (!object_.text.empty()) {
    resource = get_by_name_type(object_.text, PinTypeObjects);
  }
  // The cast is valid because both look-ups are restricted to PinTypeObjects; a new way to find a
  // source must keep that check.
  return static_cast<ObjectListResource*>(resource);
}

void GeometryOperatorComponent::RetireOutput() {
  if (!output_object_) return;
  // The frame being built may still draw the old mesh: it goes with the object, later.
  output_object_->owns_geometry = 1;
  entReleaseAfterFrame(output_object_);
  // Clearing the pointer makes a second call harmless and makes OutputMesh return null until a new
  // object is made.
  output_object_ = nullptr;
}

// The new mesh copies the source's surface count and filtered attribute list, not its contents,
// which a later Generate writes. With no source, or when the allocation returns null,
// ReplaceOutput receives null and clears the output.
void GeometryOperatorComponent::GeometryRebuildOutput(GeometryInformation* source) {
  GeometryInformation* mesh = nullptr;
  if (source) {
    const AttributeList attributes = OutputAttributes(*source);
    const uint32_t surfaces = static_cast<uint32_t>(source->surfaces.size());
    mesh = geomCreateGPUAllocated(surfaces, attributes);
    if (mesh) {
      // Marks the vertex count held on the CPU as no guide to what the GPU writes. An operator
      // reading this mesh as its source can test the flag, as geometry_rebuild_normals_clear_bytes
      // does.
      mesh->gpu_written_header = true;
      geomUpload(mesh, 0, mesh->vertex_count);
    }
  }
  ReplaceOutput(mesh);
}

// Takes over the mesh through the new output object. The old object leaves the list before the new
// one enters, and consumers are notified last, so whoever looks the source up in response sees the
// finished list.
void GeometryOperatorComponent::ReplaceOutput(GeometryInformation* mesh) {
  RetireOutput();
  published_.objects.clear();
  if (mesh) {
    output_object_ = entCreateObject(mesh);
    output_object_->owns_geometry = 1;
    published_.objects.push_back(output_object_);
  }
  Publish();
  if (output_) notify_output_changed(output_->id);
}

// The caller keeps ownership of these objects. The base class's own output is retired, so
// OutputMesh is null afterwards and BeginGeneration returns false for such a class.
void GeometryOperatorComponent::PublishObjects(const std::vector<Object*>& objects) {
  RetireOutput();
  published_.objects = objects;
  Publish();
  if (output_) notify_output_changed(output_->id);
}

AttributeList GeometryOperatorComponent::OutputAttributes(const GeometryInformation& source) const {
  AttributeList attributes;
  for (const VertexAttribute& attribute : source.attributes)
    if (attribute.builtin_id != VTX_ALBEDO) attributes.push_back(attribute);
  return attributes;
}

void GeometryOperatorComponent::Publish() {
  // Searched by address over all entries, since the name could lead to another component's record.
  // An entry that is already registered needs no new insertion: its list was changed in place.
  const bool registered = CurrentRegistry && [this] {
    for (const auto& entry : CurrentRegistry->resources)
      if (entry.second == &published_) return true;
    return false;
  }();
  // An empty list is withdrawn even with "Export" on, so a cleared output does not stay
  // registered.
  if (export_.IsOn() && !published_.objects.empty()) {
    if (!registered && CurrentRegistry) CurrentRegistry->Insert(published_.name, &published_);
  } else if (registered) {
    remove_resource(&published_);
  }
}

bool GeometryOperatorComponent::CheckCycle() {
  const std::vector<EngineComponent*> cycle = find_cycle_through(this);
  on_cycle_ = !cycle.empty();
  if (on_cycle_) report_cycle(cycle);
  return on_cycle_;
}

void GeometryOperatorComponent::RebuildFromSource() {
  // Must come before the source look-up, which reads on_cycle_. On a cycle the look-up gives null
  // and the rebuild below clears the output, which is how a cycle publishes nothing.
  CheckCycle();
  Object* source = GeometrySourceObject();
  GeometryRebuildOutput(source ? source->geometry : nullptr);
  if (output_) output_->value = &published_;
}

// Brings the record's name into line after the component was renamed. Consumers are notified even
// if the name did not change.
void GeometryOperatorComponent::GetResourceName() {
  const std::string wanted = PublishedName();
  if (wanted != published_.name) {
    if (!registered_as(&published_, published_.name)) {
      // Not registered (or another record holds the old name): only the name changes.
      published_.name = wanted;
    } else if (name_taken(wanted)) {
      // The name belongs to another record: ours leaves the registry rather than
      // displacing it, and is reachable through the pin only.
      remove_resource(&published_);
      published_.name = wanted;
    } else {
      // Reached only when our record is registered and the wanted name is free, so the entry moves
      // without displacing another.
      resRename(&published_, wanted);
    }
  }
  if (output_) notify_output_changed(output_->id);
}

// On false the caller must stop, and the references may be unset or null: another pass leaves both
// untouched. The output is fetched before the source because a missing source still needs the
// output's header to zero.
bool GeometryOperatorComponent::BeginGeneration(int32_t pass, GeometryInformation*& source,
                                                GeometryInformation*& output) {
  if (pass != Renderer::Geometry) return false;
  output = OutputMesh();
  if (!output) return false;
  Object* source_object = GeometrySourceObject();
  source = source_object ? source_object->geometry : nullptr;
  if (!source) {
    gpubufferZero(output->header);
    return false;
  }
  if (source->HasDirtyBuffers()) geomUpload(source, 0, source->vertex_count);
  if (output->HasDirtyBuffers()) geomUpload(output, 0, output->vertex_count);
  return true;
}

void GeometryOperatorComponent::EndGeneration(const Matrix& world, const Matrix& item_matrix) {
  const float bounds[6] = {-1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f};
  frameitemPush(this, -1, nullptr, world, item_matrix, bounds, 0);
  GeometryInformation* output = OutputMesh();
  uint32_t words[kGeometryHeaderSize / 4] = {};
  // With no header read back, the previous text and the reported_cut_ state stay as they are. The
  // frame item above is pushed regardless.
  if (!output || !mesh_header_readback(output->header, readback_, words)) return;
  geometry_text_.text = mesh_stats_text_of_header(words);
  GeometryHeader header;
  std::memcpy(&header, words, sizeof(header));
  ReportCutOutput(header);
}

void GeometryOperatorComponent::ReportCutOutput(const GeometryHeader& header) {
  // One line when the output starts to be cut, again only after a frame made it whole.
  const bool cut = header.refused_words != 0 || header.left_whole_triangles != 0;
  if (cut && !reported_cut_) {
    std::string causes;
    if (header.left_whole_triangles != 0)
      causes = fmt::format("its edge map is full, {0} triangles are left whole", header.left_whole_triangles);
    // The header holds the words asked within 32 bits: its largest value stands for as
    // many or more.
    if (header.refused_words != 0)
      causes += fmt::format("{0}it does not fit the geometry pool ({1}{2} bytes asked), the output is left empty",
                            causes.empty() ? "" : "; ", header.refused_words == 0xFFFFFFFFu ? "at least " : "",
                            uint64_t{header.refused_words} * 4);
    // The words are widened to 64 bits before multiplying by 4: 1000 refused words read "4000
    // bytes asked", while the largest value reads "at least 17179869180 bytes asked" instead of
    // wrapping.
    LOG_WARNING("%s: the output is cut: %s", name.c_str(), causes.c_str());
  }
  // Remembers the last state so that only a change from whole to cut warns: cut, cut, whole, cut
  // gives two lines.
  reported_cut_ = cut;
}

void GeometryOperatorComponent::PushGenerateItem(FrameRenderLists* lists, const Matrix& transform) {
  if (!lists) return;
  // The callback holds a plain pointer to this component, so the component must outlive the use of
  // these lists.
  push_component_item(lists, this, transform,
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
                        Generate(camera, matrix, pass, step);
                      });
}

void geometry_operator_bind_meshes(BufferBindingMap& bindings, const GeometryInformation* source,
                                   const GeometryInformation* output) {
  buffer_bindings_create(bindings);
  buffer_bindings_add_geometry_prefixed(source, bindings, "In");
  buffer_bindings_add_geometry_prefixed(output, bindings, "Out");
}

ShaderDefines geometry_pool_kernel_defines(const char* entry) {
  // Defining the entry's name as "main" lets one shader source hold several kernels and compile
  // one at a time. The pool size is baked in as text, so a program matches only the size it was
  // built with.
  return {{entry, "main"},
          {"GPU_THREADS_COUNT", kGeometryThreadsCount},
          {"GPU_MEMORY_POOL_SIZE", std::to_string(gpubufferPoolSize())}};
}
