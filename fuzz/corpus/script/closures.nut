function make(n = 1, ...) {
  local c = n + vargv.len();
  return { inc = function() { return ++c; }, get = @() c };
}
local a = make(), b = make(5, 6, 7);
a.inc(); b.inc();
local fs = [];
for (local i = 0; i < 4; i++) { local j = i * 2; fs.append(@() j + i); }
foreach (k, f in fs) print(k + ":" + f() + " ");
local function fact(x) { return x <= 1 ? 1 : x * fact(x - 1); }
::result <- fact(10) + a.get() + b.get();
