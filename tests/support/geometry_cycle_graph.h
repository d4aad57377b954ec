#pragma once
// A whole project's graph.json in which geometry operators feed themselves: the mirrored
// cube of the geometry mirror's player test (scene player, camera, light, output buffer,
// a primitive mirrored by "mirror" and drawn by "drawn") beside four cycles that the
// frame processes too:
// - "self_instantiate", an instantiation linked to itself ("Export" on);
// - "self_mirror", a mirror linked to itself ("Export" on);
// - "pair_a" (a mirror, "Export" on) and "pair_b" (a subdivision) feeding each other;
// - "grow", an instantiation of the primitive whose instances come from "scatter" (a
//   geometry instancing generator) scattering over "grow_draw" (a mesh renderer,
//   a child of the scene player) drawing grow's own mesh.
// The operators on the cycles publish nothing, so the picture is the mirrored cube's.
// kGeometryCycleLines are the warnings the cycles leave, one each.
// Header-only; test thread only.

namespace testsupport {

inline constexpr const char* kGeometryCycleGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1,
 "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 401, 451]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2, "z": -4.5}},
     {"name": "Rotation", "type": 5, "value": {"x": 20, "y": 0, "z": 0}}]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": -1, "y": 4, "z": -1}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "intensity", "type": 0, "value": {"v": 30}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}],
   "variables": {"branch_name": "out", "variables": [{"name": "Display", "type": 9, "value": {"v": 1}}]}},
  {"type": "Primitive", "name": "shape", "id": 10, "uuid": 110, "outputs": [{"id": 100}, {"id": 101}],
   "variables": {"branch_name": "shape", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "radius 1", "type": 0, "value": {"v": 1}},
     {"name": "translation", "type": 5, "value": {"x": 1.2, "y": 0, "z": 0}}]}},
  {"type": "GeometryMirror", "name": "mirror", "id": 30, "uuid": 130, "outputs": [{"id": 300}],
   "inputs": [{"name": "obj", "outputs": [100]}],
   "variables": {"branch_name": "mirror", "variables": [
     {"name": "Rotation", "type": 5, "value": {"x": 0, "y": 0, "z": 90}}]}},
  {"type": "Meshrenderer", "name": "drawn", "id": 40, "uuid": 140, "outputs": [{"id": 401}],
   "inputs": [{"name": "obj", "outputs": [300]}]},
  {"type": "GeometryInstantiate", "name": "self_instantiate", "id": 50, "uuid": 150, "outputs": [{"id": 500}],
   "inputs": [{"name": "obj", "outputs": [500]}],
   "variables": {"branch_name": "self_instantiate", "variables": [{"name": "Export", "type": 9, "value": {"v": 1}}]}},
  {"type": "GeometryMirror", "name": "self_mirror", "id": 51, "uuid": 151, "outputs": [{"id": 510}],
   "inputs": [{"name": "obj", "outputs": [510]}],
   "variables": {"branch_name": "self_mirror", "variables": [{"name": "Export", "type": 9, "value": {"v": 1}}]}},
  {"type": "GeometryMirror", "name": "pair_a", "id": 52, "uuid": 152, "outputs": [{"id": 520}],
   "inputs": [{"name": "obj", "outputs": [530]}],
   "variables": {"branch_name": "pair_a", "variables": [{"name": "Export", "type": 9, "value": {"v": 1}}]}},
  {"type": "GeometrySubdivide", "name": "pair_b", "id": 53, "uuid": 153, "outputs": [{"id": 530}],
   "inputs": [{"name": "obj", "outputs": [520]}]},
  {"type": "GeometryInstantiate", "name": "grow", "id": 54, "uuid": 154, "outputs": [{"id": 540}],
   "inputs": [{"name": "obj", "outputs": [100]}, {"name": "inst", "outputs": [560]}]},
  {"type": "Meshrenderer", "name": "grow_draw", "id": 55, "uuid": 155, "outputs": [{"id": 451}],
   "inputs": [{"name": "obj", "outputs": [540]}]},
  {"type": "InstancingGeometry", "name": "scatter", "id": 56, "uuid": 156, "outputs": [{"id": 560}],
   "inputs": [{"name": "fx_ent", "outputs": [451]}]}]})";

inline constexpr const char* kGeometryCycleLines[] = {
    "Geometry cycle: <self_instantiate> feeds <self_instantiate>; the geometry operators on it publish nothing",
    "Geometry cycle: <self_mirror> feeds <self_mirror>; the geometry operators on it publish nothing",
    "Geometry cycle: <pair_a> feeds <pair_b> feeds <pair_a>; the geometry operators on it publish nothing",
    "Geometry cycle: <grow> feeds <grow_draw> feeds <scatter> feeds <grow>; the geometry operators on it publish "
    "nothing",
};

}  // namespace testsupport
