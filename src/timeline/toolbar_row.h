#pragma once
// A row of controls above a window's content (the timeline's lines of settings and
// transport, the viewport's and the node editor's toolbars) that continues on the next
// line wherever the window is too narrow for the next control, so every control stays
// within the window and can be reached at any window width.
// - Before each control of the row, Next is told the control's width (the *Width
//   helpers measure the toolkit's own controls in the current style and font): the
//   control follows on the line of the one before when it fits in what is left of that
//   line, else it starts the next line. The row's first control starts where the cursor
//   is.
// - Gap asks for empty space before the next control, as a spacer item between two
//   controls of a line; a control that starts a line drops its gap, so a wrapped line
//   begins at the window's edge.
// - A control shown only at times (a selection's buttons) is told to Absent, with its
//   width, in the frames it is not shown; it takes no place then (nor does the gap
//   before it), but End keeps the row as tall as it is with every such control shown.
//   What lies below the row stays put while they come and go: a press that makes them
//   appear does not move the content under the pointer.
// - A control wider than the whole line still starts a line of its own (and is cut by
//   the window there, as before).
// Kept in the timeline, the lowest layer with windows of its own, so the editor's windows
// share it. Main thread only, inside a window of a user-interface frame; a row object
// lives for one row of one frame.
class ToolbarRow {
 public:
  void Gap(float width);
  void Next(float width);
  void Absent(float width);
  // After the row's last control: empty space below it down to where the row would end
  // with its absent controls shown.
  void End();

  // A button with this label (the part after "##" hidden), or of this width when it is
  // above 0.
  static float ButtonWidth(const char* label, float width = 0.0f);
  static float CheckboxWidth(const char* label);
  // A framed control `frame_width` wide (a combo, a number or text field) with its label
  // beside it.
  static float LabelledWidth(float frame_width, const char* label);
  static float TextWidth(const char* text);

 private:
  // One way of laying the row out: where its current line ends and how many it has.
  struct Flow {
    bool empty = true;
    float line_end = 0.0f;
    int lines = 0;
    // Whether a control `width` wide after `gap` starts a new line; the flow then takes it.
    bool Take(float gap, float width, float line_start, float right);
  };
  void Start();

  bool started_ = false;
  float line_start_ = 0.0f;  // the row's left edge
  float right_ = 0.0f;       // the window's content edge
  float gap_ = 0.0f;
  bool absent_seen_ = false;
  Flow shown_;  // the controls drawn
  Flow whole_;  // with the absent ones too
};
