#!/usr/bin/env python3
"""Grows the measuring projects of element_memory.sh from the sample production.

    element_memory_projects.py DEMO_FOLDER PROJECTS_FOLDER

Writes, next to each other under PROJECTS_FOLDER:
- "particles_<n>": the "cloud" container holding n particles (n = 0, 2^16, 2^18, 2^20), its
  primitive emitter ("beat burst", with Swirl and Curl) emitting 4 n per second with its
  keyframes switched off, so that every slot is alive after a quarter of a second;
- "instances_<n>": the "ring" replicator turned into a grid of n cubes (10^3, 10^4,
  10^5) drawn by "ring blocks", the particles at 0;
- "hidden_particles_1048576" and "hidden_instances_100000": the largest two with the
  particle size and the instance scale at 0. The same buffers are made, filled and drawn,
  but every triangle is degenerate and culled before rasterization, so the difference to
  the visible case is what rasterizing the elements costs the device.
Everything else is the sample production as it is.
"""
import copy
import json
import os
import shutil
import sys

EMISSION_UUID = 1840000000110  # the keyframed "emission rate" of "beat burst"


def components(group):
    yield from group.get("components", [])
    for child in group.get("groups", []):
        yield from components(child)


def set_variable(component, name, value):
    def walk(branch):
        for variable in branch.get("variables", []):
            if variable["name"] == name:
                variable["value"] = value
                return True
        return any(walk(child) for child in branch.get("children", []))

    if not walk(component["variables"]):
        raise SystemExit(f"{component['name']}: no variable \"{name}\"")


def write_project(demo, out, name, particles, grid, hidden=False):
    graph = json.load(open(os.path.join(demo, "graph.json")))
    for c in components(graph):
        if c["type"] == "ParticleContainer" and c["name"] == "cloud":
            set_variable(c, "max particles", {"v": float(particles)})
        if c["type"] == "ParticleEmitterPrimitive" and c["name"] == "beat burst":
            set_variable(c, "emission rate", {"v": float(max(particles, 64) * 4)})
        if c["type"] == "Replicator" and grid:
            set_variable(c, "type", {"v": 0.0})
            set_variable(c, "replicas", {"x": float(grid[0]), "y": float(grid[1]), "z": float(grid[2])})
            set_variable(c, "instance position", {"x": 0.25, "y": 0.25, "z": 0.25})
            set_variable(c, "instance scale", {"x": 0.1, "y": 0.1, "z": 0.1})
            set_variable(c, "instance rotation", {"x": 0.0, "y": 0.0, "z": 0.0})
            if hidden:
                set_variable(c, "instance scale", {"x": 0.0, "y": 0.0, "z": 0.0})
        if c["type"] == "ParticleRendererInstanced" and hidden and particles:
            set_variable(c, "size", {"v": 0.0})
    sequencer = json.load(open(os.path.join(demo, "sequencer.json")))
    for project in sequencer["projects"]:
        project["name"] = name
    for c in sequencer["components"]:
        for keyed in c.get("cvars", []):
            if keyed.get("uuid") == EMISSION_UUID and particles:
                keyed["active"] = False
    folder = os.path.join(out, name)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    shutil.copytree(demo, folder)
    json.dump(graph, open(os.path.join(folder, "graph.json"), "w"), indent=1)
    json.dump(sequencer, open(os.path.join(folder, "sequencer.json"), "w"), indent=1)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: element_memory_projects.py DEMO_FOLDER PROJECTS_FOLDER")
    demo, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for n in (0, 1 << 16, 1 << 18, 1 << 20):
        write_project(demo, out, f"particles_{n}", n, None)
    for n, grid in ((1000, (10, 10, 10)), (10000, (100, 10, 10)), (100000, (100, 100, 10))):
        write_project(demo, out, f"instances_{n}", 0, grid)
    write_project(demo, out, "hidden_particles_1048576", 1 << 20, None, hidden=True)
    write_project(demo, out, "hidden_instances_100000", 0, (100, 100, 10), hidden=True)


if __name__ == "__main__":
    main()
