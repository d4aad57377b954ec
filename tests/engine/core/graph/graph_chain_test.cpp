// Long plain chains through the graph's walks:
// - a chain of thousands loads, resolves, processes and saves on a thread with a small
//   stack (a walk recursing once per component would run out of it), in chain order;
// - a frame costs a steady multiple of reading the graph once, at lengths where the
//   graph's own cost shows (a search of the tree per link would make it as many reads
//   as the chain is long).
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../graph_fixture.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/graph/graph_save.h"
#include "engine/renderer/render_lists.h"
#include "support/small_stack.h"

namespace {

// Components "c0" ... "c<length - 1>" (recording, not on demand), each one's output
// (file id 1000 + i) linked to the next one's "many" input, listed from the last to the
// first: resolving and processing the first listed reaches down the whole chain first.
std::string chain_graph(int length) {
  std::string components;
  for (int i = length - 1; i >= 0; --i) {
    components += fmt::format(R"({0}{{"type": "Null", "name": "c{1}", "id": {1}, "outputs": [{{"id": {2}}}])",
                              components.empty() ? "" : ",\n", i, 1000 + i);
    if (i > 0) components += fmt::format(R"(, "inputs": [{{"name": "many", "outputs": [{0}]}}])", 999 + i);
    components += "}";
  }
  return R"({"group_name": "Root", "components": [)" + components + "]}";
}

// The names in the events of one kind ("apply", "process"), in order.
std::vector<std::string> events_of(const std::string& kind) {
  std::vector<std::string> names;
  for (const std::string& event : graph_events()) {
    if (event.rfind(kind + ":", 0) == 0) names.push_back(event.substr(kind.size() + 1));
  }
  return names;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST_F(GraphTest, AChainOfThousandsLoadsResolvesProcessesAndSavesOnASmallStack) {
  constexpr int kLength = 5000;
  const std::string text = chain_graph(kLength);
  std::string saved;
  testsupport::run_on_small_stack([&] {
    GraphManagerLoadState state;
    ComponentGroup* loaded = DeserializeComponents(&state, text);
    ASSERT_NE(loaded, nullptr);
    Adopt(loaded);
    graph_post_load(&state, CurrentRoot);
    FrameRenderLists lists;
    process_graph_frame(&lists, Timestep{});
    EXPECT_TRUE(SerializeGraph(&saved));
  });
  // Each configured and processed once, from the head of the chain to its end.
  std::vector<std::string> expected;
  for (int i = 0; i < kLength; ++i) expected.push_back(fmt::format("c{0}", i));
  EXPECT_TRUE(events_of("apply") == expected) << "applied " << events_of("apply").size();
  EXPECT_TRUE(events_of("process") == expected) << "processed " << events_of("process").size();
  // Saved whole: every component, every link.
  auto count = [&](const std::string& part) {
    size_t found = 0;
    for (size_t at = saved.find(part); at != std::string::npos; at = saved.find(part, at + 1)) ++found;
    return found;
  };
  const size_t components = count("\"type\": \"Null\"");
  const size_t links = count("\"name\": \"many\",\n");
  EXPECT_EQ(components, static_cast<size_t>(kLength));
  EXPECT_EQ(links, static_cast<size_t>(kLength - 1));
}

// One frame of a loaded chain beside the baseline of reading the graph once: a walk of
// the tree through every component's pins and links. A frame does a bounded amount of
// work per component and link, so it costs a steady multiple of that read, whatever the
// length; following each link with a search of the tree would cost as many reads as
// the chain is long. Times are this thread's CPU time, the best of several runs (what
// the machine's other work does to the wall clock is left out).
class GraphChainCost : public GraphTest {
 protected:
  struct Cost {
    double frame_ms = 1e30;
    double read_ms = 1e30;
  };

  Cost Measure(int length) {
    ProjectContext::MakeCurrent(ProjectContext::Create(fmt::format("chain_{0}", length)));
    GraphManagerLoadState state;
    ComponentGroup* loaded = DeserializeComponents(&state, chain_graph(length));
    EXPECT_NE(loaded, nullptr);
    Cost best;
    if (!loaded) return best;
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    for (int run = 0; run < 5; ++run) {
      int64_t seen = 0;
      const double began = thread_cpu_ms();
      for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
        for (const InputPin* pin : (*it)->all_inputs) {
          seen += pin->id;
          for (int32_t id : pin->connections) seen += id;
        }
        for (const OutputPin* pin : (*it)->all_outputs) seen += pin->id;
      }
      const double read_at = thread_cpu_ms();
      EXPECT_GT(seen, 0);
      FrameRenderLists lists;
      process_graph_frame(&lists, Timestep{});
      const double processed_at = thread_cpu_ms();
      best.read_ms = std::min(best.read_ms, read_at - began);
      best.frame_ms = std::min(best.frame_ms, processed_at - read_at);
      graph_events().clear();
    }
    return best;
  }
};

TEST_F(GraphChainCost, AFrameCostsASteadyMultipleOfReadingTheGraphOnce) {
  for (int length : {2000, 8000}) {
    const Cost cost = Measure(length);
    std::printf("%d components: a frame %.2f ms, reading the graph %.3f ms\n", length, cost.frame_ms, cost.read_ms);
    RecordProperty(fmt::format("frame_{0}_us", length), static_cast<int>(cost.frame_ms * 1000));
    RecordProperty(fmt::format("read_{0}_us", length), static_cast<int>(cost.read_ms * 1000));
    // Measured at about 20 reads (a virtual call, a look-up and a record per component);
    // a search of the tree per link costs about half the length in reads.
    EXPECT_LT(cost.frame_ms, 200 * cost.read_ms + 0.5) << length << " components";
  }
}

}  // namespace
