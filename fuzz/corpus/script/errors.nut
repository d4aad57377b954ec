local log = [];
foreach (f in [@() 1 / 0, @() 5 % 0, @() null.x, @() [].pop(), @() "a" - 1, @() undefined, @() format("%n", 1)]) {
  try { f(); } catch (e) { log.append(e); }
}
try { throw { code = 1 } } catch (e) { log.append(e.code) }
function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }
try { deep(100000); } catch (e) { log.append(e); }
function on_tick(t, dt) { while (true) {} }
