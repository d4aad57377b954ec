state <- { frames = 0, sum = 0.0, items = [1, 2.5, "three", null, true] }
function on_tick(t, dt) {
  state.frames++;
  foreach (i, v in state.items) if (typeof v == "integer" || typeof v == "float") state.sum += v * dt;
  if (state.frames % 2 == 0) print(format("%d %.2f %s\n", state.frames, state.sum, "x"));
}
