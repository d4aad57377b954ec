#pragma once
// The lit cube the program's window scenarios show, as graph.json: a scene player "sp"
// rendering through the camera "lens" at (0, 0, -12) (its controller following it), a
// box primitive "box" of radius 2.5 in front of the camera, a point light "lamp" above
// and to the left, an output buffer "out" finishing the image.
// Header-only; test thread only.
#include <string>

namespace testsupport {

// The lamp's "intensity" entry as graph.json writes it, unless a test gives its own (one
// the timeline keys names a uuid).
inline std::string lit_cube_graph(
    const std::string& lamp_intensity = R"({"name": "intensity", "type": 0, "value": {"v": 12}})") {
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1,
 "groups": [], "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 41]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [{"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 0, "z": -12}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": -2, "y": 8, "z": -4}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     )" + lamp_intensity + R"(, {"name": "range", "type": 0, "value": {"v": 60}}]}},
  {"type": "Primitive", "name": "box", "id": 5, "uuid": 105, "outputs": [{"id": 40}, {"id": 41}],
   "variables": {"branch_name": "box", "variables": [{"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 2.5}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]}]})";
}

}  // namespace testsupport
