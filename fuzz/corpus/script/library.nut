const LIMIT = 8;
local t = { b = 2, a = 1, [3] = "c", "d": 4.5 };
delete t.a; t.e <- clone t;
local keys = [], values = [];
foreach (k, v in t) { keys.append(k); values.append(v); }
local s = " Hello, World ";
local parts = split(strip(s), ", ", true);
local arr = [5, 3, 8, 1, 9, 2];
arr.sort(@(x, y) y <=> x); arr.insert(0, 0); arr.remove(1); arr.resize(LIMIT, -1);
local r = arr.slice(1, -1).find(8);
switch (typeof r) { case "integer": r = r << 2 >> 1 >>> 0; break; default: r = -1; }
print(format("%5d|%-8s|%08.3f|%x|%c|%e|%g\n", r, parts[0], PI, 255, 65, 1e10, sqrt(2)));
print(("abc".slice(1) + "x".toupper() + 3.7.tointeger() + "12".tointeger() + 'q' + (1 <=> 2)) + "\n");
srand(42); local n = rand() % 100 + abs(-3) + floor(2.5) + pow(2, 3);
print(@"verbatim ""quoted"" \n" + n + __LINE__ + __FILE__ + (1 in arr) + ("b" in t) + LIMIT);
