// Scripts over the language subset and what they print.
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace {

// Runs short scripts on the script machine and compares what they print, or the error report they
// leave, with fixed text. Most tests hold a static table of rows, and each row gets its own
// scripttest::Machine, so root slots and constants made by one script cannot reach the next. The
// machine's run compiles and executes the text, its print functions collect into out and err, and
// the loop then compares those strings. Rows that must succeed go through OutputCase, rows that
// must fail through ErrorCase. The last two tests drive a machine directly, because they need
// debug info or a call that does not raise.
struct OutputCase {
  const char* name;
  const char* script;
  const char* output;
};

// Shared loop for tables whose scripts must succeed without writing to the error output. The
// checks are EXPECTs, so a failing row is reported under its name and the rows after it still run.
void run_rows(const OutputCase* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const OutputCase& row = rows[i];
    // Declared inside the loop so that its destructor closes the machine before the next row. A
    // script may therefore define v, x or count in the root table without colliding with another
    // row.
    scripttest::Machine m;
    // run raises errors by default, so when it fails m.err already holds the report by the time
    // the message is built.
    EXPECT_TRUE(m.run(row.script)) << row.name << ": " << m.err;
    EXPECT_EQ(m.out, row.output) << row.name;
    // A script that uses error() would fail here even though it ran correctly; such a row needs a
    // loop without this check.
    EXPECT_EQ(m.err, "") << row.name;
  }
}

// Pins the arithmetic, conversion and formatting of numbers through their printed form. Printing
// is part of what is checked: 7.tofloat() shows as 7, without a decimal point.
TEST(ScriptLanguage, NumberRules) {
  // Division and remainder truncate toward zero: -7 / 2 is -3 and -7 % 3 is -1. Integers wrap at
  // 64 bits, so 2^62 * 4 is 2^64 and prints 0. Shift counts are taken modulo 64, which makes 1 <<
  // 65 equal to 1 << 1, or 2. In the compound assignment row n goes 1, 3, 9, 8, 4 and then 4 % 3 =
  // 1. Zero of either type, null and false are false, while empty strings, arrays and tables are
  // true.
  static const OutputCase rows[] = {
      {"integer division truncates", "print(7 / 2 + \" \" + -7 / 2 + \" \" + -7 % 3)", "3 -3 -1"},
      {"integer with float gives float", "print(7 / 2.0 + \" \" + (1 + 2.5) + \" \" + typeof (2 * 1.0))",
       "3.5 3.5 float"},
      {"floats are 32-bit", "print(16777217.0 + \" \" + (0.1 + 0.2) + \" \" + (16777216.0 + 1))",
       "1.67772e+07 0.3 1.67772e+07"},
      {"integers wrap", "print(9223372036854775807 + 1)", "-9223372036854775808"},
      {"minimum divided by -1 wraps", "local m = -9223372036854775807 - 1; print(m / -1 + \" \" + m % -1)",
       "-9223372036854775808 0"},
      {"multiplication wraps", "print(4611686018427387904 * 4)", "0"},
      {"negation of the minimum wraps", "local m = -9223372036854775807 - 1; print(-m == m)", "true"},
      {"shifts", "print((1 << 62 << 2) + \" \" + (-8 >> 1) + \" \" + (-8 >>> 60) + \" \" + (1 << 65))",
       "0 -4 15 2"},
      {"bitwise", "print((12 & 10) + \" \" + (12 | 10) + \" \" + (12 ^ 10) + \" \" + ~0)", "8 14 6 -1"},
      {"+ with a string concatenates", "print(\"a\" + 1 + 2 + \" \" + (1 + 2 + \"a\") + \" \" + null + true + 1.5)",
       "a12 3a nulltrue1.5"},
      {"false values", "foreach (v in [0, 0.0, null, false, \"\", [], {}, -0.0]) print(v ? \"T\" : \"F\")",
       "FFFFTTTF"},
      {"mixed comparison", "print((1 == 1.0) + \" \" + (1 < 1.5) + \" \" + (2 <=> 1) + \" \" + (\"a\" < \"b\") + \" \" + "
       "(1 == \"1\") + \" \" + (null == null))",
       "true true 1 true false true"},
      {"hex octal char literals", "print(0x1F + \" \" + 017 + \" \" + 'A' + \" \" + '\\n')", "31 15 65 10"},
      {"float literals", "print(1e3 + \" \" + 2.5e-1 + \" \" + 1.5E+2)", "1000 0.25 150"},
      {"conversions", "print(\"12\".tointeger() + 1 + \" \" + \"2.5\".tofloat() + \" \" + 3.9.tointeger() + \" \" + "
       "(-3.9).tointeger() + \" \" + 7.tofloat() + \" \" + true.tointeger() + \" \" + 65.tochar())",
       "13 2.5 3 -3 7 1 A"},
      {"increments", "local i = 5; print(i++ + \" \" + i + \" \" + ++i + \" \" + i-- + \" \" + --i)", "5 6 7 7 5"},
      {"compound assignment", "local t = {n = 1}; t.n += 2; t.n *= 3; t[\"n\"] -= 1; t.n /= 2; t.n %= 3; print(t.n)",
       "1"},
      {"float increment", "local f = 0.5; f++; print(f)", "1.5"},
  };
  run_rows(rows, std::size(rows));
}

// Closures must share the variable itself, not a copy of its value, and must keep it alive after
// the function or block that declared it has ended.
TEST(ScriptLanguage, ClosuresCaptureLocalsByReference) {
  // What counts is how many variables a loop creates. A local in the body is new each time, so the
  // closures print 012, but the for variable is one for the whole loop and has reached 3 when they
  // run, giving 33. In the two-level case both calls of f add to the same x: 1 + 10 + 10 = 21.
  // Separate calls of counter or make get separate variables, hence 3 for a and 1 for b.
  static const OutputCase rows[] = {
      {"two closures share a local",
       "function make() { local n = 0; return [function() { n++; return n; }, @() n]; }\n"
       "local p = make(); p[0](); p[0](); print(p[1]() + \" \");\n"
       "local q = make(); q[0](); print(q[1]() + \" \" + p[1]());",
       "2 1 2"},
      {"a later write to the local is seen", "local x = 1; local f = @() x; x = 5; print(f())", "5"},
      {"each iteration's locals are its own",
       "local fs = []; for (local i = 0; i < 3; i++) { local j = i; fs.append(@() j); } "
       "print(fs[0]() + \"\" + fs[1]() + fs[2]())",
       "012"},
      {"the for variable is one for the whole loop",
       "local fs = []; for (local i = 0; i < 3; i++) fs.append(@() i); print(fs[0]() + \"\" + fs[2]())", "33"},
      {"foreach variables are fresh each iteration",
       "local fs = []; foreach (k, v in [\"a\", \"b\"]) fs.append(@() k + v); print(fs[0]() + fs[1]())", "0a1b"},
      {"a local of an enclosing function's enclosing function",
       "function outer() { local x = 1; return function() { return function() { x += 10; return x; }; }; }\n"
       "local f = outer()(); f(); print(f())",
       "21"},
      {"a local function calls itself",
       "local function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); } print(fact(10))", "3628800"},
      {"captured after the frame returned",
       "function counter() { local c = 0; return { inc = function() { return ++c; } }; }\n"
       "local a = counter(); local b = counter(); a.inc(); a.inc(); b.inc(); print(a.inc() + \" \" + b.inc())",
       "3 2"},
      {"captured through try and break",
       "local fs = []; while (true) { local v = 7; fs.append(@() v); try { break; } catch (e) {} } print(fs[0]())",
       "7"},
  };
  run_rows(rows, std::size(rows));
}

// Scripts may rely on tables iterating in insertion order, including after growth and after
// deletions during the loop.
TEST(ScriptLanguage, IterationOrder) {
  // Deleting a slot gives up its place: a is added second, deleted and added again, so it comes
  // out last with its new value, as b1,c3,a4. The growth row inserts 100 keys in descending order
  // and compares the joined values with the order of insertion. In the loop row i goes 3, 13, 23,
  // 33, and s is 0*10 + 1*9 + 2*8 + 3*7 = 46.
  static const OutputCase rows[] = {
      {"tables iterate in insertion order",
       "local t = {}; t.b <- 1; t.a <- 2; t.c <- 3; delete t.a; t.a <- 4; foreach (k, v in t) print(k + v + \",\")",
       "b1,c3,a4,"},
      {"table literals keep their order", "foreach (k, v in {z = 1, y = 2, [3] = 3, \"w\": 4}) print(k)", "zy3w"},
      {"order survives growth",
       "local t = {}; local want = \"\"; for (local i = 99; i >= 0; i--) { t[\"k\" + i] <- i; want += i; }\n"
       "local got = \"\"; foreach (k, v in t) got += v; print(got == want)",
       "true"},
      {"arrays by index", "foreach (i, v in [\"a\", \"b\"]) print(i + v)", "0a1b"},
      {"strings by character code", "foreach (c in \"hi\") print(c + \",\")", "104,105,"},
      {"deleting a later slot while iterating skips it",
       "local t = {a = 1, b = 2, c = 3}; foreach (k, v in t) { if (k == \"a\") delete t.b; print(k); }", "ac"},
      {"break and continue", "foreach (v in [1, 2, 3, 4, 5]) { if (v == 2) continue; if (v == 4) break; print(v); }",
       "13"},
      {"while, do-while and for",
       "local i = 0; while (i < 3) i++; do { i += 10; } while (i < 30)\n"
       "local s = 0; for (local j = 0, k = 10; j < 4; j++, k--) s += j * k; print(i + \" \" + s)",
       "33 46"},
  };
  run_rows(rows, std::size(rows));
}

// Covers what catch receives and how control leaves a try. A thrown value arrives unchanged, while
// runtime and native errors arrive as the bare message, without the function and line prefix of an
// uncaught report.
TEST(ScriptLanguage, TryCatchAndThrow) {
  // Leaving a try by break or return must remove its handler. In the return row, f has already
  // returned when "after" is thrown, so a handler left behind could print "wrong" in place of the
  // thrown value. The sort row sends an error from a script comparator through the native sort and
  // out to the script's own try.
  static const OutputCase rows[] = {
      {"any value can be thrown", "try { throw {code = 5}; } catch (e) { print(e.code); }", "5"},
      {"runtime errors are caught as their message", "try { local z = 1 / 0; } catch (e) { print(e); }",
       "division by zero"},
      {"errors of native functions", "try { [].pop(); } catch (e) { print(e); }", "pop on an empty array"},
      {"errors of called functions",
       "function bad() { local x = null; return x.y; } try { bad(); } catch (e) { print(e); }",
       "the index 'y' does not exist"},
      {"rethrow", "try { try { throw \"in\"; } catch (e) { throw e + \"+out\"; } } catch (e) { print(e); }", "in+out"},
      {"locals stay", "local a = 1; try { local b = 2; throw 3; } catch (e) { print(a + e); } print(a)", "41"},
      {"break out of try leaves no handler",
       "foreach (i in [1, 2, 3]) { try { if (i == 2) break; } catch (e) {} } try { throw \"x\"; } catch (e) { print(e); }",
       "x"},
      {"return out of try leaves no handler",
       "function f() { try { return 1; } catch (e) { print(\"wrong\"); } }\n"
       "try { f(); throw \"after\"; } catch (e) { print(e); }",
       "after"},
      {"a native's error caught inside a sort comparator's caller",
       "try { [2, 1].sort(function(a, b) { throw \"cmp\"; }); } catch (e) { print(e); }", "cmp"},
  };
  run_rows(rows, std::size(rows));
}

// Covers name lookup, the binding of this, calls, and the built-in methods and libraries.
TEST(ScriptLanguage, NamesThisAndCalls) {
  // A bare name is looked up in this before the root, so the same function v-getter prints 5
  // through t.get() and 7 through g(), where this is the root. The array row builds [9, 3, 1, 2,
  // 4], takes off 9 and 4, and sorts the rest to 1, 2, 3. Resizing to 5 with 7 as filler gives [1,
  // 2, 3, 7, 7], so a[4] is 7, find(7) is 3 and the slice has length 2. Default parameters add up
  // as 1 + 2 + 0, 1 + 5 + 0 and 1 + 5 + 2 extra arguments.
  static const OutputCase rows[] = {
      {"t.f() binds this to t; a plain call passes the caller's this",
       "v <- 7; local t = { v = 5, get = function() { return v; } }; local g = t.get; print(t.get() + \" \" + g())",
       "5 7"},
      {"explicit this", "local t = { v = 3, get = function() { return this.v; } }; print(t.get())", "3"},
      {"free names resolve in this then the root; = writes where the name is",
       "count <- 0; local t = { bump = function() { count = count + 1; } }; t.bump(); t.bump(); print(count)", "2"},
      {"::name is the root", "x <- 1; function f() { local x = 2; return ::x + x; } print(f())", "3"},
      {"function declarations are slots of this", "function f() { return 1; } print(\"f\" in getroottable())",
       "true"},
      {"function a::b", "ns <- {}; function ns::twice(x) { return 2 * x; } print(ns.twice(4))", "8"},
      {"default parameters and varargs",
       "function f(a, b = 2, ...) { return a + b + vargv.len(); } print(f(1) + \" \" + f(1, 5) + \" \" + f(1, 5, 9, 9))",
       "3 6 8"},
      {"call binds the given this",
       "function f(a) { return this.k + a; } print(f.call({k = 1}, 2) + \" \" + f.call({k = 10}, 5))", "3 15"},
      {"switch falls through until break",
       "function s(x) { local r = \"\"; switch (x) { case 1: r += \"one\"; case 2: r += \"two\"; break; "
       "case \"a\": r += \"A\"; break; default: r += \"d\"; } return r; }\n"
       "print(s(1) + \",\" + s(2) + \",\" + s(\"a\") + \",\" + s(9))",
       "onetwo,two,A,d"},
      {"const", "const N = 3; const S = \"s\"; const M = -2; function f() { return N + M; } print(N + S + f())", "3s1"},
      {"strings", "print(@\"a\\n\"\"b\"\"\" + \"|\" + \"t\\x41\\t|\")", "a\\n\"b\"|tA\t|"},
      {"delete, in, clone, typeof",
       "local t = {a = 1}; local c = clone t; c.a = 2; print(t.a + \"\" + c.a + (\"a\" in t) + delete t.a + (\"a\" in t))",
       "12true1false"},
      {"array methods",
       "local a = [3, 1, 2]; a.append(4); a.insert(0, 9); print(a.len() + \":\" + a.remove(0) + \":\" + a.pop() + \":\" + "
       "a[a.len() - 1]); a.sort(); print(a[0] + \"\" + a[1] + a[2]); a.resize(5, 7); print(a[4] + \"\" + a.find(7) + "
       "a.slice(1, 3).len())",
       "5:9:4:2123732"},
      {"sort with a comparator is stable",
       "local a = [[2, \"a\"], [1, \"b\"], [2, \"c\"], [1, \"d\"]]; a.sort(@(x, y) x[0] <=> y[0]);\n"
       "foreach (p in a) print(p[1])",
       "bdac"},
      {"string methods",
       "print(\"Hello\".slice(1, -1) + \"|\" + \"abcabc\".find(\"c\", 3) + \"|\" + \"AbC\".tolower() + \"AbC\".toupper() + "
       "\"|\" + \"hi\".len() + \"|\" + \"hi\"[1])",
       "ell|5|abcABC|2|105"},
      {"table raw methods",
       "local t = {a = 1}; t.rawset(\"b\", 2); print(t.rawget(\"b\") + \"\" + t.rawin(\"a\") + t.rawdelete(\"a\") + "
       "t.len() + t.rawget(\"b\"))",
       "2true112"},
      {"string library",
       "print(strip(\"  a b  \") + \"|\" + strip(\"\\t a\\n\") + \"|\" + strip(\" \") + \"|\" + split(\"a,b;;c\", \",;\").len() + "
       "\"|\" + split(\"a,b;;c\", \",;\", true).len() + \"|\" + startswith(\"hello\", \"he\") + endswith(\"hello\", \"lo\") + "
       "endswith(\"lo\", \"hello\"))",
       "a b|a||4|3|truetruefalse"},
      {"math library",
       "print(abs(-3) + \" \" + fabs(-2.5) + \" \" + sqrt(16) + \" \" + floor(2.7) + \" \" + ceil(2.1) + \" \" + pow(2, 10) + "
       "\" \" + (PI > 3.14) + \" \" + RAND_MAX + \" \" + atan2(0, 1) + \" \" + typeof sin(0))",
       "3 2.5 4 2 3 1024 true 32767 0 float"},
      {"base library",
       "local a = array(3, 1); print(a.len() + \"\" + a[2] + type(a) + typeof getroottable()); assert(true); "
       "error(\"to the error output\")",
       "31arraytable"},
      {"__LINE__ and __FILE__", "\n\nprint(__LINE__ + __FILE__)", "3function"},
      {"statements end at line breaks", "local a = 1\nlocal b = 2\nprint(a + b)\nif (a) print(\"y\") else print(\"n\")",
       "3y"},
  };
  // Written out instead of calling run_rows because the base library row calls error() on purpose,
  // which would break the empty error output check there.
  for (const OutputCase& row : rows) {
    scripttest::Machine m;
    EXPECT_TRUE(m.run(row.script)) << row.name << ": " << m.err;
    EXPECT_EQ(m.out, row.output) << row.name;
  }
}

// A script that must fail, paired with its complete error output. The report starts with
// "function" because that is the source name run passes to the compiler.
struct ErrorCase {
  const char* name;
  const char* script;
  const char* report;  // what the error output shows
};

// An uncaught error must make run return false and write one line with the source name, the line
// number and the message.
TEST(ScriptLanguage, RuntimeErrorsStopTheCallAndNameTheLine) {
  static const ErrorCase rows[] = {
      {"integer division by zero", "local a = 1\nlocal x = a / 0", "function:2: error: division by zero\n"},
      {"integer remainder by zero", "local x = 5 % 0", "function:1: error: modulo by zero\n"},
      {"unknown name", "\nundefined_fn()", "function:2: error: the index 'undefined_fn' does not exist\n"},
      {"array index out of range", "local a = [1]; a[5] = 2", "function:1: error: the index '5' does not exist\n"},
      {"= only to existing slots", "local t = {}; t.x = 1", "function:1: error: the index 'x' does not exist\n"},
      {"argument count", "function f(a, b) {}\nf(1)",
       "function:2: error: wrong number of parameters (1 given, 2 expected)\n"},
      {"too many arguments", "function f() {}\nf(1)",
       "function:2: error: wrong number of parameters (1 given, 0 expected)\n"},
      {"arithmetic on a string", "local x = \"abc\" - 1",
       "function:1: error: cannot apply '-' to 'string' and 'integer'\n"},
      {"comparison of unlike types", "local x = 1 < \"a\"", "function:1: error: cannot compare 'integer' and 'string'\n"},
      {"calling null", "local n = null; n()", "function:1: error: attempt to call a 'null'\n"},
      {"bitwise on a float", "local x = 1.5 | 1", "function:1: error: cannot apply '|' to 'float' and 'integer'\n"},
      {"thrown value", "throw \"mine\"", "function:1: error: mine\n"},
      {"assertion", "assert(1 == 2, \"not equal\")", "function:1: error: not equal\n"},
      {"iterating a number", "foreach (x in 5) {}", "function:1: error: cannot iterate a 'integer'\n"},
      {"a method on the wrong value", "local f = [].append; f.call({}, 1)",
       "function:1: error: 'append' cannot be called on a 'table'\n"},
  };
  for (const ErrorCase& row : rows) {
    scripttest::Machine m;
    // run also returns false when the text does not compile, so this alone does not show a runtime
    // error; the exact report below does.
    EXPECT_FALSE(m.run(row.script)) << row.name;
    EXPECT_EQ(m.err, row.report) << row.name;
  }
}

// With debug info on, the report goes on with one line for each caller, innermost first.
TEST(ScriptLanguage, RuntimeErrorReportListsCallersWithDebugInfo) {
  scripttest::Machine m;
  // Set before run, so it is in force both when the script is compiled and when it fails.
  scriptEnableDebugInfo(m.vm, true);
  EXPECT_FALSE(m.run("function inner() {\n  return 1 / 0\n}\nfunction outer() {\n  return inner()\n}\nouter()"));
  EXPECT_EQ(m.err,
            "function:2: error: division by zero\n"
            "  called from function:5\n"
            "  called from function:7\n");
}

// A call made without raising reports failure through its return value and the stored last error,
// leaving the error output empty.
TEST(ScriptLanguage, ErrorsOfCallsThatDoNotRaisePrintNothing) {
  scripttest::Machine m;
  // Only defines f, as a slot of the root table, which is this at the top level. Nothing divides
  // by zero yet, and the rest depends on f existing, hence ASSERT.
  ASSERT_TRUE(m.run("function f() { return 1 / 0; }"));
  EXPECT_FALSE(m.call("f"));
  // Fails at the lookup, before anything is called. It also must not replace the message stored by
  // the failed call of f, which is read below.
  EXPECT_FALSE(m.call("missing"));
  EXPECT_EQ(m.err, "");
  EXPECT_STREQ(scriptLastError(m.vm), "division by zero");
}

}  // namespace
