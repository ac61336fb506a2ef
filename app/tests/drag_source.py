#!/usr/bin/env python3
"""A small GTK program of the tests' own that offers one URI list for dragging, as a file manager
does: drag_source.py URI X Y. Prints "ready" once its window is shown."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uri, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
win = Gtk.Window(title="drag-source")
win.set_default_size(160, 160)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris([uri]))
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("ready", flush=True)
Gtk.main()
