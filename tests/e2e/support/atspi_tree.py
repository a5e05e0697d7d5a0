#!/usr/bin/env python3
"""What a screen reader sees of a program, read through AT-SPI: every node of the accessibility
tree of the application with process id PID, one line each, written to OUT:

    depth <TAB> role <TAB> name <TAB> states (comma-separated) <TAB> actions (comma-separated)

With PRESS NAME as well, the first node of that name is pressed through its AT-SPI action first.

    atspi_tree.py PID OUT [press NAME]

Exits 1 when no application of that process registers within 10 s, 2 on a wrong command line.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The action calls that this Debian's AT-SPI bindings offer are marked deprecated there.
warnings.filterwarnings("ignore", category=DeprecationWarning)

WATCHED = ("checked", "checkable", "focusable", "focused", "showing", "selected")


def application(pid, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                return app
        time.sleep(0.1)
    return None


def states(node):
    kept = []
    state_set = node.get_state_set()
    for name in WATCHED:
        if state_set.contains(getattr(Atspi.StateType, name.upper())):
            kept.append(name)
    return ",".join(kept)


def actions(node):
    action = node.get_action_iface()
    if action is None:
        return ""
    return ",".join(action.get_action_name(i) for i in range(action.get_n_actions()))


def walk(node, depth, lines, found, wanted):
    name = node.get_name() or ""
    lines.append(f"{depth}\t{node.get_role_name()}\t{name}\t{states(node)}\t{actions(node)}")
    if wanted is not None and name == wanted and not found:
        found.append(node)
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, lines, found, wanted)


def main(argv):
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != "press"):
        print("usage: atspi_tree.py PID OUT [press NAME]", file=sys.stderr)
        return 2
    app = application(int(argv[1]))
    if app is None:
        print(f"atspi_tree.py: no application of process {argv[1]} on the accessibility bus", file=sys.stderr)
        return 1
    wanted = argv[4] if len(argv) == 5 else None
    lines, found = [], []
    walk(app, 0, lines, found, wanted)
    if wanted is not None:
        if not found or found[0].get_action_iface() is None:
            print(f"atspi_tree.py: nothing named {wanted} to press", file=sys.stderr)
            return 1
        found[0].get_action_iface().do_action(0)
    with open(argv[2], "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
