// Compile errors: constructs outside the subset and malformed texts, each named with its
// source, line and column; none of them crashes or leaves anything on the stack.
#include <gtest/gtest.h>

#include <string>

#include "script_fixture.h"

namespace {

// In the first two tables report is the whole message without its line break; in the nesting table
// it is just a fragment to search for. script is a std::string so that rows can build long texts
// with repeat().
struct CompileCase {
  const char* name;
  std::string script;
  const char* report;
};

// A report reads source:line:column, both counted from 1, and the column is where the refused word
// starts. In the "base" row the second line has two spaces, then "return " in columns 3 to 9, so
// base is reported at 2:10.
TEST(ScriptCompile, UnsupportedConstructsAreNamedWithLineAndColumn) {
  const CompileCase rows[] = {
      {"class", "local x = 1\nclass Foo {}", "function:2:1: error: classes are not supported ('class')"},
      {"instanceof", "local a = {}\nlocal b = a instanceof Foo", "function:2:13: error: classes are not supported ('instanceof')"},
      {"base", "function f() {\n  return base.f()\n}", "function:2:10: error: classes are not supported ('base')"},
      {"generator", "function g() {\n  yield 1\n}", "function:2:3: error: generators are not supported ('yield')"},
      {"resume", "local v = resume g", "function:1:11: error: generators are not supported ('resume')"},
      {"thread", "local f = @() 1\n  local t = newthread(f)", "function:2:13: error: threads are not supported ('newthread')"},
      {"suspend", "function f() { ::suspend(1) }", "function:1:18: error: threads are not supported ('suspend')"},
      {"enum", "\n\n  enum E { A, B }", "function:3:3: error: enums are not supported ('enum')"},
      {"weak reference", "local t = {}\nlocal w = t.weakref()", "function:2:13: error: weak references are not supported ('weakref')"},
  };
  for (const CompileCase& row : rows) {
    // A new machine for each row, so err, out and the stack show the effect of this script alone.
    scripttest::Machine m;
    EXPECT_FALSE(m.run(row.script)) << row.name;
    // The printed report ends in a line break the table leaves out. Comparing the whole of err
    // also fails the row if a second error follows the first.
    EXPECT_EQ(m.err, std::string(row.report) + "\n") << row.name;
    EXPECT_EQ(m.out, "") << row.name;
    // The machine starts with an empty stack, so a top of 0 means the failed compile left neither
    // a half-built function nor an error value behind.
    EXPECT_EQ(scriptGetTop(m.vm), 0) << row.name;
  }
}

// Where the column points depends on the error. A token that never ends is reported at its start
// (the opening quote, column 11), a bad escape at its backslash (column 12), and a refused
// assignment at its operator, as in "1 = 2" at column 3. Text that runs out is reported where it
// ends: after "(1 +" and a line feed that is 2:1.
TEST(ScriptCompile, MalformedTextsAreNamedWithLineAndColumn) {
  const CompileCase rows[] = {
      {"two expressions on a line", "x = 1 2", "function:1:7: error: end of statement expected (; or lf)"},
      {"unfinished string", "local s = \"abc", "function:1:11: error: unfinished string"},
      {"newline in a string", "local s = \"a\nb\"", "function:1:11: error: newline in a constant"},
      {"unfinished comment", "local a = 1 /* open", "function:1:13: error: unfinished comment"},
      {"bad escape", "local s = \"\\q\"", "function:1:12: error: unrecognised escape char"},
      {"end of text in an expression", "local x = (1 +\n", "function:2:1: error: expression expected, found end of script"},
      {"missing parenthesis", "if (1 { }", "function:1:7: error: expected ')', found '{'"},
      {"identifier expected", "local 5 = 1", "function:1:7: error: expected an identifier, found integer"},
      {"break outside a loop", "local a = 1\n  break", "function:2:3: error: 'break' has to be in a loop or a switch"},
      {"continue in a switch only", "switch (1) { case 1: continue; }",
       "function:1:22: error: 'continue' has to be in a loop"},
      {"assignment to a value", "1 = 2", "function:1:3: error: cannot assign to this expression"},
      {"new slot in a local", "local a = 1; a <- 2", "function:1:16: error: '<-' creates slots of tables, not locals"},
      {"parameter without default after one with", "function f(a = 1, b) {}",
       "function:1:20: error: expected '=': parameters after one with a default value need one too"},
      {"malformed number", "local n = 12abc", "function:1:11: error: malformed number"},
      {"unexpected character", "local n = 1 $ 2", "function:1:13: error: unexpected character"},
      {"const needs a literal", "const C = a", "function:1:11: error: a constant is a number, a string, a boolean or null"},
  };
  for (const CompileCase& row : rows) {
    scripttest::Machine m;
    EXPECT_FALSE(m.run(row.script)) << row.name;
    EXPECT_EQ(m.err, std::string(row.report) + "\n") << row.name;
    EXPECT_EQ(scriptGetTop(m.vm), 0) << row.name;
  }
}

TEST(ScriptCompile, CompileErrorsAreQuietUnlessRaised) {
  scripttest::Machine m;
  const std::string text = "class A {}";
  // With the last argument false the error is not printed, yet scriptLastError still returns it,
  // so a caller can decide what to show.
  EXPECT_FALSE(scriptCompileBuffer(m.vm, text.data(), static_cast<int64_t>(text.size()), "function", false));
  EXPECT_EQ(m.err, "");
  EXPECT_STREQ(scriptLastError(m.vm), "function:1:1: error: classes are not supported ('class')");
  // Without the error printers nothing is printed either.
  ScriptMachine* quiet = scriptOpen(1024);
  // The next compile asks for its error to be raised, so the null printers are what it meets when
  // it has something to report.
  scriptSetPrintFunc(quiet, nullptr, nullptr);
  // A length of -1 gives no byte count; the text's end is then marked by the null that std::string
  // keeps after its data.
  EXPECT_FALSE(scriptCompileBuffer(quiet, text.data(), -1, "other", true));
  EXPECT_STREQ(scriptLastError(quiet), "other:1:1: error: classes are not supported ('class')");
  // This machine is a plain pointer and needs closing by hand. The checks above are EXPECT, not
  // ASSERT, so a failed one still reaches this line.
  scriptClose(quiet);
}

// A count of 0 gives an empty string; repeat("(", 3) gives "(((".
std::string repeat(const std::string& part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

// Deep nesting of every recursive construct is refused (or, where the grammar loops, taken)
// without exhausting the C++ stack.
TEST(ScriptCompile, NestingIsBounded) {
  const int deep = 20000;
  // Some rows nest by brackets, others by operators whose right side is parsed again without any
  // bracket: unary minus, !, the ternary's last branch and chained assignment. Each path needs its
  // own row, since a depth check on one need not cover another.
  const CompileCase refused[] = {
      {"parentheses", "local x = " + repeat("(", deep) + "1" + repeat(")", deep), "nesting too deep"},
      {"arrays", "local x = " + repeat("[", deep) + repeat("]", deep), "nesting too deep"},
      {"tables", "local x = " + repeat("{a = ", deep) + "1" + repeat("}", deep), "nesting too deep"},
      {"unary operators", "local x = " + repeat("- ", deep) + "1", "nesting too deep"},
      {"not", "local x = " + repeat("!", deep) + "1", "nesting too deep"},
      {"blocks", repeat("{", deep) + repeat("}", deep), "nesting too deep"},
      {"ifs", repeat("if (1) ", deep) + "print(1)", "nesting too deep"},
      {"functions", repeat("function f() {", deep) + repeat("}", deep), "nesting too deep"},
      {"ternaries", "local x = " + repeat("1 ? 1 : ", deep) + "1", "nesting too deep"},
      {"calls", "local x = " + repeat("f(", deep) + repeat(")", deep), "nesting too deep"},
      {"assignments", "local x; " + repeat("x = ", deep) + "1", "nesting too deep"},
  };
  for (const CompileCase& row : refused) {
    scripttest::Machine m;
    EXPECT_FALSE(m.run(row.script)) << row.name;
    // Only the fragment is matched, because the line and column depend on the depth at which the
    // limit is met. The failure message is cut to 200 characters to stay readable.
    EXPECT_NE(m.err.find(row.report), std::string::npos) << row.name << ": " << m.err.substr(0, 200);
  }
  // Chains the grammar reads in a loop are not nesting.
  scripttest::Machine m;
  // As many additions as the refused rows have levels, so length alone is shown to be no reason
  // for refusal. The sum is 0 plus 20000 ones.
  EXPECT_TRUE(m.run("local x = 0" + repeat(" + 1", deep) + "; print(x)")) << m.err.substr(0, 200);
  // y is 1, so all the y == 0 conditions fail and control has to pass through the 2000 else-ifs to
  // the last else, which prints "e".
  EXPECT_TRUE(m.run("local y = 1; if (y == 0) y = 0" + repeat(" else if (y == 0) y = 0", 2000) + " else print(\"e\")"))
      << m.err.substr(0, 200);
  // Both scripts ran on the same machine and print adds no line break, so the outputs join up as
  // "20000e".
  EXPECT_EQ(m.out, std::to_string(deep) + "e");
}

}  // namespace
