// Bounds of a machine: the instruction budget, call depth and memory; the machine stays
// usable and balanced after each stop, and many ticks leave its memory flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "script_fixture.h"
#include "support/sanitizer.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ScriptLimits, RunawayCallsStopAndTheNextCallIsAnswered) {
  struct Runaway {
    const char* name;
    const char* function;
    const char* error;
  };
  const Runaway rows[] = {
      {"endless loop", "function runaway() { written <- 1; while (true) written++; }", "execution budget exceeded"},
      {"endless loop that catches", "function runaway() { written <- 1; while (true) try { while (true) written++; } catch (e) {} }",
       "execution budget exceeded"},
      {"endless recursion", "function runaway() { written <- 1; return runaway(); }", "stack overflow"},
      {"recursion through a native",
       "function runaway() { written <- 1; [2, 1].sort(function(a, b) { runaway(); return 0; }); }", "stack overflow"},
      {"recursion that catches its overflow",
       "function runaway() { written <- 1; try { runaway(); } catch (e) { runaway(); } }", "execution budget exceeded"},
  };
  for (const Runaway& row : rows) {
    scripttest::Machine m;
    ASSERT_TRUE(m.run(std::string(row.function) + "\nfunction answer() { return 42; }")) << row.name;
    const int64_t top = scriptGetTop(m.vm);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(m.call("runaway")) << row.name;
      EXPECT_STREQ(scriptLastError(m.vm), row.error) << row.name;
      int64_t answer = 0;
      EXPECT_TRUE(m.call("answer", &answer)) << row.name;
      EXPECT_EQ(answer, 42) << row.name;
      EXPECT_EQ(scriptGetTop(m.vm), top) << row.name;
    }
    // What the runaway wrote before it was stopped stays.
    EXPECT_TRUE(m.run("print(written > 0)")) << row.name;
    EXPECT_EQ(m.out, "true") << row.name;
    // A budget stop is reported once per machine, whatever the calls ask for.
    const size_t reports = count_of(m.err, "execution budget exceeded\n");
    EXPECT_EQ(reports, std::string(row.error) == "execution budget exceeded" ? 1u : 0u) << row.name;
  }
}

TEST(ScriptLimits, BudgetIsPerCall) {
  ScriptLimits limits;
  limits.instruction_budget = 20000;
  scripttest::Machine m(&limits);
  // Each iteration takes a few instructions: 500 fit in the budget, 5000 do not; twenty calls
  // of 500 take more than one budget between them.
  ASSERT_TRUE(m.run("function loop(n) { for (local i = 0; i < n; i++) {} }\n"
                    "function short() { loop(500); }\nfunction long() { loop(5000); }"));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(m.call("short")) << i;
  EXPECT_FALSE(m.call("long"));
  EXPECT_TRUE(m.call("short"));
}

// Timed in optimised builds only: the sanitizer build leaves it out.
#if defined(NDEBUG) && !SOLVANE_TEST_ASAN
double thread_cpu_ms() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST(ScriptLimits, ARunawayTickCostsLessThanAFrame) {
  scripttest::Machine m;
  ASSERT_TRUE(m.run("function runaway() { local t = {a = 1}; while (true) t.a = t.a * 2 + 1; }"));
  double fastest = 1e9;  // CPU time, the least of a few tries: the machine is shared
  for (int i = 0; i < 5; ++i) {
    const double start = thread_cpu_ms();
    EXPECT_FALSE(m.call("runaway"));
    fastest = std::min(fastest, thread_cpu_ms() - start);
  }
  EXPECT_LT(fastest, 1000.0 / 60.0);
}
#endif

TEST(ScriptLimits, MemoryIsBounded) {
  struct Hog {
    const char* name;
    const char* function;
  };
  const Hog rows[] = {
      {"endless appends", "function hog() { local a = []; while (true) a.append(\"x\" + a.len()); }"},
      {"a doubling string", "function hog() { local s = \"x\"; while (true) s += s; }"},
      {"a growing table", "function hog() { local t = {}; for (local i = 0; ; i++) t[i] <- [i]; }"},
      {"one huge array", "function hog() { return array(100000000); }"},
      {"a huge resize", "function hog() { return [].resize(1000000000); }"},
      {"a huge format", "function hog() { local a = [\"%99d\"]; local s = \"\"; while (true) s += format(\"%99d%99d\", 1, 2); }"},
      {"deep garbage-free nesting", "function hog() { local a = []; while (true) a = [a]; }"},
  };
  ScriptLimits limits;
  limits.memory_bytes = 1u << 20;
  limits.instruction_budget = 1ll << 40;  // memory, not the budget, stops these
  for (const Hog& row : rows) {
    scripttest::Machine m(&limits);
    ASSERT_TRUE(m.run(std::string(row.function) + "\nfunction answer() { return 42; }")) << row.name;
    scriptCollectGarbage(m.vm);
    const size_t before = scriptMemoryInUse(m.vm);
    EXPECT_FALSE(m.call("hog")) << row.name;
    EXPECT_STREQ(scriptLastError(m.vm), "memory limit exceeded") << row.name;
    EXPECT_LE(scriptMemoryInUse(m.vm), limits.memory_bytes) << row.name;
    int64_t answer = 0;
    EXPECT_TRUE(m.call("answer", &answer)) << row.name;
    EXPECT_EQ(answer, 42) << row.name;
    scriptCollectGarbage(m.vm);
    EXPECT_LE(scriptMemoryInUse(m.vm), before + 1024) << row.name;  // the hog's locals are gone
    EXPECT_EQ(count_of(m.err, "memory limit exceeded\n"), 1u) << row.name;
  }
}

// The component's tick, as its Process step makes it: root table, "on_tick", get, root
// table, two floats, call with three parameters, pop what was pushed.
bool tick(ScriptMachine* vm, float time, float delta) {
  scriptPushRootTable(vm);
  scriptPushString(vm, "on_tick", -1);
  const bool found = scriptGet(vm, -2);
  scriptPushRootTable(vm);
  scriptPushFloat(vm, time);
  scriptPushFloat(vm, delta);
  const bool ok = scriptCall(vm, 3, false, false);
  scriptPop(vm, found ? 2 : 1);
  scriptPop(vm, 1);
  return found && ok;
}

TEST(ScriptLimits, HundredThousandTicksKeepMemoryFlatAndTheStackBalanced) {
  scripttest::Machine m;
  ASSERT_TRUE(m.run(R"(
    state <- { frames = 0, sum = 0.0, names = [] }
    function on_tick(t, dt) {
      state.frames++;
      local scratch = { t = t, list = [t, dt, "frame " + state.frames] };
      scratch.self <- scratch;                       // a cycle every tick
      local f = function() { return scratch.t; };    // a closure capturing it
      state.sum += f() * dt;
      try { if (state.frames % 7 == 0) throw "seven"; } catch (e) { state.names.resize(3, e); }
      if (state.frames % 1000 == 0) print(format("%d ", state.frames / 1000));
    }
  )"));
  const int64_t top = scriptGetTop(m.vm);
  size_t after_warmup = 0;
  size_t peak = 0;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(tick(m.vm, static_cast<float>(i) / 60.0f, 1.0f / 60.0f)) << i << " " << scriptLastError(m.vm);
    if (i == 1000) {
      scriptCollectGarbage(m.vm);
      after_warmup = scriptMemoryInUse(m.vm);
    }
    peak = std::max(peak, scriptMemoryInUse(m.vm));
  }
  EXPECT_EQ(scriptGetTop(m.vm), top);
  scriptCollectGarbage(m.vm);
  // The strings of the printed numbers are all that may stay; the garbage of 100,000 ticks
  // is never more than one collection's worth.
  EXPECT_LE(scriptMemoryInUse(m.vm), after_warmup + 16 * 1024);
  EXPECT_LE(peak, after_warmup + 1024 * 1024);
  EXPECT_EQ(m.out.substr(m.out.size() - 4), "100 ");
  EXPECT_EQ(m.err, "");
}

TEST(ScriptLimits, MissingTickFunctionLeavesTheStackBalanced) {
  scripttest::Machine m;
  ASSERT_TRUE(m.run("local nothing = 1"));
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(tick(m.vm, 0.0f, 0.0f));
  EXPECT_EQ(scriptGetTop(m.vm), 0);
}

TEST(ScriptLimits, ClosingFreesCycles) {
  // The sanitizer build reports a leak if closing misses anything.
  scripttest::Machine m;
  ASSERT_TRUE(m.run(R"(
    a <- {}; b <- { back = a }; a.forward <- b;
    local list = []; list.append(list);
    local function self_ref() { return self_ref; }
    keep <- [self_ref, list, function() { return keep; }];
  )"));
  EXPECT_GT(scriptMemoryInUse(m.vm), 0u);
}

}  // namespace
