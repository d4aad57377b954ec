#pragma once
// Projects in memory. A ProjectContext is one loaded project: its folder (relative to
// the asset base folder), name, this frame's render targets, resource registry, root
// group and the camera controller its viewport navigates (set by the camera
// components and the scene player; null until then). Contexts are created at
// start-up and never destroyed. The current project is three globals (context,
// registry, root) that MakeCurrent sets together; whoever switches it for a while does
// so with a ScopedCurrentProject, which restores the previous one. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/resource_registry.h"

class CameraController;
struct RenderTargets;

class ProjectContext {
 public:
  static ProjectContext* Create(const std::string& name);
  static void MakeCurrent(ProjectContext* context);

  std::string GraphPath() const;
  std::string ResourcesPath() const;
  std::string SequencerPath() const;

  std::string path;  // "projects/{name}"; backups replace it for a while
  std::string name;
  RenderTargets* render_targets = nullptr;
  std::unique_ptr<ResourceRegistry> registry;
  std::unique_ptr<ComponentGroup> root;
  // Not owned: the controller belongs to the component that set it.
  CameraController* camera_controller = nullptr;
};

extern ProjectContext* GlobalProject;
extern std::vector<ProjectContext*> ProjectList;

extern ProjectContext* CurrentProject;
extern ResourceRegistry* CurrentRegistry;
extern ComponentGroup* CurrentRoot;

// Makes a project current for a scope; the project current before (null included) is
// current again when the scope ends, on every way out.
class ScopedCurrentProject {
 public:
  explicit ScopedCurrentProject(ProjectContext* project) : previous_(CurrentProject) {
    ProjectContext::MakeCurrent(project);
  }
  ~ScopedCurrentProject() { ProjectContext::MakeCurrent(previous_); }
  ScopedCurrentProject(const ScopedCurrentProject&) = delete;
  ScopedCurrentProject& operator=(const ScopedCurrentProject&) = delete;

 private:
  ProjectContext* previous_;
};

// Test hook: forget every context (they are never freed in the program).
void project_contexts_reset_for_tests();
