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
// - A control wider than the whole line still starts a line of its own (and is cut by
//   the window there, as before).
// Kept in the timeline, the lowest layer with windows of its own, so the editor's windows
// share it. Main thread only, inside a window of a user-interface frame; a row object
// lives for one row of one frame.
class ToolbarRow {
 public:
  void Gap(float width);
  void Next(float width);

  // A button with this label (the part after "##" hidden), or of this width when it is
  // above 0.
  static float ButtonWidth(const char* label, float width = 0.0f);
  static float CheckboxWidth(const char* label);
  // A framed control `frame_width` wide (a combo, a number or text field) with its label
  // beside it.
  static float LabelledWidth(float frame_width, const char* label);
  static float TextWidth(const char* text);

 private:
  bool first_ = true;
  float gap_ = 0.0f;
};
