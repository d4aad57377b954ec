#!/usr/bin/env python3
"""Writes a project whose graph is one long plain chain, for graph_chain.sh.

    graph_chain_project.py KIND LENGTH PROJECT_FOLDER

KIND is "multiplexer" or "mirror". The graph: a scene player with its camera, a
primitive (a cube), LENGTH components of the kind in a row (each takes the one before
it: a multiplexer on "ec", a geometry mirror on "obj"), a mesh renderer drawing what the
last one gives, and an output buffer showing the player's image. Every link is legal.
The timeline (sequencer.json) plays the project from frame 0 for the whole production.
Node positions go down the chain, so each input's one link is already in node order.
"""
import json
import os
import sys

KINDS = {"multiplexer": ("Multiplexer", "ec"), "mirror": ("GeometryMirror", "obj")}


class Ids:
    def __init__(self):
        self.next = 1

    def take(self):
        self.next += 1
        return self.next - 1


def component(ids, kind, name, y, inputs=(), outputs=0):
    """A component object; inputs are (pin name, [output ids]); outputs the count."""
    cid = ids.take()
    made = {
        "type": kind,
        "name": name,
        "id": cid,
        "uuid": 1000000 + cid,
        "visual": {"position": {"x": 0.0, "y": float(y)}},
    }
    if inputs:
        made["inputs"] = [{"name": pin, "outputs": list(links)} for pin, links in inputs]
    made["outputs"] = [{"id": ids.take()} for _ in range(outputs)]
    return made


def graph(kind, length):
    type_name, pin = KINDS[kind]
    ids = Ids()
    camera = component(ids, "Camera", "camera", 0, outputs=2)  # "cmr", "entity"
    cube = component(ids, "Primitive", "cube", 0, outputs=2)  # "obj", "entity"
    chain = []
    before = cube["outputs"][0]["id"]
    # A multiplexer has its output only; a mirror has "obj" and "entity".
    outputs = 1 if kind == "multiplexer" else 2
    for i in range(length):
        link = component(ids, type_name, f"{kind} {i}", i + 1, inputs=[(pin, [before])], outputs=outputs)
        chain.append(link)
        before = link["outputs"][0]["id"]
    renderer = component(ids, "Meshrenderer", "renderer", length + 1, inputs=[("obj", [before])], outputs=1)
    player = component(ids, "Sceneplayer", "player", 0,
                       inputs=[("cmr", [camera["outputs"][0]["id"]]),
                               ("child", [camera["outputs"][1]["id"], renderer["outputs"][0]["id"]])],
                       outputs=6)
    output = component(ids, "OutputBuffer", "output", 0, inputs=[("img", [player["outputs"][0]["id"]])],
                       outputs=1)
    return {
        "group_is_enabled": True,
        "group_is_gizmo_enabled": True,
        "group_is_open": True,
        "group_name": "Root",
        "group_uuid": 1,
        "components": [player, camera, cube] + chain + [renderer, output],
    }


def sequencer(name):
    return {
        "components": [],
        "global": {
            "auto_keyframe_enabled": False,
            "export_time_to_global": True,
            "export_variables": True,
            "frame_current": 0,
            "frame_end": 31000,
            "frame_start": 0,
            "loop_enabled": False,
            "loop_end": 31000,
            "loop_start": 0,
            "preview_selected_layer": False,
            "view_frame_range": 0.4,
            "view_frame_start": 0,
        },
        "projects": [{"name": name, "ranges": [{"frame_end": 31000, "frame_start": 0}]}],
    }


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in KINDS:
        raise SystemExit("usage: graph_chain_project.py multiplexer|mirror LENGTH PROJECT_FOLDER")
    kind, length, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "graph.json"), "w") as f:
        json.dump(graph(kind, length), f, indent=1, sort_keys=True)
    with open(os.path.join(folder, "sequencer.json"), "w") as f:
        json.dump(sequencer(os.path.basename(os.path.normpath(folder))), f, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
