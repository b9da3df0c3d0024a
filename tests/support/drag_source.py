#!/usr/bin/python3
"""A drag source for tests of the built program, as a file manager would be one.

A small window titled "drag source" holds one button; dragging it with the mouse (xdotool does)
offers the given addresses as text/uri-list and, with --text, that text as text/plain too. When
the drag ends the script prints "dropped" or "failed" on a line of its own and quits.
"""
import argparse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URIS, TEXT = 0, 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--text", help="also offer this as text/plain")
    parser.add_argument("uris", nargs="+", help="the addresses offered as text/uri-list")
    args = parser.parse_args()

    window = Gtk.Window(title="drag source")
    window.set_default_size(160, 80)
    button = Gtk.Button(label="drag me")
    window.add(button)

    targets = [Gtk.TargetEntry.new("text/uri-list", 0, URIS)]
    if args.text is not None:
        targets.append(Gtk.TargetEntry.new("text/plain", 0, TEXT))
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)

    def data_get(_widget, _context, selection, info, _time):
        if info == URIS:
            selection.set_uris(args.uris)
        else:
            selection.set_text(args.text, -1)

    failed = []

    def drag_failed(_widget, _context, _result):
        failed.append(True)
        return False

    # Only ends once the target has answered the drop.
    def drag_end(_widget, _context):
        print("failed" if failed else "dropped", flush=True)
        Gtk.main_quit()

    button.connect("drag-data-get", data_get)
    button.connect("drag-failed", drag_failed)
    button.connect("drag-end", drag_end)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("ready", flush=True)
    Gtk.main()


if __name__ == "__main__":
    main()
