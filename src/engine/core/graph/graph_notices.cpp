#include "engine/core/graph/graph_notices.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph_index.h"
#include "engine/core/project_context.h"
#include "system/quit_signal.h"

namespace {

// The burst open now: how many GraphNoticeBurst scopes hold it, and the outputs named
// since it opened (or since its answers last looked).
struct OpenBurst {
  int depth = 0;
  bool dropped_at_quit = false;
  std::vector<int32_t> named;
};

OpenBurst& open_burst() {
  static OpenBurst burst;
  return burst;
}

// The graph as it stands when a burst is answered: the components in the order they
// answer, and for every output the places of the components that take it.
class AnswerOrder {
 public:
  explicit AnswerOrder(ComponentGroup* root) {
    std::vector<EngineComponent*> walk;
    std::unordered_map<int32_t, uint32_t> producer;  // output id -> walk index of its owner
    for (auto it = ComponentTreeIterator::begin(root); it != ComponentTreeIterator::end(); ++it) {
      for (const OutputPin* pin : (*it)->all_outputs) producer.try_emplace(pin->id, static_cast<uint32_t>(walk.size()));
      walk.push_back(*it);
    }
    const std::vector<int32_t> depth = Depths(walk, producer);

    std::vector<uint32_t> by_depth(walk.size());
    for (uint32_t i = 0; i < by_depth.size(); ++i) by_depth[i] = i;
    std::stable_sort(by_depth.begin(), by_depth.end(), [&](uint32_t a, uint32_t b) { return depth[a] < depth[b]; });
    std::vector<uint32_t> place_of(walk.size());
    components_.reserve(walk.size());
    for (uint32_t at : by_depth) {
      place_of[at] = static_cast<uint32_t>(components_.size());
      components_.push_back(walk[at]);
    }
    for (uint32_t at = 0; at < walk.size(); ++at) {
      for (const InputPin* pin : walk[at]->all_inputs) {
        for (int32_t output_id : pin->connections) {
          std::vector<uint32_t>& takers = consumers_[output_id];
          if (takers.empty() || takers.back() != place_of[at]) takers.push_back(place_of[at]);
        }
      }
    }
  }

  size_t size() const { return components_.size(); }
  EngineComponent* at(uint32_t place) const { return components_[place]; }
  const std::vector<uint32_t>* Consumers(int32_t output_id) const {
    auto found = consumers_.find(output_id);
    return found == consumers_.end() ? nullptr : &found->second;
  }

 private:
  // The longest chain of links from a component without producers to each component.
  // A link that closes a cycle (to a component still on the chain being followed) is not
  // counted. Depth first without recursion: a file may chain any number of components.
  static std::vector<int32_t> Depths(const std::vector<EngineComponent*>& walk,
                                     const std::unordered_map<int32_t, uint32_t>& producer) {
    constexpr int32_t kUnvisited = -1, kOnChain = -2;
    std::vector<int32_t> depth(walk.size(), kUnvisited);
    struct Step {
      uint32_t at;
      size_t pin = 0;
      size_t link = 0;
      int32_t deepest = 0;
    };
    std::vector<Step> chain;
    for (uint32_t start = 0; start < walk.size(); ++start) {
      if (depth[start] != kUnvisited) continue;
      depth[start] = kOnChain;
      chain.push_back({start});
      while (!chain.empty()) {
        Step& step = chain.back();
        const std::vector<InputPin*>& pins = walk[step.at]->all_inputs;
        while (step.pin < pins.size() && step.link >= pins[step.pin]->connections.size()) {
          ++step.pin;
          step.link = 0;
        }
        if (step.pin == pins.size()) {
          depth[step.at] = step.deepest;
          const int32_t reached = step.deepest + 1;
          chain.pop_back();
          if (!chain.empty()) chain.back().deepest = std::max(chain.back().deepest, reached);
          continue;
        }
        auto found = producer.find(pins[step.pin]->connections[step.link++]);
        if (found == producer.end()) continue;
        const uint32_t from = found->second;
        if (depth[from] == kOnChain) continue;
        if (depth[from] != kUnvisited) {
          step.deepest = std::max(step.deepest, depth[from] + 1);
          continue;
        }
        depth[from] = kOnChain;
        chain.push_back({from});  // `step` is not used past this point
      }
    }
    return depth;
  }

  std::vector<EngineComponent*> components_;
  std::unordered_map<int32_t, std::vector<uint32_t>> consumers_;
};

// Every component that heard of an output the burst named answers once, in the order
// above, with each of its pins linked to any of those outputs; what the answers name
// joins the burst until nothing new is heard.
void answer(OpenBurst& burst) {
  if (burst.named.empty()) return;
  // The answers read the links as they are now.
  GraphLinksSteady steady;
  const AnswerOrder order(CurrentRoot);
  enum : uint8_t { kQuiet, kWaiting, kAnswered };
  std::vector<uint8_t> state(order.size(), kQuiet);
  std::vector<std::vector<int32_t>> heard(order.size());
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> waiting;
  std::vector<int32_t> named;
  std::vector<int32_t> pins;
  for (;;) {
    named.swap(burst.named);
    for (int32_t output_id : named) {
      const std::vector<uint32_t>* takers = order.Consumers(output_id);
      if (!takers) continue;
      for (uint32_t place : *takers) {
        // It answered already: the news came back round a cycle.
        if (state[place] == kAnswered) continue;
        std::vector<int32_t>& outputs = heard[place];
        if (std::find(outputs.begin(), outputs.end(), output_id) == outputs.end()) outputs.push_back(output_id);
        if (state[place] == kQuiet) {
          state[place] = kWaiting;
          waiting.push(place);
        }
      }
    }
    named.clear();
    // Asked to end while a project loads: the rest of the burst is not worth the wait.
    if (waiting.empty() || (burst.dropped_at_quit && quit_signal_received())) break;
    const uint32_t place = waiting.top();
    waiting.pop();
    state[place] = kAnswered;
    EngineComponent* component = order.at(place);
    const std::vector<int32_t>& outputs = heard[place];
    // Collected first: InputChanged may rebuild the component's pin lists.
    pins.clear();
    for (const InputPin* pin : component->all_inputs) {
      const bool linked = std::any_of(pin->connections.begin(), pin->connections.end(), [&](int32_t id) {
        return std::find(outputs.begin(), outputs.end(), id) != outputs.end();
      });
      if (linked) pins.push_back(pin->id);
    }
    heard[place].clear();
    for (int32_t pin_id : pins) component->InputChanged(pin_id);
  }
  burst.named.clear();
}

}  // namespace

GraphNoticeBurst::GraphNoticeBurst(QuitAnswers quit) : exceptions_(std::uncaught_exceptions()) {
  OpenBurst& burst = open_burst();
  if (burst.depth++ == 0) burst.dropped_at_quit = quit == kDroppedAtQuit;
}

GraphNoticeBurst::~GraphNoticeBurst() {
  OpenBurst& burst = open_burst();
  // The outermost scope answers, while it still holds the burst open: the news the
  // answers pass on joins it rather than opening bursts of their own. Left through an
  // exception, the graph is not in a state to be told anything.
  if (burst.depth == 1) {
    if (std::uncaught_exceptions() > exceptions_) {
      burst.named.clear();
    } else {
      answer(burst);
    }
  }
  --burst.depth;
}

void notify_output_changed(int32_t output_id) {
  GraphNoticeBurst burst;
  open_burst().named.push_back(output_id);
}
