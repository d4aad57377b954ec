// The source tree keeps one direction for every dependency: each layer includes only
// the layers before it, and no two folders include each other, even through others.
// A lower layer that must call up declares a hook that a higher one fills instead: all
// of a layer's hooks sit in one table in the layer's hooks.h (XxxHookTable, reached
// through XxxHooks()), and only start-up fills them (tests and benchmarks through their
// support helpers).
// Every folder of renderer passes has one shape: its headers declare the pass's three
// verbs, named after the folder (passes/rt_stencil: rtStencilSetup, rtStencilRecord,
// rtStencilRelease).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Lowest first. Files directly under src/ (the program's entry) belong to the top.
const std::vector<std::string> kLayers = {
    "system",          "system/vulkan",   "engine/api", "engine/geometry", "engine/core",
    "engine/renderer", "components",      "timeline",   "editor",          "app",
};

int layer_of(const std::string& relative) {
  int found = static_cast<int>(kLayers.size()) - 1;
  size_t longest = 0;
  for (size_t i = 0; i < kLayers.size(); ++i) {
    const std::string prefix = kLayers[i] + "/";
    if (relative.compare(0, prefix.size(), prefix) == 0 && prefix.size() > longest) {
      longest = prefix.size();
      found = static_cast<int>(i);
    }
  }
  return found;
}

std::string folder_of(const std::string& relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string::npos ? "." : relative.substr(0, slash);
}

struct IncludeEdge {
  std::string file;      // relative to src/
  std::string included;  // relative to src/
};

// The checks below scan every line of the tree; most lines cannot match a pattern at all,
// so a pattern is tried only on lines holding a word it needs (the tree is read whole on
// every run, under the sanitizers too).
bool holds(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

// Every #include "..." of a source file under root that names a file under root.
std::vector<IncludeEdge> read_includes(const fs::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<IncludeEdge> edges;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!holds(line, "include") || !std::regex_search(line, match, include_line)) continue;
      if (!fs::exists(root / match[1].str())) continue;  // system and library headers
      edges.push_back({relative, fs::path(match[1].str()).lexically_normal().generic_string()});
    }
  }
  std::sort(edges.begin(), edges.end(),
            [](const IncludeEdge& a, const IncludeEdge& b) { return a.file + a.included < b.file + b.included; });
  return edges;
}

// One line per include that runs against the layer order.
std::vector<std::string> reverse_includes(const std::vector<IncludeEdge>& edges) {
  std::vector<std::string> found;
  for (const IncludeEdge& edge : edges) {
    const int from = layer_of(edge.file);
    const int to = layer_of(edge.included);
    if (to > from)
      found.push_back(edge.file + " (" + kLayers[from] + ") includes " + edge.included + " (" + kLayers[to] + ")");
  }
  return found;
}

// The folders that sit on a cycle of the folder-level include graph.
std::vector<std::string> folder_cycles(const std::vector<IncludeEdge>& edges) {
  std::map<std::string, std::set<std::string>> graph;
  for (const IncludeEdge& edge : edges) {
    // A layer's hooks.h declares only the table of what the layer asks of those above
    // it: any folder of the layer may include it without tying itself to the folder
    // that holds it.
    if (fs::path(edge.included).filename() == "hooks.h") continue;
    const std::string from = folder_of(edge.file);
    const std::string to = folder_of(edge.included);
    if (from != to) graph[from].insert(to);
  }
  std::vector<std::string> on_cycle;
  for (const auto& [start, next] : graph) {
    // Can start be reached again from its successors?
    std::set<std::string> seen;
    std::vector<std::string> stack(next.begin(), next.end());
    bool cycle = false;
    while (!stack.empty() && !cycle) {
      std::string folder = stack.back();
      stack.pop_back();
      if (folder == start) cycle = true;
      if (!seen.insert(folder).second) continue;
      for (const std::string& more : graph[folder]) stack.push_back(more);
    }
    if (cycle) on_cycle.push_back(start);
  }
  return on_cycle;
}

// The verbs' prefix of a pass folder: its name in lower camel case.
std::string verb_prefix(const std::string& folder) {
  std::string prefix;
  bool upper = false;
  for (char c : folder) {
    if (c == '_') {
      upper = true;
      continue;
    }
    prefix += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return prefix;
}

// One line per verb a pass folder under passes_root does not declare in its headers.
std::vector<std::string> missing_pass_verbs(const fs::path& passes_root) {
  std::vector<std::string> missing;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(passes_root))
    if (entry.is_directory()) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    std::string headers;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      headers.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      headers += '\n';
    }
    const std::string name = folder.filename().string();
    for (const char* verb : {"Setup", "Record", "Release"}) {
      const std::regex declared("\\b" + verb_prefix(name) + verb + R"re(\s*\()re");
      if (!std::regex_search(headers, declared)) missing.push_back(name + ": " + verb_prefix(name) + verb);
    }
  }
  return missing;
}

// The folder of each library src/CMakeLists.txt makes: solvane_module(<library> <folder> ...).
std::map<std::string, std::string> module_folders(const fs::path& src_lists) {
  static const std::regex module_line(R"re(solvane_module\(\s*(\w+)\s+([\w/]+))re");
  std::map<std::string, std::string> folders;
  std::ifstream in(src_lists);
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, module_line)) folders[match[1].str()] = match[2].str();
  return folders;
}

// One line per use above its layer by the tests of one folder (tests/ mirrors src/): a
// program library its CMakeLists.txt files link, or a source header its files include,
// directly or through the shared test headers (which belong to no layer of their own).
std::vector<std::string> test_uses_above_layer(const fs::path& tests_root, const fs::path& src_root,
                                               const std::string& folder) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  static const std::regex library(R"re(\bsolvane_\w+)re");
  const int layer = layer_of(folder + "/");
  const std::map<std::string, std::string> modules = module_folders(src_root / "CMakeLists.txt");
  std::vector<std::string> found;
  std::set<std::string> visited;
  // Follows a test file's includes: source headers are checked, test headers followed.
  std::function<void(const fs::path&, const std::string&)> follow = [&](const fs::path& file, const std::string& via) {
    std::ifstream in(file);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!holds(line, "include") || !std::regex_search(line, match, include_line)) continue;
      const std::string included = fs::path(match[1].str()).lexically_normal().generic_string();
      if (fs::exists(src_root / included)) {
        const int to = layer_of(included);
        if (to > layer) found.push_back(via + " includes " + included + " (" + kLayers[to] + ")");
      } else if (fs::exists(tests_root / included) && visited.insert(included).second) {
        follow(tests_root / included, via + " -> " + included);
      }
    }
  };
  const fs::path root = tests_root / folder;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string relative = fs::relative(path, tests_root).generic_string();
    if (path.filename() == "CMakeLists.txt") {
      std::ifstream in(path);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::sregex_iterator it(text.begin(), text.end(), library), end; it != end; ++it) {
        auto module = modules.find(it->str());
        if (module == modules.end()) continue;  // test support and third-party libraries
        const int to = layer_of(module->second + "/");
        if (to > layer) found.push_back(relative + " links " + it->str() + " (" + kLayers[to] + ")");
      }
    } else if (path.extension() == ".cpp" || path.extension() == ".h") {
      visited.clear();
      follow(path, relative);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// The folder of a layer's hooks.h: a layer's own folder or a component family's.
bool is_hooks_folder(const std::string& folder) {
  if (std::find(kLayers.begin(), kLayers.end(), folder) != kLayers.end()) return true;
  const std::string components = "components/";
  return folder.compare(0, components.size(), components) == 0 &&
         folder.find('/', components.size()) == std::string::npos;
}

// Where hook rows may be written: start-up, the tests' and the benchmarks' helpers.
bool may_fill_hooks(const std::string& relative) {
  if (relative == "src/app/startup.cpp" || relative.rfind("tests/support/", 0) == 0) return true;
  return relative.rfind("bench/", 0) == 0 && relative.find('/', 6) == std::string::npos;
}

// One line per misplaced hook under root (a tree holding src/ and the test, benchmark
// and fuzz folders): a hook table defined outside its layer's hooks.h, a global function
// pointer or function object declared extern outside a hooks.h below the program's own
// layer (a hook in the old style), and a hook row written outside may_fill_hooks (an
// assignment through XxxHooks() or through a mutable reference to a table).
std::vector<std::string> hook_layout_problems(const fs::path& root) {
  static const std::regex table_definition(R"re(\bstruct\s+(\w+HookTable)\s*\{)re");
  static const std::regex extern_hook(R"re(^\s*extern\b.*(\(\s*\*\s*\w+\s*\)\s*\(|std::function<))re");
  static const std::regex row_write(R"re(\b\w+Hooks\(\)\s*(\.\s*\w+\s*)?=[^=])re");
  static const std::regex table_reference(R"re((\bconst\s+)?\b\w+HookTable\s*&\s*\w+\s*=)re");
  static const std::regex string_literal(R"re("([^"\\]|\\.)*")re");
  std::vector<std::string> found;
  for (const char* top : {"src", "tests", "bench", "fuzz"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      const bool source = relative.rfind("src/", 0) == 0;
      const std::string in_src = source ? relative.substr(4) : std::string();
      const bool hooks_h = source && entry.path().filename() == "hooks.h" && is_hooks_folder(folder_of(in_src));
      std::ifstream in(entry.path());
      std::string line;
      std::smatch match;
      for (int number = 1; std::getline(in, line); ++number) {
        // String literals (this file's own scratch trees) and comments may name rows.
        if (!holds(line, "Hook") && !holds(line, "extern")) continue;
        if (holds(line, "\"")) line = std::regex_replace(line, string_literal, "\"\"");
        line = line.substr(0, line.find("//"));
        const std::string where = relative + ":" + std::to_string(number) + ": ";
        if (holds(line, "HookTable") && std::regex_search(line, match, table_definition) && !hooks_h)
          found.push_back(where + match[1].str() + " is defined outside a layer's hooks.h");
        if (source && !hooks_h && layer_of(in_src) < static_cast<int>(kLayers.size()) - 1 &&
            holds(line, "extern") && std::regex_search(line, extern_hook))
          found.push_back(where + "a hook declared outside its layer's hooks.h");
        if (may_fill_hooks(relative)) continue;
        if ((holds(line, "Hooks()") && std::regex_search(line, row_write)) ||
            (holds(line, "HookTable") && std::regex_search(line, match, table_reference) && !match[1].matched))
          found.push_back(where + "a hook row written outside start-up and the support helpers");
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

TEST(LayerOrder, EveryIncludeRunsDownTheLayers) {
  const auto edges = read_includes(fs::path(SOLVANE_SOURCE_DIR) / "src");
  ASSERT_GT(edges.size(), 100u) << "the source tree was not found";
  const auto reverse = reverse_includes(edges);
  EXPECT_TRUE(reverse.empty()) << reverse.size() << " includes run against the layer order:\n" << joined(reverse);
}

TEST(LayerOrder, NoFolderReachesItselfThroughIncludes) {
  const auto cycles = folder_cycles(read_includes(fs::path(SOLVANE_SOURCE_DIR) / "src"));
  EXPECT_TRUE(cycles.empty()) << "folders on an include cycle:\n" << joined(cycles);
}

// Every folder named passes/ in the renderer, at any depth (the ray tracer keeps its
// passes under raytrace/passes/).
std::vector<fs::path> pass_roots(const fs::path& renderer) {
  std::vector<fs::path> roots;
  for (const auto& entry : fs::recursive_directory_iterator(renderer))
    if (entry.is_directory() && entry.path().filename() == "passes") roots.push_back(entry.path());
  std::sort(roots.begin(), roots.end());
  return roots;
}

TEST(PassShape, EveryPassFolderDeclaresSetupRecordAndRelease) {
  const fs::path renderer = fs::path(SOLVANE_SOURCE_DIR) / "src/engine/renderer";
  ASSERT_TRUE(fs::is_directory(renderer / "passes")) << renderer;
  size_t folders = 0;
  for (const fs::path& passes : pass_roots(renderer)) {
    for (const auto& entry : fs::directory_iterator(passes)) folders += entry.is_directory() ? 1 : 0;
    const auto missing = missing_pass_verbs(passes);
    EXPECT_TRUE(missing.empty()) << passes << ": " << missing.size() << " verbs are not declared:\n" << joined(missing);
  }
  // Every pass the renderer has today (a folder moved out of a passes/ folder is not checked).
  EXPECT_GE(folders, 18u);
}

// The verb check on a scratch tree: a folder's verbs may sit in any of its headers; a
// verb named after another folder, a source file's definition or a mention without a
// call do not count.
TEST(PassShape, CheckFindsAMissingVerbPerFolder) {
  const fs::path root = testsupport::fresh_dir();
  testsupport::write_file(root / "rt_stencil/rt_stencil_pass.h",
                          "void rtStencilSetup();\nvoid rtStencilRecord(Ctx& ctx, const In& in);\n");
  testsupport::write_file(root / "rt_stencil/rt_stencil_release.h", "void rtStencilRelease ();\n");
  testsupport::write_file(root / "fog/fog_pass.h", "void fogSetup();\n// fogRelease drops it\nvoid fogRecordAll();\n");
  testsupport::write_file(root / "fog/fog_pass.cpp", "void fogRecord(Ctx&, const In&) {}\nvoid fogRelease() {}\n");
  testsupport::write_file(root / "taa/taa_pass.h", "void rtStencilSetup();\nvoid taaRecord();\nvoid taaRelease();\n");
  EXPECT_EQ(missing_pass_verbs(root),
            (std::vector<std::string>{"fog: fogRecord", "fog: fogRelease", "taa: taaSetup"}));
}

// The checks themselves, on a scratch tree: a reverse include and a cycle between two
// folders of one layer are both caught; includes down the layers and within a folder
// are not.
TEST(LayerOrder, ChecksCatchAReverseIncludeAndAFolderCycle) {
  const fs::path root = testsupport::fresh_dir();
  testsupport::write_file(root / "system/log.h", "#pragma once\n");
  testsupport::write_file(root / "system/log.cpp", "#include \"system/log.h\"\n#include <vector>\n");
  testsupport::write_file(root / "engine/core/graph.h", "#pragma once\n#include \"system/log.h\"\n");
  testsupport::write_file(root / "engine/core/graph.cpp", "#include \"engine/core/graph.h\"\n");
  EXPECT_TRUE(reverse_includes(read_includes(root)).empty());
  EXPECT_TRUE(folder_cycles(read_includes(root)).empty());

  testsupport::write_file(root / "system/clock.cpp", "  #  include \"engine/core/graph.h\"\n");
  const auto reverse = reverse_includes(read_includes(root));
  ASSERT_EQ(reverse.size(), 1u) << joined(reverse);
  EXPECT_EQ(reverse[0], "system/clock.cpp (system) includes engine/core/graph.h (engine/core)");
  EXPECT_EQ(folder_cycles(read_includes(root)), (std::vector<std::string>{"engine/core", "system"}));

  fs::remove(root / "system/clock.cpp");
  testsupport::write_file(root / "components/scene/player.h", "#include \"components/particles/sim.h\"\n");
  testsupport::write_file(root / "components/particles/sim.h", "#include \"components/scene/player.h\"\n");
  EXPECT_TRUE(reverse_includes(read_includes(root)).empty());
  EXPECT_EQ(folder_cycles(read_includes(root)),
            (std::vector<std::string>{"components/particles", "components/scene"}));
}

// The renderer's tests draw through the renderer alone: no scene component in their
// links or includes (a lit scene drives the deferred frame's table itself).
TEST(LayerOrder, RendererTestsUseNothingAboveTheRenderer) {
  const fs::path source(SOLVANE_SOURCE_DIR);
  const auto above = test_uses_above_layer(source / "tests", source / "src", "engine/renderer");
  EXPECT_TRUE(above.empty()) << above.size() << " uses above the renderer:\n" << joined(above);
}

// The test check on a scratch tree: a library above the layer and a header above it,
// reached through a shared test header, are both caught; the layer's own are not.
TEST(LayerOrder, TestCheckCatchesALinkAndAnIncludeAboveTheLayer) {
  const fs::path root = testsupport::fresh_dir();
  testsupport::write_file(root / "src/CMakeLists.txt",
                          "solvane_module(solvane_renderer engine/renderer RECURSE DEPS solvane_core)\n"
                          "solvane_module(solvane_scene components/scene DEPS solvane_components)\n");
  testsupport::write_file(root / "src/engine/renderer/frame.h", "#pragma once\n");
  testsupport::write_file(root / "src/components/scene/player.h", "#pragma once\n");
  testsupport::write_file(root / "tests/engine/renderer/CMakeLists.txt",
                          "solvane_add_test(frame_tests SOURCES frame_test.cpp LIBS solvane_renderer "
                          "solvane_test_support)\n");
  testsupport::write_file(root / "tests/support/scene.h", "#pragma once\n#include \"engine/renderer/frame.h\"\n");
  testsupport::write_file(root / "tests/engine/renderer/frame_test.cpp", "#include \"support/scene.h\"\n");
  EXPECT_TRUE(test_uses_above_layer(root / "tests", root / "src", "engine/renderer").empty());

  testsupport::write_file(root / "tests/engine/renderer/CMakeLists.txt",
                          "solvane_add_test(frame_tests SOURCES frame_test.cpp\n  LIBS solvane_scene solvane_renderer)\n");
  testsupport::write_file(root / "tests/support/scene.h", "#include \"components/scene/player.h\"\n");
  EXPECT_EQ(test_uses_above_layer(root / "tests", root / "src", "engine/renderer"),
            (std::vector<std::string>{
                "engine/renderer/CMakeLists.txt links solvane_scene (components)",
                "engine/renderer/frame_test.cpp -> support/scene.h includes components/scene/player.h (components)"}));
}

// Every hook table sits in its layer's hooks.h and only start-up and the support helpers
// write its rows.
TEST(HookLayout, TablesLiveInHooksHeadersAndOnlyStartUpFillsThem) {
  const fs::path source(SOLVANE_SOURCE_DIR);
  ASSERT_TRUE(fs::exists(source / "src/engine/core/hooks.h")) << source;
  const auto problems = hook_layout_problems(source);
  EXPECT_TRUE(problems.empty()) << problems.size() << " misplaced hooks:\n" << joined(problems);
}

// The hook check on a scratch tree: tables in hooks.h and their fills in start-up, the
// tests' and benchmarks' helpers pass, as do reads and comparisons anywhere; a table
// elsewhere, an old-style extern hook and writes elsewhere are each caught.
TEST(HookLayout, CheckFindsMisplacedTablesAndFills) {
  const fs::path root = testsupport::fresh_dir();
  testsupport::write_file(root / "src/engine/core/hooks.h",
                          "struct CoreHookTable {\n  void (*placed)() = nullptr;\n};\nCoreHookTable& CoreHooks();\n");
  testsupport::write_file(root / "src/components/scene/hooks.h", "struct SceneHookTable {};\n");
  testsupport::write_file(root / "src/app/startup.cpp",
                          "void fill_hooks() {\n  CoreHookTable& core = CoreHooks();\n  core.placed = place;\n"
                          "  CoreHooks().placed = place;\n}\n");
  testsupport::write_file(root / "src/engine/core/graph/graph_load.cpp",
                          "const CoreHookTable& hooks = CoreHooks();\n"
                          "if (CoreHooks().placed && CoreHooks().placed == hooks.placed) CoreHooks().placed();\n"
                          "// CoreHooks().placed = ui_place; start-up fills it\n");
  testsupport::write_file(root / "src/app/main_loop.h", "extern std::function<void()> DisplayCallback;\n");
  testsupport::write_file(root / "tests/support/hooks_scope.h", "void f() { CoreHooks() = CoreHookTable{}; }\n");
  testsupport::write_file(root / "bench/bench_hooks.h", "void f() { CoreHooks().placed = nullptr; }\n");
  EXPECT_EQ(hook_layout_problems(root), std::vector<std::string>{}) << joined(hook_layout_problems(root));

  testsupport::write_file(root / "src/engine/renderer/passes/fog/hooks.h", "struct FogHookTable {};\n");
  testsupport::write_file(root / "src/engine/renderer/editor_links.h",
                          "extern void (*place_node)(EngineComponent* component);\n");
  testsupport::write_file(root / "src/editor/ui.cpp", "void setup() {\n  CoreHooks().placed = ui_place;\n}\n");
  testsupport::write_file(root / "tests/engine/core/graph_test.cpp",
                          "CoreHookTable& hooks = CoreHooks();\nvoid f() { CoreHooks() = {}; }\n");
  testsupport::write_file(root / "bench/engine/core/load_bench.cpp", "CoreHooks().placed = nullptr;\n");
  EXPECT_EQ(hook_layout_problems(root),
            (std::vector<std::string>{
                "bench/engine/core/load_bench.cpp:1: a hook row written outside start-up and the support helpers",
                "src/editor/ui.cpp:2: a hook row written outside start-up and the support helpers",
                "src/engine/renderer/editor_links.h:1: a hook declared outside its layer's hooks.h",
                "src/engine/renderer/passes/fog/hooks.h:1: FogHookTable is defined outside a layer's hooks.h",
                "tests/engine/core/graph_test.cpp:1: a hook row written outside start-up and the support helpers",
                "tests/engine/core/graph_test.cpp:2: a hook row written outside start-up and the support helpers",
            }));
}

}  // namespace
