#!/usr/bin/python3
"""A stand-in for the desktop's notification service, on the session bus
it is started in (dbus-run-session): it owns org.freedesktop.Notifications,
runs COMMAND, writes each notification it is sent to RECORD as a JSON line
(summary, body, application) and ends with COMMAND's exit status.

    stand_in_notifications.py RECORD COMMAND...
"""
import json
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>"""


def main():
    record, command = sys.argv[1], sys.argv[2:]
    loop = GLib.MainLoop()
    status = [1]
    sent = []

    def call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "Notify":
            app, _replaces, _icon, summary, body = params.unpack()[:5]
            sent.append({"application": app, "summary": summary, "body": body})
            invocation.return_value(GLib.Variant("(u)", (len(sent),)))
        else:
            invocation.return_value(GLib.Variant("(as)", (["body"],)))

    def ended(child, result):
        child.wait_finish(result)
        status[0] = child.get_exit_status()
        loop.quit()

    def acquired(conn, _name):
        child = Gio.Subprocess.new(command, Gio.SubprocessFlags.STDERR_PIPE)
        child.wait_async(None, ended)
        acquired.child = child

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.register_object("/org/freedesktop/Notifications", Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0],
                        call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   acquired, None)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    stderr = acquired.child.get_stderr_pipe().read_bytes(65536).get_data().decode()
    with open(record, "w") as f:
        json.dump({"notifications": sent, "stderr": stderr}, f)
    sys.exit(status[0])


if __name__ == "__main__":
    main()
