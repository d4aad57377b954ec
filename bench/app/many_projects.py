#!/usr/bin/env python3
"""Writes a production of many small projects, for many_projects.sh.

    many_projects.py COUNT PROJECTS_FOLDER

Writes COUNT project folders "p00000", "p00001", ... under PROJECTS_FOLDER. Each holds a
graph of one wave value component whose "frequency" variable has a uuid, a timeline file
that plays the project for its own ten frames (project i from frame 10 i to 10 i + 9)
and keys that variable at two frames, and an empty resources file. Each timeline file
names only its own project, as a project made on its own does: a file that names every
project of the production grows with the count, and reading all of them would grow with
its square whatever the program did.
Prints the project names, one a line, for the command line.
"""
import json
import os
import sys


def graph(index):
    uuid = 5000000000 + 10 * index
    return {
        "group_is_enabled": True,
        "group_is_gizmo_enabled": True,
        "group_is_open": True,
        "group_name": "Root",
        "group_uuid": 1,
        "components": [{
            "type": "ValueWave",
            "name": "wave",
            "id": 1,
            "uuid": uuid,
            "outputs": [{"id": 2}],
            "variables": {
                "branch_name": "wave",
                "variables": [{"name": "frequency", "type": 0, "uuid": uuid + 1, "value": {"v": 1.0}}],
            },
            "visual": {"position": {"x": 0.0, "y": 0.0}},
        }],
    }


def sequencer(name, index, count):
    uuid = 5000000000 + 10 * index
    keys = [{"frame": 10 * index + f, "v0": v, "v1": 0.0, "v2": 0.0, "v3": 0.0} for f, v in ((0, 1.0), (9, 2.0))]
    return {
        "components": [{
            "uuid": uuid,
            "cvars": [{"uuid": uuid + 1, "active": True, "interpolated": True, "linear": True,
                       "spherical": False, "keyframes": keys}],
        }],
        "global": {
            "auto_keyframe_enabled": False,
            "export_time_to_global": True,
            "export_variables": True,
            "frame_current": 0,
            "frame_end": 10 * count,
            "frame_start": 0,
            "loop_enabled": False,
            "loop_end": 10 * count,
            "loop_start": 0,
            "preview_selected_layer": False,
            "view_frame_range": 0.4,
            "view_frame_start": 0,
        },
        "projects": [{"name": name, "ranges": [{"frame_end": 10 * index + 9, "frame_start": 10 * index}]}],
    }


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: many_projects.py COUNT PROJECTS_FOLDER")
    count, folder = int(sys.argv[1]), sys.argv[2]
    for index in range(count):
        name = f"p{index:05d}"
        project = os.path.join(folder, name)
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "graph.json"), "w") as f:
            json.dump(graph(index), f, indent=1, sort_keys=True)
        with open(os.path.join(project, "sequencer.json"), "w") as f:
            json.dump(sequencer(name, index, count), f, indent=2, sort_keys=True)
        with open(os.path.join(project, "resources.json"), "w") as f:
            f.write("{}\n")
        print(name)


if __name__ == "__main__":
    main()
