// Collecting the snippets linked to a consumer's input into its marker texts and
// bindings: instance names, separators, the position line, wrong kinds with the texts
// gathered before them, and the links read from a graph.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_templates.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"

namespace {

// The text is walked once from left to right, and inserted names are not searched. Rescanning from
// the start would never finish for a name such as "<{Name}>", which holds the placeholder itself.
// An unclosed "{Name" stays as it is, and in "{{Name}}" just the inner part is replaced, leaving
// the outer braces.
TEST(ReplaceNamePlaceholder, ReplacesEveryPlaceholderOnce) {
  struct Row {
    const char* text;
    const char* name;
    const char* expected;
  } rows[] = {
      {"{Name}_params in {Name}", "VM0", "VM0_params in VM0"},
      {"abc", "VM1", "abc"},
      {"", "VM1", ""},
      {"a{Name}b{Name}", "", "ab"},               // an empty name removes them
      {"{Name}", "{Name}", "{Name}"},             // the name is not expanded again
      {"x{Name}y{Name}", "<{Name}>", "x<{Name}>y<{Name}>"},
      {"{Nam{Name}e}", "", "{Name}"},             // the search goes on after the inserted name
      {"{Name", "VM2", "{Name"},
      {"{{Name}}", "VM12", "{VM12}"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(replace_name_placeholder(row.text, row.name), row.expected) << row.text << " / " << row.name;
}

// A component that only publishes what the test gives it.
class Publisher : public EngineComponent {
 public:
  explicit Publisher(const std::string& name) : EngineComponent(114, name) {}
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  // The pin stores the plain pointer it is given, so the caller has to keep the value alive for as
  // long as the pin may be read.
  OutputPin* Publish(const char* output, int32_t pin_type, void* value) {
    OutputPin* pin = AddOutputPin(output, pin_type);
    pin->value = value;
    return pin;
  }
};

// Sets the size alone; the collectors are checked on the buffer's address and size, so no GPU
// memory is needed.
std::unique_ptr<GpuBuffer> buffer_of(uint64_t size) {
  auto buffer = std::make_unique<GpuBuffer>();
  buffer->size = size;
  return buffer;
}

// This heading with the snippet's name goes before a vertex modifier's text, in the params as well
// as in the transform. Factors get no heading. The blank before the line break is part of the
// expected text.
const std::string kTwister = "// Follows: vertexmodifiertwistfx/Twister \n";
const std::string kBender = "// Follows: vertexmodifiernoisefx/Bender \n";
const std::string kVertexLine = VertexFactorPositionLine;

// Fills a project with publishers and keeps a ready link under a short key for each resource.
// Tests list keys, turn them into links and pass these to a collector. The fixture owns the
// snippets, buffers and textures, while links and pins hold plain pointers to them.
class ModifierInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    // The collectors receive links and no project, so the publisher named in an error has to be
    // found through the current project.
    ProjectContext::MakeCurrent(project_);

    // Published: two vertex modifiers, two factors with buffers and one without, an
    // instance modifier and a texture generator's resource.
    Add("v1", PinTypeVertexModifier, "vertexmodifiertwistfx/Twister", 48, "Twister", "vm");
    Add("v2", PinTypeVertexModifier, "vertexmodifiernoisefx/Bender", 64, "Bender", "vm");
    Add("f1", PinTypeModifierFactor, "modifierfactorhashfx/Hasher", 16, "Hasher", "mf");
    Add("f2", PinTypeModifierFactor, "modifierfactorclampfx/Clamp", 32, "Clamp", "mf");
    // Size 0 means no buffer: Add then writes texts without a placeholder and leaves params_buffer
    // unset.
    Add("fn", PinTypeModifierFactor, "modifierfactorabsolutefx/Abs", 0, "Abs", "mf");
    Add("im", PinTypeInstanceModifier, "instancemodifierlookatfx/Scatter", 80, "Scatter", "im");
    texture_ = std::make_unique<TextureResource>();
    texture_->type = PinTypeTexture;
    texture_->name = "texgen/Noise";
    Publish("TexGen", "texture", PinTypeTexture, texture_.get());
    links_["tex"] = {PinTypeTexture, texture_.get(), "texture"};
    // Published by nobody.
    Add("v0", PinTypeVertexModifier, "vertexmodifieruvfx/Loose", 96, nullptr, "vm");
    // A null publisher leaves the snippet out of the component tree while its link still exists,
    // so an error about it cannot name a component.
    Add("i0", PinTypeInstanceModifier, "instancemodifierrandomizerfx/Stray", 16, nullptr, "im");
    stray_texture_ = std::make_unique<TextureResource>();
    stray_texture_->type = PinTypeTexture;
    stray_texture_->name = "texgen/Stray";
    links_["tex0"] = {PinTypeTexture, stray_texture_.get(), "image"};
    links_["null"] = {PinTypeModifierFactor, nullptr, "mf"};
  }
  // Runs before the fixture's members are destroyed, so the project goes away while the values its
  // pins point at still exist.
  void TearDown() override { project_contexts_reset_for_tests(); }

  // A snippet whose texts name its key: call "[key {Name}]", params "(key {Name})";
  // the bufferless one has no placeholder, as such publishers do.
  void Add(const std::string& key, int32_t pin_type, const std::string& name, uint64_t buffer_size,
           const char* publisher, const char* output) {
    // Example: key "v1" with size 48 gives the call text "[v1 {Name}]", which a collector that
    // hands out VM0 turns into "[v1 VM0]". The key in the text shows which snippet a piece of
    // output came from.
    auto snippet = std::make_unique<ModifierSnippet>(pin_type, name);
    snippet->callCode = buffer_size ? "[" + key + " {Name}]" : "[" + key + "]";
    snippet->paramsCode = buffer_size ? "(" + key + " {Name})" : "(" + key + ")";
    if (buffer_size) {
      buffers_[key] = buffer_of(buffer_size);
      snippet->params_buffer = buffers_[key].get();
    }
    if (publisher) Publish(publisher, output, pin_type, snippet.get());
    // The link and the pin take the raw pointer before the line below moves the snippet into the
    // map. Moving the unique_ptr does not move the snippet, so both stay valid.
    links_[key] = {pin_type, snippet.get(), output};
    snippets_[key] = std::move(snippet);
  }
  OutputPin* Publish(const char* component, const char* output, int32_t pin_type, void* value) {
    auto* publisher = new Publisher(component);
    project_->root->AddComponent(publisher);
    return publisher->Publish(output, pin_type, value);
  }
  std::vector<ModifierLink> LinksOf(const std::vector<std::string>& keys) {
    std::vector<ModifierLink> links;
    // Keeps the order of the keys, which decides the instance numbers. An unknown key throws
    // instead of giving an empty link.
    for (const std::string& key : keys) links.push_back(links_.at(key));
    return links;
  }

  ProjectContext* project_ = nullptr;
  std::map<std::string, std::unique_ptr<ModifierSnippet>> snippets_;
  std::map<std::string, std::unique_ptr<GpuBuffer>> buffers_;
  std::unique_ptr<TextureResource> texture_, stray_texture_;
  std::map<std::string, ModifierLink> links_;
};

enum Collector { kVertexAndFactors, kFactorsOnly };

// An instance name is "VM" plus a running index that advances for links with a buffer; null links
// and bufferless factors use no number. Collection stops at the first link of a wrong kind: for
// v1, f1, im, f2 the texts and bindings of v1 and f1 stay, and f2 is never reached.
TEST_F(ModifierInjection, SequencesGiveTheirTextsBindingsAndErrors) {
  struct Row {
    const char* label;
    Collector collector;
    std::vector<std::string> links;
    // The number of the first name given out, so that a consumer can go on after names it has
    // already used: with 3, two factors become VM3 and VM4.
    int32_t first_index;
    std::string params;
    // Differs from params by the position line, which is placed where a factor follows a vertex
    // modifier. For v1, fn, f1 it comes once, before fn, because f1 then follows another factor.
    std::string transform;
    std::map<std::string, std::string> bindings;  // instance name -> snippet key
    std::string error_text;                       // "" when no error
  } rows[] = {
      {"empty list", kVertexAndFactors, {}, 0, "", "", {}, ""},
      {"empty list, factors only", kFactorsOnly, {}, 5, "", "", {}, ""},
      {"VM VM f f: one position line, before the first factor",
       kVertexAndFactors,
       {"v1", "v2", "f1", "f2"},
       0,
       kTwister + "(v1 VM0)" + kBender + "(v2 VM1)(f1 VM2)(f2 VM3)",
       kTwister + "[v1 VM0]" + kBender + "[v2 VM1]" + kVertexLine + "[f1 VM2][f2 VM3]",
       {{"VM0", "v1"}, {"VM1", "v2"}, {"VM2", "f1"}, {"VM3", "f2"}},
       ""},
      {"VM f VM f: a position line before each factor",
       kVertexAndFactors,
       {"v1", "f1", "v2", "f2"},
       0,
       kTwister + "(v1 VM0)(f1 VM1)" + kBender + "(v2 VM2)(f2 VM3)",
       kTwister + "[v1 VM0]" + kVertexLine + "[f1 VM1]" + kBender + "[v2 VM2]" + kVertexLine + "[f2 VM3]",
       {{"VM0", "v1"}, {"VM1", "f1"}, {"VM2", "v2"}, {"VM3", "f2"}},
       ""},
      {"factors first: no position line",
       kVertexAndFactors,
       {"f1", "f2", "v1"},
       0,
       "(f1 VM0)(f2 VM1)" + kTwister + "(v1 VM2)",
       "[f1 VM0][f2 VM1]" + kTwister + "[v1 VM2]",
       {{"VM0", "f1"}, {"VM1", "f2"}, {"VM2", "v1"}},
       ""},
      {"a bufferless factor gets no name and does not count",
       kVertexAndFactors,
       {"f1", "fn", "f2"},
       0,
       "(f1 VM0)(fn)(f2 VM1)",
       "[f1 VM0][fn][f2 VM1]",
       {{"VM0", "f1"}, {"VM1", "f2"}},
       ""},
      {"a bufferless factor, factors only",
       kFactorsOnly,
       {"f1", "fn", "f2"},
       0,
       "(f1 VM0)(fn)(f2 VM1)",
       "[f1 VM0][fn][f2 VM1]",
       {{"VM0", "f1"}, {"VM1", "f2"}},
       ""},
      {"the position line before a bufferless factor after a vertex modifier",
       kVertexAndFactors,
       {"v1", "fn", "f1"},
       0,
       kTwister + "(v1 VM0)(fn)(f1 VM1)",
       kTwister + "[v1 VM0]" + kVertexLine + "[fn][f1 VM1]",
       {{"VM0", "v1"}, {"VM1", "f1"}},
       ""},
      {"first index 3", kFactorsOnly, {"f1", "f2"}, 3, "(f1 VM3)(f2 VM4)", "[f1 VM3][f2 VM4]",
       {{"VM3", "f1"}, {"VM4", "f2"}}, ""},
      {"null entries are skipped",
       kVertexAndFactors,
       {"null", "v1", "null", "f1"},
       2,
       kTwister + "(v1 VM2)(f1 VM3)",
       kTwister + "[v1 VM2]" + kVertexLine + "[f1 VM3]",
       {{"VM2", "v1"}, {"VM3", "f1"}},
       ""},
      {"wrong kind at 2, publisher found: entries 0 and 1 stay",
       kVertexAndFactors,
       {"v1", "f1", "im", "f2"},
       0,
       kTwister + "(v1 VM0)(f1 VM1)",
       kTwister + "[v1 VM0]" + kVertexLine + "[f1 VM1]",
       {{"VM0", "v1"}, {"VM1", "f1"}},
       "Resource <Scatter> : <instancemodifierlookatfx/Scatter> in not an VertexModifier or ModifierFactor "
       "resource"},
      {"wrong kind at 1, no publisher",
       kVertexAndFactors,
       {"f1", "i0", "f2"},
       0,
       "(f1 VM0)",
       "[f1 VM0]",
       {{"VM0", "f1"}},
       "Resource <instancemodifierrandomizerfx/Stray> in not an VertexModifier or ModifierFactor resource"},
      {"a vertex modifier on a factor-only input, publisher found",
       kFactorsOnly,
       {"f1", "v1", "f2"},
       7,
       "(f1 VM7)",
       "[f1 VM7]",
       {{"VM7", "f1"}},
       "Resource <Twister> : <vertexmodifiertwistfx/Twister> in not a ModifierFactor resource"},
      {"a vertex modifier first on a factor-only input, no publisher",
       kFactorsOnly,
       {"v0", "f1"},
       0,
       "",
       "",
       {},
       "Resource <vertexmodifieruvfx/Loose> in not a ModifierFactor resource"},
      {"a texture generator's resource on a factor-only input",
       kFactorsOnly,
       {"f1", "tex"},
       0,
       "(f1 VM0)",
       "[f1 VM0]",
       {{"VM0", "f1"}},
       "Resource <TexGen> : <texture> in not a ModifierFactor resource"},
      {"a resource nobody publishes", kVertexAndFactors, {"tex0"}, 0, "", "", {},
       "Resource <image> in not an VertexModifier or ModifierFactor resource"},
  };
  // One block for all rows, as a consumer reuses its own: every call starts from a
  // reset block and leaves the owner's build status alone.
  ModifierCodeBlock block;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    block.bindings["stale"] = BufferBinding(nullptr, 4, 0);
    block.params = block.transform = "stale";
    block.error = true;
    block.error_text = "stale";
    block.build_failed = true;
    block.build_status = "owner's";
    if (row.collector == kVertexAndFactors)
      collect_modifier_code(LinksOf(row.links), row.first_index, block);
    else
      collect_modifier_factor_code(LinksOf(row.links), row.first_index, block);

    EXPECT_EQ(block.params, row.params);
    EXPECT_EQ(block.transform, row.transform);
    EXPECT_EQ(block.error, !row.error_text.empty());
    EXPECT_EQ(block.error_text, row.error_text);
    EXPECT_TRUE(block.build_failed);
    EXPECT_EQ(block.build_status, "owner's");
    // The loop below looks up the expected names alone, so this count is what catches a leftover
    // "stale" entry or an extra binding.
    EXPECT_EQ(block.bindings.size(), row.bindings.size());
    for (const auto& [name, key] : row.bindings) {
      auto found = block.bindings.find(name);
      if (found == block.bindings.end()) {
        // Reported without leaving the test, so the other names are still checked; the continue
        // keeps the end iterator from being read.
        ADD_FAILURE() << name << " not bound";
        continue;
      }
      const GpuBuffer* buffer = buffers_.at(key).get();
      EXPECT_EQ(found->second.source, buffer) << name;
      EXPECT_EQ(found->second.size, buffer->size) << name;
      EXPECT_EQ(found->second.offset, 0) << name;
    }
  }
}

// The owner search takes the first publisher in tree order: the root's own components,
// even one added later, before those of its child groups.
TEST_F(ModifierInjection, WrongKindNamesTheFirstPublisherInTreeOrder) {
  ModifierSnippet deep(PinTypeVertexModifier, "vertexmodifiertwistfx/Deep");
  auto* publisher = new Publisher("Deep");
  // The publisher in the group is created first and the one in the root second, so an order by
  // creation would name "Deep".
  project_->root->AddGroup("inner")->AddComponent(publisher);
  publisher->Publish("vm", PinTypeVertexModifier, &deep);
  Publish("Forwarder", "ec", PinTypeUntyped, &deep);

  ModifierCodeBlock block;
  collect_modifier_factor_code({{PinTypeVertexModifier, &deep, "vm"}}, 0, block);
  // The second part is the snippet's own name, not the output name "ec" of the pin it was found
  // on. For a texture resource the expected errors show the output name instead, as in "<TexGen> :
  // <texture>".
  EXPECT_EQ(block.error_text, "Resource <Forwarder> : <vertexmodifiertwistfx/Deep> in not a ModifierFactor resource");
}

// Links read from an input's connections: each carries its output's pin type and name;
// a vanished output gives a skipped entry; an untyped output (a multiplexer's) takes
// the type of the value it forwards.
TEST_F(ModifierInjection, LinksOfAnInputCarryTheirOutputsPinTypes) {
  auto* consumer = new Publisher("Renderer");
  project_->root->AddComponent(consumer);
  InputPin* input = new InputPin("vm", {PinTypeVertexModifier, PinTypeModifierFactor}, true);
  // The pin goes into the declared inputs first; the rebuild after it brings the component's pin
  // lists up to date with the new entry.
  consumer->declared_inputs.push_back(input);
  consumer->RebuildPinLists();

  // SetUp does not keep the pins it publishes, so their ids are found again by the value each pin
  // carries.
  int32_t vm_out = 0, tex_out = 0;
  for (auto it = ComponentTreeIterator::begin(project_->root.get()); it != ComponentTreeIterator::end(); ++it) {
    for (OutputPin* pin : (*it)->all_outputs) {
      if (pin->value == snippets_.at("v1").get()) vm_out = pin->id;
      if (pin->value == texture_.get()) tex_out = pin->id;
    }
  }
  OutputPin* forwarded = Publish("Multiplexer", "ec", PinTypeUntyped, snippets_.at("f1").get());
  OutputPin* empty_forward = Publish("Multiplexer 2", "ec", PinTypeUntyped, nullptr);
  // 999999 stands for an output that has vanished and must not match the id of a real pin.
  input->connections = {vm_out, 999999, tex_out, forwarded->id, empty_forward->id};

  // One link comes back per connection, in connection order. A vanished output keeps its place as
  // an empty entry, so the indices below match the list above.
  const std::vector<ModifierLink> links = modifier_links_of_input(project_->root.get(), *input);
  ASSERT_EQ(links.size(), 5u);
  // The fourth row has the factor's type although its pin is untyped, while the fifth stays
  // untyped because there is no value to take a type from.
  const struct {
    int32_t pin_type;
    const void* value;
    const char* output_name;
  } expected[] = {
      {PinTypeVertexModifier, snippets_.at("v1").get(), "vm"},
      {0, nullptr, ""},
      {PinTypeTexture, texture_.get(), "texture"},
      {PinTypeModifierFactor, snippets_.at("f1").get(), "ec"},
      {PinTypeUntyped, nullptr, "ec"},
  };
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i].pin_type, expected[i].pin_type) << "link " << i;
    EXPECT_EQ(links[i].value, expected[i].value) << "link " << i;
    EXPECT_EQ(links[i].output_name, expected[i].output_name) << "link " << i;
  }

  // Collected: the vanished and the empty links are skipped, the forwarded factor
  // follows the vertex modifier; the texture stops a factor-only collection.
  ModifierCodeBlock block;
  // The texture at index 2 is left out, as it would end the collection with an error. The two
  // empty links use no number and do not part the modifier from the factor, so f1 becomes VM1 and
  // still gets its position line.
  collect_modifier_code({links[0], links[1], links[3], links[4]}, 0, block);
  EXPECT_FALSE(block.error) << block.error_text;
  EXPECT_EQ(block.transform, kTwister + "[v1 VM0]" + kVertexLine + "[f1 VM1]");
  // The same block is used again: numbering restarts at VM0 and the earlier modifier text is gone.
  // The factor stands before the texture, so its text is kept beside the error.
  collect_modifier_factor_code({links[3], links[2]}, 0, block);
  EXPECT_EQ(block.error_text, "Resource <TexGen> : <texture> in not a ModifierFactor resource");
  EXPECT_EQ(block.transform, "[f1 VM0]");
}

}  // namespace
