#include "engine/core/project_context.h"

#include <fmt/format.h>

#include "engine/core/retired_resources.h"

ProjectContext* GlobalProject = nullptr;
std::vector<ProjectContext*> ProjectList;
ProjectContext* CurrentProject = nullptr;
ResourceRegistry* CurrentRegistry = nullptr;
ComponentGroup* CurrentRoot = nullptr;

namespace {
// Contexts live until the process ends; this keeps them reachable. The list itself is
// never destroyed: destroying it at exit would take the registries with it, and the
// resources registered there (which no registry owns) would be left unreachable, a
// leak report in the sanitizer build.
std::vector<std::unique_ptr<ProjectContext>>& all_contexts() {
  static auto* contexts = new std::vector<std::unique_ptr<ProjectContext>>();
  return *contexts;
}
}  // namespace

ProjectContext* ProjectContext::Create(const std::string& name) {
  auto context = std::make_unique<ProjectContext>();
  context->path = fmt::format("projects/{0}", name);
  context->name = name;
  context->registry = std::make_unique<ResourceRegistry>();
  context->root = std::make_unique<ComponentGroup>();
  all_contexts().push_back(std::move(context));
  return all_contexts().back().get();
}

void ProjectContext::MakeCurrent(ProjectContext* context) {
  CurrentProject = context;
  CurrentRegistry = context ? context->registry.get() : nullptr;
  CurrentRoot = context ? context->root.get() : nullptr;
}

std::string ProjectContext::GraphPath() const { return fmt::format("{0}/graph.json", path); }
std::string ProjectContext::ResourcesPath() const { return fmt::format("{0}/resources.json", path); }
std::string ProjectContext::SequencerPath() const { return fmt::format("{0}/sequencer.json", path); }

void project_contexts_reset_for_tests() {
  ProjectList.clear();
  GlobalProject = nullptr;
  ProjectContext::MakeCurrent(nullptr);
  // The records retired from each registry go with it.
  for (const auto& context : all_contexts()) resource_retired_free(context->registry.get());
  all_contexts().clear();
}
