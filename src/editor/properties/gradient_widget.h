#pragma once
// The gradient widget: a gradient's marks as the editor shows and edits them.
// - ImGradient owns its marks (colour and position; alpha is 0 and never edited) and
//   a cache of 256 colours, entry i being the colour at i / 255, rebuilt by
//   RebuildCache, which also sorts the marks by position. Its evaluator (not owned)
//   decides the colours between marks: the linear one, or the CIE L*a*b* curve that
//   the gradient texture is baked with (the same code, engine/core/gradient.h).
// - BarWidget draws the bar (true when clicked); EditorWidget draws the bar, the marks
//   and a colour picker for the selected mark (true when a mark moved, was removed or
//   was recoloured). A click on the editor's bar adds a mark of the colour already
//   there; a mark dragged 70 px below the bar is removed.
// - The selected and the dragged mark are one pair for every gradient;
//   ui_gradient_marks_clear forgets them (the manager does when its edited gradient
//   changes or goes).
// - ui_gradient_widget_for maps a gradient payload to its widget, made on first
//   request and filled from the gradient's entries then; ui_gradient_widget_forget
//   drops the widget of a payload about to be freed, so a later payload at the same
//   address gets a fresh one. Widgets live until forgotten (the run, as a rule).
// Main thread only, inside a user-interface frame.
#include <imgui.h>

#include <vector>

struct GradientData;

struct ImGradientMark {
  float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // red, green, blue, alpha
  float position = 0.0f;                         // 0 to 1
};

class ImGradient {
 public:
  class ImGradientEvaluator {
   public:
    virtual ~ImGradientEvaluator() = default;
    // The colour (red, green, blue, alpha) of the gradient at position.
    virtual ImVec4 ColourAt(float position, const ImGradient& gradient) const = 0;
  };

  ImGradient();
  ~ImGradient();
  ImGradient(const ImGradient&) = delete;
  ImGradient& operator=(const ImGradient&) = delete;

  // Appends a mark (owned from now on); the cache is not rebuilt.
  ImGradientMark* AddMark(float red, float green, float blue, float position);
  // Sorts the marks by position and evaluates the 256 cache colours.
  void RebuildCache();

  const std::vector<ImGradientMark*>& Marks() const { return marks_; }
  const float* CacheColour(int index) const { return cache_[index]; }
  void SetEvaluator(const ImGradientEvaluator* evaluator) { evaluator_ = evaluator; }
  const ImGradientEvaluator* Evaluator() const { return evaluator_; }

  static bool BarWidget(ImGradient* gradient);
  static bool EditorWidget(ImGradient* gradient);

 private:
  void PaintBar(ImVec2 position, float width, float height) const;
  void PaintMarks(ImVec2 position, float width, float height);
  // Takes the mark out and frees it; forgets it as the selected and dragged mark.
  void RemoveMark(ImGradientMark* mark);

  std::vector<ImGradientMark*> marks_;
  float cache_[256][3] = {};
  const ImGradientEvaluator* evaluator_ = nullptr;
};

// Linear RGB between the neighbouring marks.
class ImGradientDefaultEvaluator final : public ImGradient::ImGradientEvaluator {
 public:
  ImVec4 ColourAt(float position, const ImGradient& gradient) const override;
};

// The baked gradients' curve: centripetal Catmull-Rom through four marks in CIE L*a*b*.
class ImGradientCieLABCurveEvaluator final : public ImGradient::ImGradientEvaluator {
 public:
  ImVec4 ColourAt(float position, const ImGradient& gradient) const override;
};

// The two evaluator instances every widget uses.
const ImGradientDefaultEvaluator& ui_gradient_default_evaluator();
const ImGradientCieLABCurveEvaluator& ui_gradient_lab_evaluator();

// The widget of a gradient payload; made (filled from the entries, default evaluator,
// cache built) on first request, when created is set true.
ImGradient& ui_gradient_widget_for(GradientData* gradient, bool* created = nullptr);
void ui_gradient_widget_forget(GradientData* gradient);
// Test hook: forgets every widget.
void ui_gradient_widgets_reset_for_tests();

// The shared selected and dragged marks (null: none).
ImGradientMark* ui_gradient_selected_mark();
ImGradientMark* ui_gradient_dragged_mark();
void ui_gradient_marks_clear();
