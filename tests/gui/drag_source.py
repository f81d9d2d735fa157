#!/usr/bin/python3
"""A small GTK window titled "drag source" whose whole area drags what its arguments name. Used by
the drop GUI test with a real pointer drag from xdotool; it ends when its drag has ended.

Each argument is KIND=ADDRESS and adds what a drag of that kind offers:
  uri-list=ADDRESS  text/uri-list (a file manager's drag)
  moz-url=ADDRESS   text/x-moz-url, UTF-16 "ADDRESS\\nTITLE" (a browser's link drag, given together
                    with uri-list)
  text=ADDRESS      text/plain and the other text targets (a drag of selected text)
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

MOZ_URL = Gdk.Atom.intern("text/x-moz-url", False)
URI_LIST, MOZ_URL_INFO, TEXT = 1, 2, 3

offered = {}
for argument in sys.argv[1:]:
    kind, _, address = argument.partition("=")
    if kind not in ("uri-list", "moz-url", "text") or not address:
        sys.exit("usage: drag_source.py uri-list=ADDRESS | moz-url=ADDRESS | text=ADDRESS ...")
    offered[kind] = address

targets = Gtk.TargetList.new([])
if "moz-url" in offered:
    targets.add(MOZ_URL, 0, MOZ_URL_INFO)
if "uri-list" in offered:
    targets.add_uri_targets(URI_LIST)
if "text" in offered:
    targets.add_text_targets(TEXT)


def on_drag_data_get(_widget, _context, data, info, _time):
    if info == URI_LIST:
        data.set_uris([offered["uri-list"]])
    elif info == MOZ_URL_INFO:
        data.set(MOZ_URL, 8, (offered["moz-url"] + "\nlink").encode("utf-16-le"))
    elif info == TEXT:
        data.set_text(offered["text"], -1)


window = Gtk.Window(title="drag source")
window.set_default_size(200, 200)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_set_target_list(targets)
box.connect("drag-data-get", on_drag_data_get)
# The drag is over (dropped or given up): the test waits for this window to go.
box.connect("drag-end", lambda *_: Gtk.main_quit())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
