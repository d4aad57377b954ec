#pragma once
// How the news that an output changed reaches the components that take it
// (notify_output_changed, engine_component.h): every component with an input pin linked
// to the output answers with InputChanged, once for each such pin.
// - News travels in bursts, and a burst is answered when it closes. Each component that
//   heard anything answers once, after every component upstream of it that heard
//   something too (upstream by the longest chain of links from the graph's sources, so a
//   component fed along many paths answers after all of them), with each of its pins
//   linked to any output the burst named. The news an answer passes on joins the same
//   burst. A burst thus costs what the components it reaches hold, whatever the number
//   of paths between them; ties keep the tree walk's order.
// - News reaching a component that has answered in the burst already came back round a
//   cycle of links: it is dropped, so a cycle passes a change round once.
// - A call of notify_output_changed outside any burst is a burst of its own, answered
//   before the call returns. GraphNoticeBurst holds one open across many calls and makes
//   one change of them: the graph loader holds one while it resolves a graph (every
//   component answers once per load, after every component is resolved), the editor one
//   per edit, a component that tells its consumers twice one around both.
// - A burst opened kDroppedAtQuit (the project loader's resolve) drops what it has not
//   answered yet at a quit signal: the program is ending and saves nothing. Any other
//   burst is answered whole, since what the answers set may be saved at the exit.
// - The answers read the links as they are when the burst closes; a link made while the
//   answers run is not followed before the next burst.
// Main thread only.
#include "engine/core/non_assignable.h"

class GraphNoticeBurst : public NonAssignable {
 public:
  // Whether a quit signal cuts the answers short; the outermost scope decides.
  enum QuitAnswers { kAnsweredWhole, kDroppedAtQuit };
  explicit GraphNoticeBurst(QuitAnswers quit = kAnsweredWhole);
  // The outermost burst answers what it heard before it goes (unless an exception is
  // leaving the scope: what it heard is then dropped).
  ~GraphNoticeBurst();

 private:
  int exceptions_;
};
