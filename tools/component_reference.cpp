// Writes the reference of every component type (docs/components.md) from the program's
// own registry: each type's name in graph.json, category and editor name, and for each
// type that can be created, a fresh component's inputs, outputs and variables with
// their types and defaults.
//   build/tools/component_reference docs/components.md
// The components are made the way the editor's toolbox makes them (the factory, then
// the "child" and "entity" pins of components with a transform), with every factory
// start-up installs, after the start-up steps the factories rely on: a headless device
// (several make GPU buffers and programs), the repository's assets, the root materials
// and the shared programs. The output depends only on the registry, the factories and
// the texts they register, so the same tree writes the same bytes; a test compares it
// with the committed file.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "app/startup.h"
#include "components/particles/ribbon_records.h"
#include "engine/api/grd_context.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/timer.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;

const char* const kCategoryNames[] = {
    "Values",    "Objects, renderers and geometry", "Particles", "Images", "Miscellaneous", "Instancing",
    "Resources", "Light",                           "Camera",    "Modifier factors", "Operators",
};
constexpr int kCategoryCount = static_cast<int>(std::size(kCategoryNames));

// The pin types by their number (the number ties outputs, inputs and resources together).
std::string pin_type_name(int32_t type) {
  switch (type) {
    case PinTypeUntyped: return "any";
    case PinTypeEnvironmentMap: return "environment map";
    case PinTypeEffectEntity: return "effect entity";
    case PinTypeObjects: return "object list";
    case PinTypeLight: return "light";
    case PinTypeCamera: return "camera";
    case PinTypeValue: return "value";
    case PinTypeParticles: return "particles";
    case PinTypeParticleModifier: return "particle modifier";
    case PinTypeInstances: return "instances";
    case PinTypePostEffect: return "post effect";
    case PinTypeCameraImage: return "camera image";
    case PinTypeTexture: return "texture";
    case PinTypeVertexModifier: return "vertex modifier";
    case PinTypeMaterial: return "material";
    case PinTypeSceneFile: return "scene file";
    case PinTypeGradient: return "gradient";
    case PinTypeInstanceModifier: return "instance modifier";
    case PinTypeEntity: return "entity";
    case PinTypeModifierFactor: return "modifier factor";
    case PinTypeOperatorValue: return "operator value";
  }
  return fmt::format("type {0}", type);
}

const char* const kCurveInterpolations[] = {
    "Discreete", "Linear", "Cubic", "Predefined Linear 0-1 Range", "Predefined Quadratic 0-1 Range",
    "Predefined Smoothstep 0-1 Range",
};

// A table cell: pipes escaped, line breaks never reach it.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

std::string code(const std::string& text) { return text.empty() ? std::string() : "`" + cell(text) + "`"; }

std::string number(float value) { return fmt::format("{}", value); }

std::string vector_text(const float* values, int count) {
  std::string out = "(";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + number(values[i]);
  return out + ")";
}

std::vector<std::string> option_names(const Cvar& v) {
  std::vector<std::string> names;
  for (const char* const* option = v.options; option && *option; ++option) names.push_back(*option);
  return names;
}

std::string type_text(const Cvar& v) {
  switch (v.type) {
    case CvarTypeFloat:
      return v.min != v.max ? fmt::format("float, {0} to {1}", number(v.min), number(v.max)) : "float";
    case CvarTypeInt: return "integer";
    case CvarTypeButton: return "button";
    case CvarTypeColor: return v.show_alpha ? "colour (RGBA)" : "colour (RGB)";
    case CvarTypeVec3: return "3-vector";
    case CvarTypeChoice: {
      std::string out = "choice:";
      const std::vector<std::string> names = option_names(v);
      for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : " ") + fmt::format("\"{0}\"", names[i]);
      return out;
    }
    case CvarTypeCurve: return "curve";
    case CvarTypeMaterial: return "material";
    case CvarTypeBool: return "boolean";
    case CvarTypeResource: return fmt::format("resource ({0})", pin_type_name(v.resource_type));
    case CvarTypeVec2: return "2-vector";
    case CvarTypeText: return v.multiline ? "text (several lines)" : "text";
  }
  return fmt::format("type {0}", v.type);
}

// A text of several lines (a shader's source) is not repeated here: its length would
// tie this reference to every edit of the template it comes from.
std::string text_default(const std::string& text) {
  return text.find('\n') != std::string::npos ? "several lines of text" : code(text);
}

std::string default_text(const Cvar& v) {
  const float* d = v.value;  // a new component's value: some types keep no separate default
  switch (v.type) {
    case CvarTypeFloat: return number(d[0]);
    case CvarTypeInt: return fmt::format("{0}", static_cast<int64_t>(d[0]));
    case CvarTypeButton: return {};
    case CvarTypeColor: return vector_text(d, v.show_alpha ? 4 : 3);
    case CvarTypeVec3: return vector_text(d, 3);
    case CvarTypeVec2: return vector_text(d, 2);
    case CvarTypeBool: return d[0] > 0.5f ? "on" : "off";
    case CvarTypeChoice: {
      const std::vector<std::string> names = option_names(v);
      const auto index = static_cast<int64_t>(std::trunc(d[0]));
      if (index >= 0 && index < static_cast<int64_t>(names.size()))
        return fmt::format("\"{0}\"", names[static_cast<size_t>(index)]);
      return fmt::format("{0}", index);
    }
    case CvarTypeCurve:
      if (v.curve && v.curve->interpolation >= 0 && v.curve->interpolation < 6) {
        const size_t points = v.curve->points.size();
        return fmt::format("{0}, {1} point{2}", kCurveInterpolations[v.curve->interpolation], points,
                           points == 1 ? "" : "s");
      }
      return {};
    case CvarTypeMaterial: {
      const Material* material = v.material ? v.material : v.root_material;
      return material ? code(cvar_material_name(material)) : std::string();
    }
    case CvarTypeResource:
    case CvarTypeText: return text_default(v.text);
  }
  return {};
}

std::string notes_text(const Cvar& v) {
  std::vector<std::string> notes;
  if (!v.label.empty() && v.label != v.name) notes.push_back(fmt::format("shown as \"{0}\"", v.label));
  if (v.keyframeable) notes.push_back("keyframable");
  if (v.unsaved) notes.push_back("display only, not saved");
  std::string out;
  for (size_t i = 0; i < notes.size(); ++i) out += (i ? "; " : "") + notes[i];
  return out;
}

// The rows of a branch's variables, named from the branch on ("diffuse",
// "Debug/Wireframe").
std::vector<std::string> variable_rows(const CvarTreeNode* node) {
  std::vector<std::string> rows;
  for (const Cvar* v : node->variables) {
    rows.push_back(fmt::format("{0}` | {1} | {2} | {3} |", cell(v->name), cell(type_text(*v)), cell(default_text(*v)),
                               cell(notes_text(*v))));
  }
  // Sibling branches that hold the same variables (a renderer's material slots) are
  // listed once, under "first to last".
  const std::vector<CvarTreeNode*>& children = node->children;
  for (size_t i = 0; i < children.size();) {
    const std::vector<std::string> child_rows = variable_rows(children[i]);
    size_t end = i + 1;
    while (end < children.size() && variable_rows(children[end]) == child_rows) ++end;
    const std::string label =
        end - i > 1 ? fmt::format("{0} to {1}", children[i]->name, children[end - 1]->name) : children[i]->name;
    for (const std::string& row : child_rows) rows.push_back(cell(label) + "/" + row);
    i = end;
  }
  return rows;
}
size_t count_variables(const CvarTreeNode* node) {
  size_t count = node->variables.size();
  for (const CvarTreeNode* child : node->children) count += count_variables(child);
  return count;
}

std::string accepted_text(const InputPin& pin) {
  std::string out;
  for (size_t i = 0; i < pin.accepted_types.size(); ++i) out += (i ? ", " : "") + pin_type_name(pin.accepted_types[i]);
  return out;
}

// One type's section: a fresh component of it, made as the editor's toolbox makes one.
void write_component(std::string& out, int row) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[row];
  out += fmt::format("### {0}\n\n", info.display_name);
  out += fmt::format("Type `{0}` (row {1}).", info.type_name, row);
  EngineComponent* component = info.factory(info.display_name);
  if (!component) {
    out += " Its factory made no component.\n\n";
    return;
  }
  component->AddChildPin();
  component->AddEntityPin();
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (component->GetTransformVariables(&position, &rotation, &scale)) {
    std::vector<std::string> parts;
    if (position) parts.push_back(code(position->name));
    if (rotation) parts.push_back(code(rotation->name));
    if (scale) parts.push_back(code(scale->name));
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) list += (i ? ", " : "") + parts[i];
    out += parts.empty() ? " It has a place in the scene hierarchy (no transform variables of its own)."
                         : fmt::format(" Its transform: {0}.", list);
  }
  out += "\n\n";

  if (component->all_inputs.empty()) {
    out += "Inputs: none.\n\n";
  } else {
    out += "| Input | Accepts | Links | Drives |\n|---|---|---|---|\n";
    for (const InputPin* pin : component->all_inputs) {
      out += fmt::format("| {0} | {1} | {2} | {3} |\n", code(pin->name), cell(accepted_text(*pin)),
                         pin->several_links ? "several" : "one", pin->variable ? code(pin->variable->name) : "");
    }
    out += "\n";
  }
  if (component->all_outputs.empty()) {
    out += "Outputs: none.\n\n";
  } else {
    out += "| Output | Type |\n|---|---|\n";
    for (const OutputPin* pin : component->all_outputs)
      out += fmt::format("| {0} | {1} |\n", code(pin->name), cell(pin_type_name(pin->type)));
    out += "\n";
  }
  const CvarTreeNode* variables = component->GetVariablesNode();
  if (!variables || count_variables(variables) == 0) {
    out += "Variables: none.\n\n";
  } else {
    out += "| Variable | Type | Default | Notes |\n|---|---|---|---|\n";
    for (const std::string& row : variable_rows(variables)) out += "| `" + row + "\n";
    out += "\n";
  }
  // Components stay alive to the end: some hand their resources to the project's
  // registry, which the process drops whole when it ends.
}

std::string reference() {
  std::string out =
      "# Component types\n"
      "\n"
      "<!-- Written by tools/component_reference from the component registry; do not edit.\n"
      "     Regenerate: build/tools/component_reference docs/components.md -->\n"
      "\n"
      "Every type a project's `graph.json` can name, grouped by the category that groups and\n"
      "colours it in the editor's \"Graph Node Toolbox\", in the registry's order. For each type\n"
      "that can be created: the inputs and outputs of a new component (what each input accepts\n"
      "and each output publishes, whether an input takes one link or several, and the variable\n"
      "an input drives), then its variables with their type, default and notes. A variable in a\n"
      "branch is named with the branch's path (`controller/sensitivity`); branches that hold the\n"
      "same variables (a renderer's material slots) are listed once, as `Material 0 to Material 3`.\n"
      "Components with a transform also have the `child` input and the `entity` output that place\n"
      "them in the scene hierarchy, and any variable of a simple type can be exposed in the editor\n"
      "as an input of its own.\n"
      "\n";

  std::vector<int> rows_by_category[kCategoryCount];
  std::vector<int> without_factory;
  for (int row = 0; row < kComponentTypeCount; ++row) {
    const ComponentTypeInfo& info = ComponentTypeRegistry[row];
    if (!info.factory) {
      without_factory.push_back(row);
    } else if (info.category >= 0 && info.category < kCategoryCount) {
      rows_by_category[info.category].push_back(row);
    }
  }

  out += "| Category | Types |\n|---|---|\n";
  for (int category = 0; category < kCategoryCount; ++category) {
    if (rows_by_category[category].empty()) continue;
    out += fmt::format("| {0} ({1}) | ", kCategoryNames[category], category);
    for (size_t i = 0; i < rows_by_category[category].size(); ++i)
      out += (i ? ", " : "") + code(ComponentTypeRegistry[rows_by_category[category][i]].type_name);
    out += " |\n";
  }
  out += "\n";

  for (int category = 0; category < kCategoryCount; ++category) {
    if (rows_by_category[category].empty()) continue;
    out += fmt::format("## {0}\n\n", kCategoryNames[category]);
    for (int row : rows_by_category[category]) write_component(out, row);
  }

  out +=
      "## Types that cannot be created\n"
      "\n"
      "The registry names these types, but has no factory for them: a stored component of\n"
      "one of them is skipped when its graph loads, like a component of an unknown type.\n"
      "\n"
      "| Type | Category | Editor name |\n|---|---|---|\n";
  for (int row : without_factory) {
    const ComponentTypeInfo& info = ComponentTypeRegistry[row];
    const std::string category = info.category >= 0 && info.category < kCategoryCount
                                     ? std::string(kCategoryNames[info.category])
                                     : fmt::format("{0}", info.category);
    out += fmt::format("| {0} | {1} | {2} |\n", code(info.type_name), cell(category), cell(info.display_name));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output_argument, shader_cache;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-shader_tmp" && i + 1 < argc) {
      shader_cache = argv[++i];
    } else if (output_argument.empty()) {
      output_argument = argument;
    } else {
      output_argument.clear();
      break;
    }
  }
  if (output_argument.empty()) {
    std::fprintf(stderr, "usage: %s OUTPUT.md [-shader_tmp SHADER_CACHE_FOLDER]\n",
                 argc > 0 ? argv[0] : "component_reference");
    return 2;
  }
  const fs::path output = fs::absolute(output_argument);
  // What the factories log goes to "app_log.txt" in the working folder, and without a
  // cache folder of the caller's the compiled shaders go to one of the run's own: a
  // scratch folder keeps both out of the caller's folders and the asset tree.
  std::error_code error;
  const fs::path scratch = fs::temp_directory_path() / fmt::format("component_reference-{0}", ::getpid());
  fs::create_directories(scratch, error);
  if (error) {
    std::fprintf(stderr, "could not make %s\n", scratch.string().c_str());
    return 1;
  }
  fs::current_path(scratch);
  if (shader_cache.empty()) shader_cache = (scratch / "shader_cache").string();

  // Start-up's order, headless: the command line and the hooks, the project the new
  // components register their resources in, the repository's assets, the device, then
  // the renderer-wide objects the factories take (root materials, shared programs).
  cmdline_store({"component_reference", "-shader_tmp", shader_cache});
  fill_hooks();
  log_set_verbose(false);
  GlobalProject = ProjectContext::Create("global");
  ProjectContext* project = ProjectContext::Create("reference");
  ProjectList.push_back(project);
  ProjectContext::MakeCurrent(project);
  dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
  if (!vulkanSetupDevice(VulkanSetupOptions{}) || !GFXAPI::InitDeviceContext()) {
    std::fprintf(stderr, "no Vulkan device (see app_log.txt in %s)\n", scratch.string().c_str());
    return 1;
  }
  RenderSize.width = 1920;
  RenderSize.height = 1080;
  System::Timer::timerInit();
  indirectBuildersSetup();
  ribbon_records_init();
  component_families_init();
  materialsInit();

  const std::string text = reference();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(scratch, error);
  if (dataWriteFileAtomic(output.string(), text) != FileWriteResult::Ok) {
    std::fprintf(stderr, "could not write %s\n", output.string().c_str());
    return 1;
  }
  return 0;
}
