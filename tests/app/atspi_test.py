#!/usr/bin/env python3
"""The window as a screen reader sees it from outside, over AT-SPI.

Starts its own Xvfb and session bus with the accessibility bus, runs
`quarnel PICTURE` there and reads the window with pyatspi: the controls and
panes are found by their names, "binary" is pressed twice through its
action, and each status written and the result pane's new name reach the
client.

    atspi_test.py QUARNEL_PROGRAM

Exits 77 (skipped) where Xvfb, dbus-run-session, the AT-SPI bus launcher
or python3-pyatspi is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def bmp(width, height, level):
    """A 24-bit bitmap file of one gray level with a black left half."""
    stride = (3 * width + 3) // 4 * 4
    rows = b"".join(
        b"".join(bytes([0 if x < width // 2 else level] * 3) for x in range(width)).ljust(stride, b"\0")
        for _ in range(height))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows


def client():
    """Inside the session: find the window's names and follow a press."""
    import pyatspi
    from gi.repository import GLib

    def find_app():
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.name.lower() == "quarnel":
                    for window in app:
                        if window is not None and window.name.startswith("Thanks to Halvorik"):
                            return app
            time.sleep(0.2)
        return None

    def walk(node, found):
        found.append(node)
        for child in node:
            if child is not None:
                walk(child, found)
        return found

    app = find_app()
    if app is None:
        print("the window did not appear on the accessibility bus")
        return 1
    nodes = walk(app, [])
    names = {node.name for node in nodes}
    # Qt names a combo box on this platform by the text it shows (the drive
    # box by its drive); its own name goes to the other platforms.
    wanted = ["gray", "binary", "Threshold", "Threshold used", "Folders", "Bitmap files",
              "Source picture, 8 × 4", "Result picture: gray"]
    missing = [name for name in wanted if name not in names]
    if missing:
        print("not found over AT-SPI:", missing)
        print("names seen:", sorted(n for n in names if n))
        return 1

    # "binary" pressed twice through its action: the status field's name,
    # new and then written again, and the result pane's new name reach the
    # client.
    heard = []
    pyatspi.Registry.registerEventListener(lambda event: heard.append(event.source.name),
                                           "object:property-change:accessible-name")
    button = next(node for node in nodes if node.name == "binary")
    action = button.queryAction()
    press = next(i for i in range(action.nActions) if action.getName(i) in ("Press", "press", "click"))
    context = GLib.MainContext.default()

    def heard_all(times):
        return heard.count("binary") >= times and "Result picture: binary at 128" in heard

    for times in (1, 2):
        action.doAction(press)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not heard_all(times):
            context.iteration(False)
            time.sleep(0.02)
    if not heard_all(2):
        print("name changes heard after pressing binary:", heard)
        return 1
    print("found over AT-SPI:", ", ".join(wanted), "; heard:", ", ".join(heard))
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        return client()
    program = sys.argv[1]
    for tool in ("Xvfb", "dbus-run-session"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return SKIP
    if not os.access(LAUNCHER, os.X_OK):
        print(f"skipped: {LAUNCHER} is not installed (at-spi2-core)")
        return SKIP
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("skipped: python3-pyatspi is not installed")
        return SKIP

    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "page.bmp")
        with open(picture, "wb") as out:
            out.write(bmp(8, 4, 200))
        # A display of its own: Xvfb names a free one on the pipe.
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        try:
            if not number.strip():
                print("Xvfb did not start")
                return 1
            env = dict(os.environ)
            for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "DBUS_SESSION_BUS_ADDRESS",
                         "AT_SPI_BUS_ADDRESS"):
                env.pop(name, None)
            env.update(DISPLAY=":" + number.decode().strip(), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0", HOME=work, XDG_RUNTIME_DIR=work,
                       XDG_CONFIG_HOME=os.path.join(work, "config"))
            session = (f"{LAUNCHER} --launch-immediately & launcher=$!; "
                       f"sleep 0.5; \"$1\" \"$2\" & window=$!; "
                       f"\"$4\" \"$3\" --client \"$2\"; status=$?; "
                       f"kill $window $launcher 2>/dev/null; wait $window 2>/dev/null; exit $status")
            run = subprocess.run(["dbus-run-session", "--", "bash", "-c", session, "session", program, picture,
                                  os.path.abspath(__file__), sys.executable],
                                 env=env, cwd=work, timeout=90)
            return run.returncode
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
