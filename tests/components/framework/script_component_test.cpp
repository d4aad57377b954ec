// The script component on the CPU: its rebuild on every change of "Script" and at load,
// its tick, its natives against a linear value component, and its sandbox. Script output
// is read from the process's standard output and standard error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "system/script/script.h"
#include "components/framework/script_component.h"
#include "engine/core/graph/graph_process.h"
#include "engine/renderer/render_lists.h"
#include "system/crand.h"
#include "value_fixture.h"

namespace {

// What one step wrote, with standard output and standard error kept apart, since the tests also
// check which of the two a message reaches.
struct Output {
  std::string out;
  std::string err;
};

// Edit() drives a rebuild and Frames() drives ticks. Each captures both streams around its work
// and ends in Finish(), so a test sees just the text of that one step. The script type is
// registered after the base set-up, and its factory is cleared before the base tear-down.
class ScriptComponentTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    script_component_init();
  }
  void TearDown() override {
    component_type_set_factory_for_tests(scriptsquirrelfx::kTypeIndex, nullptr);
    ValueTest::TearDown();
  }

  scriptsquirrelfx* MakeScript(const std::string& name = "script") { return Make<scriptsquirrelfx>(name); }

  // Changes the text as the editor does (the branch tells its owner) and returns what
  // the rebuild printed.
  static Output Edit(scriptsquirrelfx* component, const std::string& text) {
    // Writing the text alone rebuilds nothing. The notification sent through the component's
    // variables node is what starts the rebuild, so the text has to be in place before it.
    component->script.text = text;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CvarTreeNotifyChanged(component->GetVariablesNode(), &component->script);
    return Finish();
  }

  // Runs the project's frame at each time, as the graph processes it; returns the output.
  static Output Frames(const std::vector<float>& times) {
    // GoogleTest allows one open capture per stream, so these two calls must be matched by one
    // Finish() before anything else captures. A test that calls Edit() or Frames() must not hold a
    // capture of its own at that moment.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    float previous = 0.0f;
    bool first = true;
    for (float time : times) {
      // A fresh list for each frame, so no tasks carry over from the frame before.
      FrameRenderLists lists;
      // The first frame gets a delta of 0 and later ones the distance to the time before: 0.25,
      // 0.5, 1.25 tick with deltas 0, 0.25 and 0.75. Each call of Frames() starts over with 0.
      process_graph_frame(&lists, Timestep{time, first ? 0.0f : time - previous, false});
      previous = time;
      first = false;
    }
    return Finish();
  }

  // Closes both captures and returns their text. It must follow exactly one pair of capture
  // starts.
  static Output Finish() {
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
  }
};

// What a rebuild prints around the script's own output: its top level runs after
// "compiled!", foo after "called" and an empty line, on_reload after two more.
TEST_F(ScriptComponentTest, AnEditRunsTheTopLevelFooAndOnReloadThenTicksEveryFrame) {
  scriptsquirrelfx* component = MakeScript();
  EXPECT_FALSE(component->machine().compiled);
  EXPECT_TRUE(Frames({0.25f}).out.empty()) << "nothing compiled yet: nothing ticks";

  // The script prints from each place a rebuild runs, so the output shows the order. The "again"
  // slot in the root table limits foo to calling the script it was given once.
  const Output rebuilt = Edit(component,
                              "print(\"top\\n\");\n"
                              "function foo(s) { print(typeof s + \"\\n\"); if (!(\"again\" in getroottable())) { "
                              "::again <- true; s.call(getroottable()); } }\n"
                              "function on_reload(n) { print(\"reload \" + n + \" \" + typeof n + \"\\n\"); }\n"
                              "function on_tick(t, dt) { print(t + \" \" + dt + \"\\n\"); }\n");
  // Piece by piece: "compiled!", "top" from the top level, "called" and an empty line, then foo's
  // "function" and the second "top" from its s.call, two newlines, on_reload's line with the
  // integer 120, and one closing newline.
  EXPECT_EQ(rebuilt.out,
            "compiled!\ntop\ncalled\n\nfunction\ntop\n\n\nreload 120 integer\n\n")
      << "foo receives the compiled script itself: calling it runs the top level again";
  EXPECT_EQ(rebuilt.err, "");
  EXPECT_TRUE(component->machine().compiled);

  // Switched off by a direct write, without a notification, so no rebuild runs and the frames
  // below still use the script compiled above.
  component->enabled.value[0] = 0.0f;  // "Enabled" plays no part
  const Output ticks = Frames({0.25f, 0.5f, 1.25f});
  // Each line is the time and the delta given to on_tick. The chosen times are exact binary
  // fractions, so the printed text has no rounding in it.
  EXPECT_EQ(ticks.out, "0.25 0\n0.5 0.25\n1.25 0.75\n");
  EXPECT_EQ(ticks.err, "");
  EXPECT_EQ(log_text().find("compiled!"), std::string::npos) << "script output never goes to the log";
}

TEST_F(ScriptComponentTest, WhatTheRebuildPrintsWhenPartsAreMissingOrFail) {
  struct Row {
    const char* what;
    const char* script;
    const char* out;
  };
  // With no callbacks the frame of newlines remains: one after "called", one empty line, two after
  // foo and one after on_reload, five in all. When foo prints "f" and on_reload prints "r", the
  // letters land between those newlines. A top level that throws still prints "compiled!" first,
  // then "no ticker!", and foo is not called although it was defined before the error.
  const Row rows[] = {
      {"no callbacks at all: their calls fail quietly", "local x = 1;", "compiled!\ncalled\n\n\n\n\n"},
      {"a failing top level skips foo and on_reload",
       "function foo(s) { print(\"foo\"); } null.x = 1;", "compiled!\nno ticker!\n"},
      {"runtime errors in foo and on_reload print nothing",
       "function foo(s) { print(\"f\"); null.x; } function on_reload(n) { print(\"r\"); throw \"no\"; }",
       "compiled!\ncalled\n\nf\n\nr\n"},
      {"foo with the wrong number of parameters", "function foo() { print(\"foo\"); }", "compiled!\ncalled\n\n\n\n\n"},
      {"an empty text compiles", "", "compiled!\ncalled\n\n\n\n\n"},
  };
  for (const Row& row : rows) {
    // Each row gets its own component, so no function defined by an earlier row can answer for a
    // missing one.
    scriptsquirrelfx* component = MakeScript(row.what);
    const Output output = Edit(component, row.script);
    EXPECT_EQ(output.out, row.out) << row.what;
    EXPECT_EQ(output.err, "") << row.what;
  }
}

TEST_F(ScriptComponentTest, ASyntaxErrorGoesToStandardErrorAndTheOldMachineStopsTicking) {
  scriptsquirrelfx* component = MakeScript();
  Edit(component, "function on_tick(t, dt) { print(\"tick\\n\"); }");
  EXPECT_EQ(Frames({0.5f}).out, "tick\n");

  const Output broken = Edit(component, "function on_tick(t, dt) {\n  print(\"new\\n\"\n}\n");
  EXPECT_EQ(broken.out, "") << "nothing on standard output";
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(broken.err.rfind("function:3:1: error: ", 0), 0u) << broken.err;
  // The flag is still true from the first edit, so it can't tell whether the latest text compiled.
  EXPECT_TRUE(component->machine().compiled) << "a failed compilation keeps the flag";
  const Output after = Frames({0.5f, 0.75f});
  EXPECT_EQ(after.out, "") << "the previous machine is gone and the new one holds no script: nothing ticks";
  EXPECT_EQ(after.err, "");
}

TEST_F(ScriptComponentTest, PrintArgsTestArrayAndTestMap) {
  scriptsquirrelfx* component = MakeScript();
  // The natives are called from the top level, so their output comes between "compiled!" and
  // "called".
  const Output output = Edit(component,
                             "print(\"ret \" + print_args(1, 2.5, \"s\") + \"\\n\");\n"
                             "print(\"f \" + print_args(function() {}, print, null, [], {}) + \"\\n\");\n"
                             "try { print_args(true); } catch (e) { print(\"caught \" + e + \"\\n\"); }\n"
                             "local a = test_array(); local nulls = 0; foreach (v in a) if (v == null) nulls++;\n"
                             "print(a.len() + \" \" + a[10] + \" \" + typeof a[10] + \" \" + a[22] + \" \" + a[23] + "
                             "\" \" + nulls + \"\\n\");\n"
                             "local m = test_map(); print(m.len() + \" \" + m.key + \" \" + m.key2 + \"\\n\");\n");
  // The table the function is called on counts as argument 1, so three arguments give 4 and five
  // give 6. A boolean is refused halfway: "arg 2 is " has already been written when the error is
  // thrown, and the caught message continues that line. The array has 24 elements of which 21 are
  // null, leaving the three at 10, 22 and 23.
  EXPECT_EQ(output.out,
            "compiled!\n"
            "arg 1 is tablearg 2 is integerarg 3 is floatarg 4 is string\nret 4\n"
            "arg 1 is tablearg 2 is closure(function)arg 3 is native closure(C function)arg 4 is nullarg 5 is "
            "arrayarg 6 is table\nf 6\n"
            "arg 1 is tablearg 2 is caught invalid param\n"
            "test_array\n24 1 integer 12 some string 21\n"
            "test_map\n2 1 value\n"
            "called\n\n\n\n\n");
}

// The getter and setter against a linear value component: "ramp" with frequency 2.5 and
// base (0, 0, 0) before each row.
TEST_F(ScriptComponentTest, TheVariableNativesReadAndWriteAValueComponentsVariables) {
  auto* ramp = Make<valuelinearfx>("ramp");
  scriptsquirrelfx* component = MakeScript();
  struct Row {
    const char* call;    // with {0} for the ramp's id
    const char* result;  // the script's print of the result
    float base[3];       // "base" afterwards
    float frequency;
  };
  // The mask picks components by bit, and the values are matched by position, not packed: mask 2
  // with 1, 2, 3 writes 2 to y. Mask 15 with the single value 5 changes x alone, and a string in
  // place of y leaves y at 0 while x and z are written. A mask of 7.0 writes nothing, as it must
  // be an integer. The two natives take different paths: the getter finds the variables under
  // "ramp" and the setter under the empty path.
  const Row rows[] = {
      {"P(eng_get_component_cvar_by_path({0}, \"ramp\", \"frequency\"))", "vX=2.5 vY=0 vZ=0 vW=0 ", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path({0}, \"ramp\", \"FREQUENCY\"))", "vX=2.5 vY=0 vZ=0 vW=0 ", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path({0}, \"ramp\", \"OutputX\"))", "v=true ", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path({0}, \"ramp\", \"Values\"))", "v=0 ", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path({0}, \"\", \"frequency\"))", "", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path({0}, \"other\", \"frequency\"))", "", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path({0}, \"ramp\", \"nothing\"))", "", {0, 0, 0}, 2.5f},
      {"P(eng_get_component_cvar_by_path(99999, \"ramp\", \"frequency\"))", "", {0, 0, 0}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"base\", 7, 1, 2, 3)", "", {1, 2, 3}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"BASE\", 7, 1.5, 2, 3)", "", {1.5f, 2, 3}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"base\", 2, 1, 2, 3)", "", {0, 2, 0}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"base\", 15, 5)", "", {5, 0, 0}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"base\", 7, 1, \"y\", 3)", "", {1, 0, 3}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"frequency\", 1, 4)", "", {0, 0, 0}, 4.0f},
      {"eng_set_component_cvar_by_path_vec({0}, \"ramp\", \"base\", 7, 1, 2, 3)", "", {0, 0, 0}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"base\", 7.0, 1, 2, 3)", "", {0, 0, 0}, 2.5f},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"nothing\", 7, 1, 2, 3)", "", {0, 0, 0}, 2.5f},
      {"eng_set_component_cvar_by_path_vec(99999, \"\", \"base\", 7, 1, 2, 3)", "", {0, 0, 0}, 2.5f},
  };
  for (const Row& row : rows) {
    // The setter rows leave their values behind, so both variables are put back before each row;
    // otherwise a row that should write nothing could not be told from one that did.
    ramp->frequency.value[0] = 2.5f;
    for (float& v : ramp->base.value) v = 0.0f;
    // The row's text is known only at run time, so fmt needs the runtime wrapper. It replaces {0}
    // with the ramp's id.
    const std::string call = fmt::format(fmt::runtime(row.call), ramp->instance_id);
    const Output output =
        Edit(component, "function P(t) { foreach (k, v in t) print(k + \"=\" + v + \" \"); }\n"
                        "function on_reload(n) { " + call + "; print(\"|\"); }");
    // The script ends its result with a bar. The result is what lies between the last newline
    // before the bar and the bar itself, which drops the rebuild's own lines and the lines the
    // natives print. An empty result gives an empty string.
    const size_t bar = output.out.find('|');
    ASSERT_NE(bar, std::string::npos) << call << "\n" << output.out;
    const size_t start = output.out.rfind('\n', bar) + 1;
    EXPECT_EQ(output.out.substr(start, bar - start), row.result) << call;
    EXPECT_EQ(ramp->base.value[0], row.base[0]) << call;
    EXPECT_EQ(ramp->base.value[1], row.base[1]) << call;
    EXPECT_EQ(ramp->base.value[2], row.base[2]) << call;
    EXPECT_EQ(ramp->frequency.value[0], row.frequency) << call;
  }
  // Boolean and text variables are left as they are.
  ramp->output_x.value[0] = 1.0f;
  ramp->values.text = "kept";
  Edit(component, fmt::format("eng_set_component_cvar_by_path_vec({0}, \"\", \"OutputX\", 15, 0, 0, 0, 0);"
                              "eng_set_component_cvar_by_path_vec({0}, \"\", \"Values\", 15, 0, 0, 0, 0);",
                              ramp->instance_id));
  EXPECT_EQ(ramp->output_x.value[0], 1.0f);
  EXPECT_EQ(ramp->values.text, "kept");
  // These messages were logged by the rows above, where the variable "nothing" is looked up. The
  // setter's message has two spaces after "path" because its path was empty.
  EXPECT_TRUE(logged(fmt::format("[test_get_component_cvar_by_path : ")) &&
              logged(fmt::format("No variable nothing found at path ramp for component {0}", ramp->instance_id)))
      << log_text();
  EXPECT_TRUE(logged("[test_set_component_cvar_by_path_vec : ") &&
              logged(fmt::format("No variable nothing found at path  for component {0}", ramp->instance_id)))
      << log_text();
  EXPECT_TRUE(logged("Empty path encountered")) << log_text();
}

TEST_F(ScriptComponentTest, NativesAnswerWrongArgumentCountsAndTypesWithTheirDiagnostics) {
  auto* ramp = Make<valuelinearfx>("ramp");
  scriptsquirrelfx* component = MakeScript();
  struct Row {
    const char* call;  // with {0} for the ramp's id
    const char* out;   // what it prints, then what the script prints of its result
  };
  // The reported counts include the table the function is called on, so a call without arguments
  // reports 1 and one with two reports 3. Doubled braces are fmt escapes: {{}} in a row stands for
  // the printed {}, an empty table.
  const Row rows[] = {
      {"eng_get_component_by_id()", "test_component\nwonr number of args:1\n-1"},
      {"eng_get_component_by_id(1, 2)", "test_component\nwonr number of args:3\n-1"},
      {"eng_get_component_by_id(\"1\")", "test_component\ntype of:512, 32\n{{}}"},
      {"eng_get_component_by_id(1.0)", "test_component\ntype of:512, 32\n{{}}"},
      {"eng_get_component_by_id(99999)", "test_component\n{{}}"},
      {"eng_get_component_by_id({0})", "test_component\n{{id={0} name=ramp type=36 }}"},
      {"eng_get_component_type_name()", "wonr number of args:1\n"},
      {"eng_get_component_type_name(131)", "ScriptSquirrel"},
      {"eng_get_component_type_name(0)", "Sceneplayer"},
      {"eng_get_component_type_name(135)", ""},
      {"eng_get_component_type_name(-1)", ""},
      {"eng_get_component_type_name(\"131\")", ""},
      {"eng_get_component_cvar_by_path({0}, \"ramp\")",
       "SQ:test_get_component_cvar_by_path\nWrong number of args: 3. Syntax (component_id, path, name)\n-1"},
      {"eng_get_component_cvar_by_path(\"x\", \"ramp\", \"base\")",
       "SQ:test_get_component_cvar_by_path\ntype of:512, 32\n{{}}"},
      {"eng_get_component_cvar_by_path({0}, \"ramp\", 1)", "SQ:test_get_component_cvar_by_path\ntype of:512, 32\n{{}}"},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", \"base\", 7)",
       "SQ:test_set_component_cvar_by_path_vec\nWrong number of args: 5. Syntax (component_id, path, name, mask, x, "
       "y, z, w)\nnull"},
      {"eng_set_component_cvar_by_path_vec({0}, \"\", 5, 7, 1)", "SQ:test_set_component_cvar_by_path_vec\nnull"},
  };
  for (const Row& row : rows) {
    const std::string call = fmt::format(fmt::runtime(row.call), ramp->instance_id);
    // S turns a result into text: a table becomes its key=value pairs in braces, and other results
    // are joined to an empty string, which is how -1 and null show up in the rows.
    const Output output =
        Edit(component, "function S(r) { if (typeof r != \"table\") return \"\" + r; local s = \"{\"; "
                        "foreach (k, v in r) s += k + \"=\" + v + \" \"; return s + \"}\"; }\n"
                        "function on_reload(n) { print(S(" + call + ") + \"|\"); }");
    // The script has no foo, so "called" is followed by exactly four newlines before on_reload
    // starts: its own, the empty line and the two after foo. Unlike the test above, this keeps
    // what the native prints as part of the compared text.
    const std::string before = "called\n\n\n\n";  // then on_reload's output
    const size_t from = output.out.find(before) + before.size();
    const size_t bar = output.out.find('|', from);
    ASSERT_NE(bar, std::string::npos) << call << "\n" << output.out;
    EXPECT_EQ(output.out.substr(from, bar - from), fmt::format(fmt::runtime(row.out), ramp->instance_id)) << call;
    EXPECT_EQ(output.err, "") << call;
  }
}

// The stack depth stays put over many ticks, whatever on_tick does.
TEST_F(ScriptComponentTest, TicksLeaveTheStackAsTheyFoundIt) {
  // In turn: a tick that returns a value, one that throws, one with too few parameters, an on_tick
  // that isn't a function, and none at all.
  const char* scripts[] = {
      "function on_tick(t, dt) { local a = [t, dt, {x = t}]; return a; }",
      "function on_tick(t, dt) { null.x; }",
      "function on_tick(t) { }",
      "on_tick <- 5;",
      "local nothing = 1;",
  };
  for (const char* text : scripts) {
    scriptsquirrelfx* component = MakeScript(text);
    Edit(component, text);
    // Taken after the edit, because a rebuild replaces the machine and an earlier pointer would
    // refer to the old one.
    ScriptMachine* vm = component->machine().vm;
    const int64_t before = scriptGetTop(vm);
    testing::internal::CaptureStdout();
    // Process is called directly with no render lists, as only the tick matters here. One slot
    // left behind per tick would show as a difference of 20000.
    for (int i = 0; i < 20000; ++i) component->Process(nullptr, Timestep{i / 60.0f, 1 / 60.0f, false});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scriptGetTop(vm), before) << text;
  }
}

// A runaway on_tick is stopped by the machine's budget: reported once on standard error
// (the one error a call without raising reports), and the next frames go on.
TEST_F(ScriptComponentTest, ARunawayTickIsStoppedAndReportedOnce) {
  scriptsquirrelfx* component = MakeScript();
  // The counter lives in the root table and is printed before the endless loop, so the output
  // proves that on_tick was entered anew in each frame and that the machine kept its state.
  Edit(component, "n <- 0; function on_tick(t, dt) { ::n++; print(\"tick \" + n + \"\\n\"); while (true) {} }");
  const Output output = Frames({0.25f, 0.5f, 0.75f});
  EXPECT_EQ(output.out, "tick 1\ntick 2\ntick 3\n") << "what the runaway wrote stays; every frame calls it again";
  size_t reports = 0;
  // Counts the occurrences by searching on from one character past the last match. Three stopped
  // ticks must give one report.
  for (size_t at = output.err.find("execution budget exceeded"); at != std::string::npos;
       at = output.err.find("execution budget exceeded", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << output.err;
}

// A stored script runs when its project loads (so it works in the player); an empty one
// is not compiled.
TEST_F(ScriptComponentTest, AStoredScriptRunsAtLoadAndTicks) {
  // The capture has to be open before loading, since the stored script runs during the load
  // itself.
  testing::internal::CaptureStdout();
  ASSERT_NO_FATAL_FAILURE(testsupport::load_project_graph(dir_, R"({"components": [
    {"type": "ScriptSquirrel", "name": "stored", "id": 1, "uuid": 3001,
     "variables": {"branch_name": "stored", "variables": [
       {"name": "Script", "type": 12, "value": {"text": "print(\"loaded\\n\"); function on_tick(t, dt) { print(\"t\" + t + \"\\n\"); }"}},
       {"name": "Enabled", "type": 9, "value": {"v": 1}}]}},
    {"type": "ScriptSquirrel", "name": "empty", "id": 2, "uuid": 3002}]})"));
  const std::string load_output = testing::internal::GetCapturedStdout();
  // One "compiled!" for two components: the one without a stored text printed nothing.
  EXPECT_EQ(load_output, "compiled!\nloaded\ncalled\n\n\n\n\n");
  EXPECT_EQ(Frames({0.5f, 1.5f}).out, "t0.5\nt1.5\n");
}

// Only the base, math and string libraries: no script reaches files or the system.
TEST_F(ScriptComponentTest, FileAndSystemFunctionsAreNotDefined) {
  const std::filesystem::path target = dir_ / "made_by_script.txt";
  const std::string path = target.string();
  // Some of these would create the file and others, such as getenv, would leave no trace, so the
  // missing file alone proves too little and the printed text is checked as well.
  const std::string calls[] = {
      "file(\"" + path + "\", \"w\").writen(1, 'i')",
      "system(\"touch " + path + "\")",
      "dofile(\"" + path + "\")",
      "writeclosuretofile(\"" + path + "\", function() {})",
      "blob(4).writen(1, 'i')",
      "getenv(\"HOME\")",
  };
  scriptsquirrelfx* component = MakeScript();
  for (const std::string& call : calls) {
    // At the top level the unknown name throws, so the rebuild ends with "no ticker!" and the
    // print after the call is not reached.
    const Output top = Edit(component, call + "; print(\"ran\");");
    EXPECT_EQ(top.out, "compiled!\nno ticker!\n") << call;
    // Inside on_reload an error would go unprinted, so the script catches it and prints it. The
    // text "does not exist" shows that the name itself is undefined, not that an existing function
    // failed.
    const Output tick = Edit(component, "function on_reload(n) { try { " + call + "; print(\"ran\"); } catch (e) { print(e); } }");
    EXPECT_NE(tick.out.find("does not exist"), std::string::npos) << call << "\n" << tick.out;
    EXPECT_EQ(tick.out.find("ran"), std::string::npos) << call;
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  // Prints each listed name found in the root table. Nothing may appear between "compiled!" and
  // "called", so adding a library that defines one of them fails here.
  const Output names = Edit(component,
                            "foreach (n in [\"file\", \"system\", \"blob\", \"dofile\", \"loadfile\", \"getenv\", "
                            "\"remove\", \"rename\", \"date\", \"clock\", \"time\", \"lstrip\", \"regexp\"]) "
                            "if (n in getroottable()) print(n + \" \");");
  EXPECT_EQ(names.out, "compiled!\ncalled\n\n\n\n\n");
}

// rand() draws from the program's own generator, so a script continues its sequence.
TEST_F(ScriptComponentTest, AScriptsRandContinuesTheProgramsSequence) {
  // The first run records five numbers. The same seed then restarts the sequence and three are
  // drawn, so the script's two calls must return the fourth and fifth, expected[3] and
  // expected[4]. This also requires that creating the component and rebuilding it draw no number
  // themselves.
  c_srand(1234);
  std::vector<int> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(c_rand());
  c_srand(1234);
  for (int i = 0; i < 3; ++i) c_rand();
  scriptsquirrelfx* component = MakeScript();
  const Output output = Edit(component, "function on_reload(n) { print(rand() + \" \" + rand()); }");
  EXPECT_EQ(output.out, fmt::format("compiled!\ncalled\n\n\n\n{0} {1}\n", expected[3], expected[4]));
}

}  // namespace
