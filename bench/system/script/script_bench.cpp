// Cost of script ticks beside the same work in C++, in the same run:
// - ScriptTick/TableReadsArithmetic: an on_tick reading a table's slots and an array of 64
//   weights with arithmetic, called as the component calls it (get on_tick, this and two
//   floats, call, pop).
// - Baseline/CppUnorderedMapVector: the same algorithm on std::unordered_map<std::string,
//   float> and std::vector<float>. The ratio of the two is the figure to watch (target:
//   within 30x).
// - ScriptTick/Empty: an on_tick that does nothing: what a tick itself costs.
// - ScriptRunaway/<kind>: one call of an endless on_tick, stopped by the instruction budget:
//   the frame time a runaway script costs (it must stay below 16.7 ms, a 60 Hz frame).
//   "FullHeap" runs beside 16 MB of live tables, so its collections are the dearest.
// Run: build/bench/bench_script (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/script/script.h"

namespace {

ScriptMachine* open_machine(const std::string& script) {
  ScriptMachine* vm = scriptOpen(1024);
  scriptSetPrintFunc(vm, nullptr, nullptr);
  scriptPushRootTable(vm);
  scriptRegisterMathLib(vm);
  scriptRegisterStringLib(vm);
  scriptPop(vm, 1);
  bool ok = scriptCompileBuffer(vm, script.data(), static_cast<int64_t>(script.size()), "bench", false);
  if (ok) {
    scriptPushRootTable(vm);
    ok = scriptCall(vm, 1, false, false);
  }
  if (!ok) {
    std::fprintf(stderr, "bench script failed: %s\n", scriptLastError(vm));
    std::exit(1);
  }
  scriptSetTop(vm, 0);
  return vm;
}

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
  return ok;
}

const char* kTableTick = R"(
  state <- { position = 0.0, velocity = 1.5, damping = 0.98, gain = 2.0, frames = 0 }
  weights <- []
  for (local i = 0; i < 64; i++) weights.append(i * 0.01)
  function on_tick(t, dt) {
    local sum = 0.0
    foreach (i, w in weights) sum += w * state.gain + i * dt
    state.velocity = state.velocity * state.damping + sum * dt
    state.position += state.velocity * dt
    state.frames++
  }
)";

void BM_ScriptTick_TableReadsArithmetic(benchmark::State& state) {
  ScriptMachine* vm = open_machine(kTableTick);
  float time = 0.0f;
  for (auto _ : state) {
    if (!tick(vm, time, 1.0f / 60.0f)) state.SkipWithError(scriptLastError(vm));
    time += 1.0f / 60.0f;
  }
  scriptClose(vm);
}
BENCHMARK(BM_ScriptTick_TableReadsArithmetic);

void BM_Baseline_CppUnorderedMapVector(benchmark::State& state) {
  std::unordered_map<std::string, float> values = {
      {"position", 0.0f}, {"velocity", 1.5f}, {"damping", 0.98f}, {"gain", 2.0f}, {"frames", 0.0f}};
  std::vector<float> weights;
  for (int i = 0; i < 64; ++i) weights.push_back(static_cast<float>(i) * 0.01f);
  const float dt = 1.0f / 60.0f;
  for (auto _ : state) {
    float sum = 0.0f;
    for (size_t i = 0; i < weights.size(); ++i) sum += weights[i] * values["gain"] + static_cast<float>(i) * dt;
    values["velocity"] = values["velocity"] * values["damping"] + sum * dt;
    values["position"] += values["velocity"] * dt;
    values["frames"] += 1.0f;
    benchmark::DoNotOptimize(values);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Baseline_CppUnorderedMapVector);

void BM_ScriptTick_Empty(benchmark::State& state) {
  ScriptMachine* vm = open_machine("function on_tick(t, dt) {}");
  for (auto _ : state) {
    if (!tick(vm, 0.0f, 0.0f)) state.SkipWithError(scriptLastError(vm));
  }
  scriptClose(vm);
}
BENCHMARK(BM_ScriptTick_Empty);

struct Runaway {
  const char* name;
  const char* setup;  // the body of setup(), called setup_calls times (each within budget)
  int setup_calls;
  const char* body;   // on_tick's endless body
};

const Runaway kRunaways[] = {
    {"EmptyLoop", "", 0, "while (true) {}"},
    {"TableArithmetic", "::tab <- {a = 1.0, b = 2}", 1, "while (true) tab.a = tab.a * tab.b + 1"},
    {"CallsItself", "", 0, "on_tick(t, dt)"},
    {"AllocatesTables", "", 0, "while (true) { local x = {a = 1, b = [1, 2, 3]} }"},
    {"GrowsATable", "", 0, "local x = {}; for (local i = 0; ; i++) x[i] <- i"},
    {"AppendsToAnArray", "", 0, "local x = []; while (true) x.append(x)"},
    {"DoublesAString", "", 0, "local s = \"x\"; while (true) s += s"},
    {"SortsWithAComparator", "::big <- array(10000, 1)", 1, "while (true) big.sort(@(a, b) a <=> b)"},
    {"CatchesItsErrors", "", 0, "while (true) try { null.x } catch (e) {}"},
    {"FormatsText", "", 0, "while (true) format(\"%99d%99d%99d%99d\", 1, 2, 3, 4)"},
    {"FullHeap", "if (!(\"live\" in getroottable())) ::live <- []; for (local i = 0; i < 1000; i++) live.append({a = i, b = [i]})",
     40, "while (true) { local x = {a = 1, b = [1, 2, 3]} }"},
};

bool call_root(ScriptMachine* vm, const char* name) {
  scriptPushRootTable(vm);
  scriptPushString(vm, name, -1);
  const bool found = scriptGet(vm, -2);
  scriptPushRootTable(vm);
  const bool ok = scriptCall(vm, 1, false, false);
  scriptPop(vm, found ? 2 : 1);
  return ok;
}

void BM_ScriptRunaway(benchmark::State& state) {
  const Runaway& runaway = kRunaways[state.range(0)];
  state.SetLabel(runaway.name);
  const std::string script = std::string("function setup() { ") + runaway.setup + " }\nfunction on_tick(t, dt) { " +
                             runaway.body + " }";
  ScriptMachine* vm = open_machine(script);
  for (int i = 0; i < runaway.setup_calls; ++i) {
    if (!call_root(vm, "setup")) state.SkipWithError(scriptLastError(vm));
  }
  for (auto _ : state) {
    if (tick(vm, 0.0f, 0.0f)) state.SkipWithError("the runaway returned");
  }
  state.counters["memory_MB"] = static_cast<double>(scriptMemoryInUse(vm)) / (1 << 20);
  scriptClose(vm);
}
BENCHMARK(BM_ScriptRunaway)->DenseRange(0, static_cast<int>(std::size(kRunaways)) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
