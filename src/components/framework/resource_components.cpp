/*
 * Two components publish resources on output pins: one splits a camera image into colour and depth
 * textures, the other passes on a texture of the current project or, in external mode, of another
 * loaded project. In external mode the component owns a second resource that wraps the found
 * texture and is listed in a registry, so each new resolve and the destructor must take that entry
 * out again.
 */
#include "components/framework/resource_components.h"

#include <fmt/format.h>

#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/render_lists.h"

namespace {
// The frame's task list gets one entry that does nothing: the resource components do no
// GPU work, but the frame driver orders components by their tasks.
void push_idle_task(FrameRenderLists* lists, EngineComponent* owner) {
  if (!lists) return;
  RenderTask task;
  task.callback = [](Camera*, Timestep) {};
  task.owner = owner;
  lists->tasks.push_back(std::move(task));
}

}  // namespace

void resource_components_init() {
  ComponentTypeRegistry[resourceimagebufferfx::kTypeIndex].factory = resourceimagebufferfx::Create;
  ComponentTypeRegistry[resourcetexturefx::kTypeIndex].factory = resourcetexturefx::Create;
}

// ---------------------------------------------------------------------------------------

EngineComponent* resourceimagebufferfx::Create(const std::string& name) { return new resourceimagebufferfx(name); }

resourceimagebufferfx::resourceimagebufferfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  color_.type = resource_type::kTexture;
  // Until an image with this target resolves, the name reads "<empty>/txt/color".
  color_.name = fmt::format("{0}/txt/color", "<empty>");
  depth_.type = resource_type::kTexture;
  depth_.name = fmt::format("{0}/txt/depth", "<empty>");
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterResource(&image_buffer, "Image Buffer", "", resource_type::kCameraImage);
  }
  node_.owner = this;
  img_ = AddOutputPin("img", PinTypeCameraImage);
  txt_color_ = AddOutputPin("txt color", PinTypeTexture);
  txt_color_->flags = OutputPinFlagPreview | OutputPinFlagSquarePreview;
  // The pin points at a member of this component; ApplyVariables swaps the texture and name inside
  // it, so the pointer itself need not change.
  txt_color_->value = static_cast<Resource*>(&color_);
  txt_depth_ = AddOutputPin("txt depth", PinTypeTexture);
  txt_depth_->value = static_cast<Resource*>(&depth_);
}

resourceimagebufferfx::~resourceimagebufferfx() = default;

void resourceimagebufferfx::ApplyVariables() {
  auto* image = static_cast<CameraImageResource*>(get_by_name_type(image_buffer.text, resource_type::kCameraImage));
  img_->value = static_cast<Resource*>(image);
  // Cleared up front so that a missing image, or an image without one of its targets, leaves null
  // and not the previous texture. The names stay as they were.
  color_.texture = nullptr;
  depth_.texture = nullptr;
  if (!image) return;
  if (image->output_image) {
    color_.texture = image->output_image;
    color_.name = fmt::format("{0}/txt/color", image->name);
  }
  if (image->second_target) {
    depth_.texture = image->second_target;
    depth_.name = fmt::format("{0}/txt/depth", image->name);
  }
}

void resourceimagebufferfx::VariableChanged(Cvar* variable) {
  if (variable != &image_buffer) return;
  ApplyVariables();
  notify_output_changed(img_->id);
  notify_output_changed(txt_color_->id);
  notify_output_changed(txt_depth_->id);
}

void resourceimagebufferfx::Process(FrameRenderLists* lists, Timestep) { push_idle_task(lists, this); }

// ---------------------------------------------------------------------------------------

EngineComponent* resourcetexturefx::Create(const std::string& name) { return new resourcetexturefx(name); }

resourcetexturefx::resourcetexturefx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterBool(&external, "External", 0);
    CvarTreeRegisterResource(&texture, "Texture", "", resource_type::kTexture);
    CvarTreeRegisterText(&project_name, "Project Name", "");
    CvarTreeRegisterText(&resource_name, "Resource Name", "");
  }
  project_name.multiline = false;
  resource_name.multiline = false;
  node_.owner = this;
  txt_ = AddOutputPin("txt", PinTypeTexture);
  txt_->flags = OutputPinFlagPreview | OutputPinFlagSquarePreview;
}

resourcetexturefx::~resourcetexturefx() {
  // Consumers of the external name must not keep reading a freed resource.
  ResourceRegistry* registry = external_registry_;
  Resource* held = external_.get();
  if (registry && held) {
    bool erased = false;
    // Searches by pointer, since the entry's key could by now name another resource. The loop
    // stops right after the erase, which invalidates the iterator.
    for (auto it = registry->resources.begin(); it != registry->resources.end(); ++it) {
      if (it->second == held) {
        registry->resources.erase(it);
        erased = true;
        break;
      }
    }
    // The notification comes after the erase, so the entry is already gone for listeners, and
    // while external_ still owns the resource, so the pointer is valid.
    if (erased) registry->NotifyModified(held);
  }
}

Resource* resourcetexturefx::ResolveTexture() {
  if (!external.IsOn()) return get_by_name_type(texture.text, resource_type::kTexture);
  for (ProjectContext* project : ProjectList) {
    if (!project || project->name != project_name.text) continue;
    // The by-name lookup works on the current project, so the scope makes the matching one current
    // for this call. The first project with the name decides, even when it lacks the texture.
    ScopedCurrentProject scope(project);
    return get_by_name_type(resource_name.text, resource_type::kTexture);
  }
  return nullptr;
}

// The result tells whether a registry entry was erased, not whether a resource was held: external_
// is released either way.
bool resourcetexturefx::DropExternal() {
  if (!external_) return false;
  bool erased = false;
  if (external_registry_) {
    for (auto it = external_registry_->resources.begin(); it != external_registry_->resources.end(); ++it) {
      if (it->second == external_.get()) {
        external_registry_->resources.erase(it);
        erased = true;
        break;
      }
    }
  }
  external_.reset();
  external_registry_ = nullptr;
  return erased;
}

void resourcetexturefx::Resolve() {
  const bool is_external = external.IsOn();
  Resource* found = ResolveTexture();
  // Read before the held entry goes: the lookup may have found that very entry.
  const bool found_held = found && found == external_.get();
  const std::string found_name = found ? found->name : std::string();
  GFXAPI::Texture* found_texture = found ? static_cast<TextureResource*>(found)->texture : nullptr;
  DropExternal();
  // Here found points to the resource just released, so it is cleared. With "External" just
  // switched off and "Texture" naming the held entry, the pin therefore ends up null.
  if (found_held) found = nullptr;
  if (is_external) {
    if (found || found_held) {
      // Wraps the same texture pointer in a new resource under a prefixed name: project "A" and
      // texture "wood" give "external/A/wood". The previous entry was dropped above, so its name
      // can be taken again.
      external_.reset(add_texture_resource(CurrentRegistry, "external/" + project_name.text + "/" + found_name,
                                           found_texture));
      external_registry_ = CurrentRegistry;
    }
    txt_->value = static_cast<Resource*>(external_.get());
  } else {
    txt_->value = static_cast<Resource*>(found);
  }
}

void resourcetexturefx::Reload() {
  Resolve();
  notify_output_changed(txt_->id);
}

void resourcetexturefx::VariableChanged(Cvar* variable) {
  if (variable == &texture || variable == &external || variable == &project_name || variable == &resource_name) {
    Reload();
  }
}

void resourcetexturefx::ApplyVariables() {
  // With "External" on the external texture is resolved at once, so a source project
  // loaded earlier shows from the first frame; one loaded later resolves at the next
  // change of a variable.
  if (external.IsOn()) {
    // Resolve and not Reload: the pin's value is set without telling consumers.
    Resolve();
    return;
  }
  txt_->value = static_cast<Resource*>(get_by_name_type(texture.text, resource_type::kTexture));
}

void resourcetexturefx::Process(FrameRenderLists* lists, Timestep) {
  // When the source has gone, Reload drops the held resource, sets the pin to null and tells
  // consumers. After that external_ is empty, so the following frames skip the lookup.
  if (external_ && !ResolveTexture()) Reload();
  push_idle_task(lists, this);
}
