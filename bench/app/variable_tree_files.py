#!/usr/bin/env python3
"""Writes the variables.json files of bench/app/variable_tree_load.sh, in the writer's own
layout (two spaces an indent, keys sorted).

  variable_tree_files.py flat COUNT OUT     COUNT variables in the branch "globals": floats,
                                            3-vectors, colours and integers in turn
  variable_tree_files.py nested DEPTH BYTES OUT
                                            DEPTH branches, each the only child of the one
                                            before, each named with BYTES bytes
"""
import json
import sys


def flat(count):
    variables = []
    for i in range(count):
        kind = i % 4
        if kind == 0:
            variables.append({"name": f"speed {i}", "type": 0, "value": {"v": (i % 1000) * 0.001}})
        elif kind == 1:
            variables.append({"name": f"Position {i}", "type": 5, "value": {"x": i * 0.5, "y": 1.0, "z": -2.0}})
        elif kind == 2:
            variables.append({"name": f"tint {i}", "type": 4, "value": {"r": 1.0, "g": 0.5, "b": 0.25, "a": 1.0}})
        else:
            variables.append({"name": f"count {i}", "type": 1, "value": {"v": float(i % 100)}})
    globals_branch = {"branch_name": "globals", "color": "#000000ff", "open": True, "variables": variables}
    return {"branch_name": "", "children": [globals_branch], "color": "#000000ff", "open": True}


def nested(depth, size):
    node = None
    for level in reversed(range(depth)):
        label = f"level {level} "
        branch = {"branch_name": label + "n" * (size - len(label)), "color": "#000000ff", "open": True}
        if node is not None:
            branch["children"] = [node]
        node = branch
    return {"branch_name": "", "children": [node] if node else [], "color": "#000000ff", "open": True}


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "flat":
        tree, out = flat(int(sys.argv[2])), sys.argv[3]
    elif len(sys.argv) == 5 and sys.argv[1] == "nested":
        tree, out = nested(int(sys.argv[2]), int(sys.argv[3])), sys.argv[4]
    else:
        sys.exit(__doc__)
    # The deep tree is deeper than the json module's default recursion allows.
    sys.setrecursionlimit(10000)
    with open(out, "w") as f:
        json.dump(tree, f, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
