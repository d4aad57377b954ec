// Collecting an instancing generator's two snippet inputs into its three marker texts
// and bindings: instance names running on from one list into the other, names skipped
// for snippets without parameters, the position line after instance modifiers, both
// wrong-kind texts with what each keeps, and values that are no snippets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/instancing_modifier_program.h"
#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_templates.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/engine_component.h"

namespace {

const std::string kLine = InstanceFactorPositionLine;

// Snippets whose texts show where they went and under which name: call "<key:name>",
// parameters "[key:name]". Keys starting with a lower-case letter have no parameters.
class Snippets {
 public:
  Snippets() {
    Add("A", PinTypeModifierFactor, 16);
    Add("B", PinTypeInstanceModifier, 48);
    Add("C", PinTypeInstanceModifier, 32);
    Add("F", PinTypeModifierFactor, 64);
    Add("G", PinTypeModifierFactor, 80);
    Add("n", PinTypeModifierFactor, 0);
    Add("i", PinTypeInstanceModifier, 0);
    Add("V", PinTypeVertexModifier, 96);
  }

  // "A", ... a snippet on an output of its own type; "tex": a texture generator's value
  // (no snippet, named by its output); "null": a link whose output is gone.
  ModifierLink Link(const std::string& key) {
    if (key == "tex") return ModifierLink{PinTypeTexture, &texture_, "txt"};
    if (key == "null") return ModifierLink{};
    const ModifierSnippet& snippet = *snippets_.at(key);
    return ModifierLink{snippet.type, &snippet, "out"};
  }
  std::vector<ModifierLink> Links(const std::vector<std::string>& keys) {
    std::vector<ModifierLink> links;
    for (const std::string& key : keys) links.push_back(Link(key));
    return links;
  }
  const GpuBuffer* BufferOf(const std::string& key) const { return buffers_.at(key).get(); }

 private:
  void Add(const std::string& key, int32_t pin_type, uint64_t buffer_size) {
    auto snippet = std::make_unique<ModifierSnippet>(pin_type, "publisher/" + key);
    snippet->callCode = "<" + key + ":{Name}>";
    snippet->paramsCode = "[" + key + ":{Name}]";
    if (buffer_size) {
      auto buffer = std::make_unique<GpuBuffer>();
      buffer->size = buffer_size;
      snippet->params_buffer = buffer.get();
      buffers_[key] = std::move(buffer);
    }
    snippets_[key] = std::move(snippet);
  }

  std::map<std::string, std::unique_ptr<ModifierSnippet>> snippets_;
  std::map<std::string, std::unique_ptr<GpuBuffer>> buffers_;
  int texture_ = 0;  // stands for a value that is no snippet: never to be read as one
};

TEST(InstanceModifierCode, StartsEmpty) {
  const InstanceModifierCode code;
  EXPECT_TRUE(code.bindings.empty());
  EXPECT_EQ(code.params + code.pre_spawn + code.post_spawn + code.status_text + code.error_text, "");
  EXPECT_FALSE(code.program_failed);
  EXPECT_FALSE(code.error);
}

TEST(InstancingCollectModifierCode, FillsTheThreeTextsAndBindings) {
  struct Row {
    const char* what;
    std::vector<std::string> spawn, modifiers;
    std::string params, pre_spawn, post_spawn;
    std::map<std::string, std::string> bindings;  // instance name -> snippet key
    std::string error_text;                       // empty: no error
  } rows[] = {
      {"no links", {}, {}, "", "", "", {}, ""},
      {"the index runs on from the spawn list, a bufferless factor between keeps {Name}",
       {"A", "n"},
       {"B"},
       "[A:VM0][n:{Name}][B:VM1]",
       "<A:VM0><n:{Name}>",
       "<B:VM1>",
       {{"VM0", "A"}, {"VM1", "B"}},
       ""},
      {"instance modifier, factor, factor: one position line before the first factor",
       {},
       {"B", "F", "G"},
       "[B:VM0][F:VM1][G:VM2]",
       "",
       "<B:VM0>" + kLine + "<F:VM1><G:VM2>",
       {{"VM0", "B"}, {"VM1", "F"}, {"VM2", "G"}},
       ""},
      {"a factor that comes first gets no line; one after a later instance modifier does",
       {},
       {"F", "i", "G", "C"},
       "[F:VM0][i:{Name}][G:VM1][C:VM2]",
       "",
       "<F:VM0><i:{Name}>" + kLine + "<G:VM1><C:VM2>",
       {{"VM0", "F"}, {"VM1", "G"}, {"VM2", "C"}},
       ""},
      {"spawn factors are not instance modifiers: no line before the first modifier factor",
       {"A"},
       {"F"},
       "[A:VM0][F:VM1]",
       "<A:VM0>",
       "<F:VM1>",
       {{"VM0", "A"}, {"VM1", "F"}},
       ""},
      {"null links are skipped", {"null", "A"}, {"null", "B", "null"}, "[A:VM0][B:VM1]", "<A:VM0>", "<B:VM1>",
       {{"VM0", "A"}, {"VM1", "B"}}, ""},
      {"a vertex modifier on the modifier input stops there, keeping what came before",
       {"A"},
       {"B", "V", "C"},
       "[A:VM0][B:VM1]",
       "<A:VM0>",
       "<B:VM1>",
       {{"VM0", "A"}, {"VM1", "B"}},
       "Resource <publisher/V> in not an InstanceModifier or ModifierFactor resource"},
      {"a value that is no snippet on the modifier input is named by its output",
       {},
       {"F", "tex"},
       "[F:VM0]",
       "",
       "<F:VM0>",
       {{"VM0", "F"}},
       "Resource <txt> in not an InstanceModifier or ModifierFactor resource"},
      {"an instance modifier on the spawn input empties everything",
       {"A", "B", "n"},
       {"C"},
       "",
       "",
       "",
       {},
       "Resource <publisher/B> in not a ModifierFactor resource"},
      {"a value that is no snippet on the spawn input", {"tex"}, {"C"}, "", "", "", {},
       "Resource <txt> in not a ModifierFactor resource"},
  };
  Snippets snippets;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    InstanceModifierCode code;
    instancing_collect_modifier_code(snippets.Links(row.spawn), snippets.Links(row.modifiers), code);
    EXPECT_EQ(code.params, row.params);
    EXPECT_EQ(code.pre_spawn, row.pre_spawn);
    EXPECT_EQ(code.post_spawn, row.post_spawn);
    EXPECT_EQ(code.error, !row.error_text.empty());
    EXPECT_EQ(code.error_text, row.error_text);
    std::map<std::string, std::string> bindings;
    for (const auto& [name, binding] : code.bindings) {
      for (const std::string key : {"A", "B", "C", "F", "G", "V"})
        if (binding.source == snippets.BufferOf(key)) {
          bindings[name] = key;
          EXPECT_EQ(binding.size, snippets.BufferOf(key)->size) << name;
          EXPECT_EQ(binding.offset, 0) << name;
        }
    }
    EXPECT_EQ(bindings, row.bindings);
    EXPECT_EQ(code.bindings.size(), row.bindings.size());
  }
}

// A later collection starts afresh; the status of the last dispatch is discarded only
// with the code of a wrong spawn input, and the error text stays until a new error
// replaces it.
TEST(InstancingCollectModifierCode, WhatARecollectionResets) {
  Snippets snippets;
  InstanceModifierCode code;
  instancing_collect_modifier_code(snippets.Links({"A"}), snippets.Links({"B", "V"}), code);
  ASSERT_TRUE(code.error);

  code.program_failed = true;
  code.status_text = "compile error";
  instancing_collect_modifier_code(snippets.Links({"A"}), snippets.Links({"C"}), code);
  EXPECT_FALSE(code.error);
  EXPECT_EQ(code.error_text, "Resource <publisher/V> in not an InstanceModifier or ModifierFactor resource");
  EXPECT_EQ(code.params, "[A:VM0][C:VM1]");
  EXPECT_EQ(code.bindings.size(), 2u);
  EXPECT_TRUE(code.program_failed);
  EXPECT_EQ(code.status_text, "compile error");

  instancing_collect_modifier_code(snippets.Links({"C"}), snippets.Links({"B"}), code);
  EXPECT_TRUE(code.error);
  EXPECT_FALSE(code.program_failed);
  EXPECT_EQ(code.status_text, "");
  EXPECT_TRUE(code.bindings.empty());
}

}  // namespace
