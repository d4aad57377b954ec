#pragma once
// A graph.json holding one component of each value type, linked among themselves, with
// what a user's file can hold for them: a selected node, tags, a closed and coloured
// variable branch, stored values (a wave "type" beyond its choices among them), a
// variable nobody registers, a child branch, exposed variables linked in both the list
// and the single-link form, an exposed variable without a link, and an empty group.
// The links into one pin come in the vertical order of their producers, as the loader
// orders them.

inline constexpr const char* kSixValueGraph = R"({"group_name": "Root", "group_uuid": 5,
 "components": [
  {"type": "ValueLinear", "name": "ramp", "id": 1, "uuid": 1001,
   "visual": {"position": {"x": -120.5, "y": 0}, "selected": true},
   "outputs": [{"id": 11}],
   "tags": [{"tag": "motion"}, {"tag": "slow"}],
   "variables": {"branch_name": "ramp", "open": false, "color": "#4080c0ff",
    "variables": [{"name": "frequency", "type": 0, "value": {"v": 2}},
                  {"name": "wrap ar", "type": 0, "value": {"v": 4}},
                  {"name": "OutputY", "type": 9, "value": {"v": 0}},
                  {"name": "base", "type": 5, "uuid": 7000, "value": {"x": 0.5, "y": -1, "z": 2}}]}},
  {"type": "ValueWave", "name": "swing", "id": 2, "uuid": 1002,
   "visual": {"position": {"x": 0, "y": 10}},
   "outputs": [{"id": 12}],
   "variables": {"branch_name": "swing", "open": true, "color": "#00000000",
    "variables": [{"name": "type", "type": 6, "value": {"v": 7}},
                  {"name": "scale", "type": 0, "value": {"v": 0.25}}]}},
  {"type": "ValueManual", "name": "constant", "id": 3, "uuid": 1003,
   "visual": {"position": {"x": 0, "y": 20}},
   "outputs": [{"id": 13}],
   "variables": {"branch_name": "constant", "open": true, "color": "#ff000080",
    "variables": [{"name": "value 1", "type": 0, "value": {"v": 2.5}},
                  {"name": "value 3", "type": 5, "value": {"x": 1, "y": 2, "z": 3}},
                  {"name": "retired", "type": 0, "uuid": 7009, "value": {"v": 0.75}}],
    "children": [{"branch_name": "notes", "open": false, "color": "#00000000",
                  "variables": [{"name": "memo", "type": 12, "value": {"text": "keep me"}}]}]}},
  {"type": "ValueNoise", "name": "jitter", "id": 4, "uuid": 1004,
   "visual": {"position": {"x": 200, "y": 30}},
   "inputs": [{"name": "Phase", "cvar_uuid": 7001, "outputs": [11]}],
   "outputs": [{"id": 14}],
   "variables": {"branch_name": "jitter", "open": true, "color": "#00000000",
    "variables": [{"name": "Phase", "type": 5, "graph_exposed": true, "uuid": 7001,
                   "value": {"x": 0.25, "y": 0, "z": 0}},
                  {"name": "Absolute Value", "type": 9, "value": {"v": 1}},
                  {"name": "Base", "type": 0, "value": {"v": -0.5}}]}},
  {"type": "ValueMultiplyAdd", "name": "mix", "id": 5, "uuid": 1005,
   "visual": {"position": {"x": 400, "y": 40}},
   "inputs": [{"name": "Multiply A", "cvar_uuid": 7002, "output": 13},
              {"name": "Add", "cvar_uuid": 7003}],
   "outputs": [{"id": 15}],
   "variables": {"branch_name": "mix", "open": true, "color": "#00000000",
    "variables": [{"name": "Multiply A", "type": 5, "graph_exposed": true, "uuid": 7002,
                   "value": {"x": 0, "y": 0, "z": 0}},
                  {"name": "Add", "type": 5, "graph_exposed": true, "uuid": 7003,
                   "value": {"x": 1, "y": 1, "z": 1}},
                  {"name": "Multiply B", "type": 5, "value": {"x": 2, "y": 2, "z": 2}}]}},
  {"type": "ValueQuantize", "name": "steps", "id": 6, "uuid": 1006,
   "visual": {"position": {"x": 600, "y": 50}},
   "inputs": [{"name": "Input", "cvar_uuid": 7004, "outputs": [12, 14, 15]}],
   "outputs": [{"id": 16}],
   "variables": {"branch_name": "steps", "open": true, "color": "#00000000",
    "variables": [{"name": "Input", "type": 5, "graph_exposed": true, "uuid": 7004,
                   "value": {"x": 0, "y": 0, "z": 0}},
                  {"name": "Step", "type": 5, "value": {"x": 0.5, "y": 0, "z": 2}}]}}
 ],
 "groups": [{"group_name": "empty", "group_uuid": 6, "group_is_open": false}]
})";
