#!/usr/bin/env python3
"""End-to-end tests of the 64-bit Windows program (tavolir64.exe) under Wine in Xvfb.

Tavolir runs against our test double of the LCD library, which writes every
bitmap it receives to a file and reports soft-button masks from a file; the
frames are compared with what the Linux tavolir-render draws for the same
samples and state. Media keys, window listings and dialog clicks go through a
small helper of ours running on the same Wine desktop; tray clicks are real X
mouse events on the virtual desktop. The browser view is opened by Debian's
Chromium, driven from Linux through playwright-core (view_driver.mjs).

Usage: wine_e2e.py --build BUILD_MINGW --render TAVOLIR_RENDER [--build32 BUILD_MINGW32]
                   [--update-docs]
"""

import argparse
import flood
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
FIXTURES = HERE / "fixtures"

FRAME_BYTES = 6884  # format word, then 160 x 43 pixel bytes
PIXEL_BYTES = 6880
LCD_WIDTH = 160
PORT = 7070
FORM_CLASS = "TFormBasis"
CONNECT_ERROR = "Error connecting to the G15. Please make sure the G15 is installed and running..."
WRONG_BITNESS = "lgLcdLibWrapper.dll is a 32-bit library: start tavolir.exe instead"
WEB_PORT = 7080
WEB_URL = f"http://127.0.0.1:{WEB_PORT}/"
IN_BROWSER = f"No keyboard LCD found: the display is in your browser at {WEB_URL}"
LIT, UNLIT = (0x1E, 0x2A, 0x1C), (0x9E, 0xB8, 0x8A)
PROGRAM = "tavolir64.exe"
README = "README-windows.txt"
MAX_CLIENTS = 64
SPIN_EDIT_SIZE = (41, 22)
DESKTOP = (1024, 768)
TRAY_ICON_COLOUR = (0xA8, 0xD8, 0x8A)  # the light green of our icon

VK_NEXT, VK_PREVIOUS, VK_STOP, VK_PLAY_PAUSE = 0xB0, 0xB1, 0xB2, 0xB3
KEY_A, KEY_B, KEY_C = 1, 2, 4


class TestFailure(Exception):
    pass


class CommandFailed(TestFailure):
    """A command of the suite's that exited with an error: its code and what it said."""

    def __init__(self, command, code, stderr):
        super().__init__(f"{command[:3]} failed ({code}): {stderr[-500:]}")
        self.code = code
        self.stderr = stderr


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_for(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    """Xvfb, a fresh Wine prefix with a virtual desktop, and helpers on it."""

    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.helper = build / "tests" / "sendkeys.exe"
        self.xvfb = None
        self.keeper = None
        self.env = None
        self.opened_url = work / "opened-url.txt"

    def start(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
             "-screen", "0", f"{DESKTOP[0]}x{DESKTOP[1]}x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        display = b""
        deadline = time.monotonic() + 30
        while not display.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise TestFailure("Xvfb did not report its display")
            display += chunk
        os.close(read_end)

        prefix = self.work / "prefix"
        shutil.rmtree(prefix, ignore_errors=True)
        self.env = dict(os.environ)
        for name in ("WINESERVER", "WINELOADER", "LC_ALL", "LANGUAGE"):
            self.env.pop(name, None)
        self.env.update({
            "DISPLAY": ":" + display.decode().strip(),
            "WINEPREFIX": str(prefix),
            "WINEARCH": "win64",
            # TAVOLIR_WINEDEBUG=err+all shows Wine's own errors in the programs' .out files.
            "WINEDEBUG": os.environ.get("TAVOLIR_WINEDEBUG", "-all"),
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "LANG": "C",  # English (United States) inside Wine: "," and "." separators
        })
        self.run(["wineboot", "--init"], timeout=180)
        # A virtual desktop: without a window manager, hiding or destroying a
        # window and removing the tray icon each stall the program for seconds.
        reg = self.work / "desktop.reg"
        reg.write_text("REGEDIT4\n\n"
                       "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"
                       "\"Desktop\"=\"Default\"\n\n"
                       "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"
                       f"\"Default\"=\"{DESKTOP[0]}x{DESKTOP[1]}\"\n\n"
                       # Text files open in Notepad, as on every Windows; this
                       # prefix lacks the link from the extension to its type.
                       "[HKEY_CLASSES_ROOT\\.txt]\n"
                       "@=\"txtfile\"\n\n"
                       # The default browser: notes the address it was asked
                       # to open, where the tests read it.
                       "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n"
                       "@=\"C:\\\\windows\\\\system32\\\\cmd.exe /c echo %1> "
                       + windows_path(self.opened_url).replace("\\", "\\\\") + "\"\n")
        self.run(["wine", "regedit", "/S", windows_path(reg)], timeout=60)
        # wineboot left a desktop without that setting running: start afresh.
        self.restart()

    def restart(self):
        """Ends every Wine process, then brings the session up again with a
        program that stays for the whole suite. Without one, Wine ends its
        desktop and services a second or two after each test's program and
        boots them again for the next one, which on a loaded machine can take
        longer than a test waits for a window."""
        if self.keeper:
            self.keeper.kill()
            self.keeper.wait(timeout=30)
        self.run(["wineserver", "-k"], timeout=60)
        self.run(["wineserver", "-w"], timeout=60)
        self.keeper = subprocess.Popen(["wine", str(self.helper), "stay"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The desktop is up once a program can list its windows.
        self.helper_run("windows")

    def stop(self):
        if self.keeper:
            self.keeper.kill()
            self.keeper.wait(timeout=30)
        if self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()

    def run(self, command, timeout=60):
        # Output goes through files, not pipes: a Wine program may start a
        # lasting process (the desktop, wineserver) that inherits its handles,
        # and a pipe would then never reach its end.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(command, env=self.env, timeout=timeout, stdout=out,
                                  stderr=err).returncode
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode(errors="replace")
            stderr = err.read().decode(errors="replace")
        if code != 0:
            raise CommandFailed(command, code, stderr)
        return stdout

    def helper_run(self, *args):
        command = ["wine", str(self.helper), *map(str, args)]
        try:
            return self.run(command, timeout=60)
        except CommandFailed as failure:
            # The helper exits with 1 only when it finds no window (tray-delete,
            # close, minimize). For its other commands an exit of 1 with nothing
            # said is the wine launcher failing to start it, which happens once
            # in a while: one more try, told in the log.
            if args[0] not in ("key", "click", "windows", "taskbar-created") or \
                    failure.code != 1 or failure.stderr:
                raise
            print(f"  wine did not start the helper ({' '.join(map(str, args))}): once more",
                  flush=True)
            return self.run(command, timeout=60)

    def press_media_keys(self, *keys):
        self.helper_run("key", *(hex(key) for key in keys))

    def windows(self):
        """Top-level windows of the Wine desktop, each with its client area
        (screen coordinates) and its controls."""
        tops = []
        for line in self.helper_run("windows").splitlines():
            fields = line.split("\t")
            if len(fields) != 9:
                continue
            kind, _, visible, class_name, title, *rect = fields
            entry = {"visible": visible == "1", "class": class_name,
                     "title": title.replace("\\n", "\n"),
                     "rect": tuple(int(v) for v in rect), "children": []}
            if kind == "top":
                tops.append(entry)
            elif kind == "client" and tops:
                tops[-1]["client"] = entry["rect"]
            elif tops:
                tops[-1]["children"].append(entry)
        return tops

    def main_window(self):
        return next((w for w in self.windows() if w["class"] == FORM_CLASS), None)

    def dialog(self, text):
        for window in self.windows():
            if window["class"] == "#32770" and window["visible"] and any(
                    c["title"] == text for c in window["children"]):
                return window
        return None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=30)

    def click_control(self, window, text):
        control = next((c for c in window["children"] if c["title"] == text), None)
        check(control is not None, f"no control {text!r} in {window['title']!r}")
        left, top, right, bottom = control["rect"]
        self.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", "1")

    def screenshot(self):
        """The screen as (width, height, RGB bytes)."""
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, check=True, timeout=60).stdout
        # Binary PPM: "P6\n<width> <height>\n<max>\n" then the pixels.
        fields = data.split(maxsplit=4)
        width, height = int(fields[1]), int(fields[2])
        return width, height, fields[4]

    def save_window_picture(self, rect, path):
        left, top, right, bottom = rect
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", str(path)],
                       env=self.env, check=True, timeout=60)

    def tray_icon(self):
        """Centre of our icon in the notification area, or None."""
        width, height, pixels = self.screenshot()
        xs, ys = [], []
        for y in range(height - 24, height):
            row = pixels[y * width * 3:(y + 1) * width * 3]
            for x in range(width - 200, width):
                if tuple(row[x * 3:x * 3 + 3]) == TRAY_ICON_COLOUR:
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


class Tavolir:
    """One run of the program from a folder, with the stub's files."""

    def __init__(self, wine, folder, name, args=(), fail=None, keyboard=None,
                 keep_settings=False):
        self.wine = wine
        self.name = name
        # Each run starts from the defaults unless it tests what was remembered.
        if not keep_settings:
            settings_file(wine).unlink(missing_ok=True)
        self.frames_path = wine.work / f"{name}.frames"
        self.log_path = wine.work / f"{name}.log"
        self.buttons_path = wine.work / f"{name}.buttons"
        self.state_path = wine.work / f"{name}.state"
        for path in (self.frames_path, self.log_path, self.state_path):
            path.unlink(missing_ok=True)
        self.buttons_path.write_text("")
        if keyboard:
            self.set_keyboard(keyboard)
        env = dict(wine.env)
        env.update({
            "LGLCD_STUB_FRAMES": windows_path(self.frames_path),
            "LGLCD_STUB_LOG": windows_path(self.log_path),
            "LGLCD_STUB_BUTTONS": windows_path(self.buttons_path),
            "LGLCD_STUB_STATE": windows_path(self.state_path),
        })
        env.pop("LGLCD_STUB_FAIL", None)
        if fail:
            env["LGLCD_STUB_FAIL"] = fail
        self.output = open(wine.work / f"{name}.out", "wb")
        self.command, self.env, self.relaunches = ["wine", str(folder / PROGRAM), *args], env, 0
        self.launch()
        self.client = None

    def launch(self):
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command, env=self.env, stdout=self.output,
                                        stderr=subprocess.STDOUT)

    def alive(self):
        if self.process.poll() is None:
            return True
        # Once in a while the wine launcher fails to start a program: exit 1
        # at once, nothing said, nothing done (seen right after Wine's session
        # was ended and started again, which the suite no longer does once it
        # runs). Tavolir itself ends with 1 only after a message box the user
        # closed. Up to three more starts, each told in the log (on a busy
        # machine the launcher has failed twice in a row).
        if self.process.returncode == 1 and self.relaunches < 3 and not self.printed() and \
                not self.log() and time.monotonic() - self.started < 10:
            self.relaunches += 1
            print(f"  wine did not start {PROGRAM} (exit 1, nothing said): "
                  f"start {self.relaunches + 1}", flush=True)
            self.launch()
            return True
        return False

    def printed(self):
        """What the program (and wine) wrote to its standard output and error."""
        self.output.flush()
        path = self.wine.work / f"{self.name}.out"
        return path.read_text(errors="replace")[-500:] if path.exists() else ""

    def stop(self):
        if self.client:
            self.client.close()
        if self.alive():
            self.process.kill()
            self.process.wait(timeout=30)
        self.output.close()

    def frames(self):
        data = self.frames_path.read_bytes() if self.frames_path.exists() else b""
        frames = [data[i:i + FRAME_BYTES] for i in range(0, len(data) - FRAME_BYTES + 1,
                                                         FRAME_BYTES)]
        for frame in frames:
            check(int.from_bytes(frame[:4], "little") == 1, "bitmap format word is not 1")
        return [frame[4:] for frame in frames]

    def log(self):
        return self.log_path.read_text().splitlines() if self.log_path.exists() else []

    def connect(self):
        self.client = socket.create_connection(("127.0.0.1", PORT), timeout=10)

    def disconnect(self):
        self.client.close()
        self.client = None

    def new_frames(self, before, expected, what, timeout=10):
        """Waits for `expected` frames after the first `before`, then for quiet."""
        wait_for(lambda: len(self.frames()) >= before + expected, timeout, what)
        time.sleep(0.3)
        frames = self.frames()
        check(len(frames) == before + expected,
              f"{what}: {len(frames) - before} frames instead of {expected}")
        return frames[-1]

    def send(self, sample, expected_frames=1, what="frame after a sample"):
        before = len(self.frames())
        self.client.sendall(sample.encode("cp1252"))
        return self.new_frames(before, expected_frames, what)

    def set_keyboard(self, state):
        """The simulated keyboard: "present", "unplugged" or "stopped"."""
        self.state_path.write_text(state + "\n")

    def soft_key(self, mask):
        """Press and release: the mask, then 0 once it has stood for over 10 ms."""
        with self.buttons_path.open("a") as buttons:
            buttons.write(f"{mask}\n")
        time.sleep(0.15)
        with self.buttons_path.open("a") as buttons:
            buttons.write("0\n")
        time.sleep(0.15)


class Browser:
    """Chromium on the applet's browser view (view_driver.mjs)."""

    def __init__(self, work):
        self.process = subprocess.Popen(
            ["node", str(HERE / "view_driver.mjs")], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=open(work / "browser.log", "ab"), text=True)

    def call(self, cmd, limit=30, **args):
        self.process.stdin.write(json.dumps({"cmd": cmd, **args}) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], limit)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            raise TestFailure(f"the browser did not answer {cmd}")
        answer = json.loads(line)
        if "error" in answer:
            raise TestFailure(f"browser, {cmd}: {answer['error']}")
        return answer

    def open(self, url=WEB_URL):
        self.call("open", url=url)

    def canvas(self):
        """The page's LCD as pixel bytes (0 unlit, 128 lit), as the stub records them."""
        return text_frame(self.call("canvas")["text"])

    def wait(self, expected, what, timeout=5):
        """Waits for the canvas to show `expected` (pixel bytes)."""
        shown = text_frame(self.call("wait", limit=timeout + 10, timeout=timeout * 1000,
                                     expected=frame_text(expected).rstrip("\n"))["text"])
        if shown != expected:
            raise TestFailure(f"{what}: the browser shows\n{frame_text(shown)}--- expected\n"
                              f"{frame_text(expected)}")
        return shown

    def click(self, key):
        self.call("click", key=key)

    def open_map(self):
        """The view with its map, not following the aircraft; the tables' names."""
        return self.call("map", url=WEB_URL + "?map=on")

    def map_sample(self, lat, what, timeout=5):
        """The map's state once it has drawn a sample at latitude `lat`."""
        try:
            return self.call("mapwait", limit=timeout + 10, lat=lat, timeout=timeout * 1000)
        except TestFailure as error:
            raise TestFailure(f"{what}: {error}")

    def screenshot(self, path):
        self.call("shot", path=str(path))

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
                self.process.stdin.flush()
                self.process.wait(timeout=15)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()


def text_frame(text):
    return bytes(128 if c == "#" else 0 for c in text.replace("\n", ""))


def frame_png(path=None, query=""):
    """/frame.png as pixel bytes (0 unlit, 128 lit); every pixel must be an LCD colour."""
    with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=10) as connection:
        connection.sendall(f"GET /frame.png{query} HTTP/1.1\r\nHost: 127.0.0.1:{WEB_PORT}\r\n"
                           "Connection: close\r\n\r\n".encode())
        reply = b""
        while chunk := connection.recv(65536):
            reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    check(head.startswith(b"HTTP/1.1 200") and b"image/png" in head, f"/frame.png: {head[:200]}")
    check(body.startswith(b"\x89PNG\r\n\x1a\n"), "/frame.png is no PNG")
    if path:
        path.write_bytes(body)
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=body,
                         capture_output=True, check=True, timeout=60).stdout
    pixels = bytearray()
    for i in range(0, len(rgb), 3):
        colour = tuple(rgb[i:i + 3])
        check(colour in (LIT, UNLIT), f"/frame.png pixel {i // 3} is {colour}")
        pixels.append(128 if colour == LIT else 0)
    return bytes(pixels)


def http_status(request):
    """Status code of one raw request to the browser view."""
    with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=10) as connection:
        connection.sendall(request.encode())
        reply = connection.recv(4096)
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else 0


def upgrade_request(host, origin):
    return (f"GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            f"Sec-WebSocket-Version: 13\r\nOrigin: {origin}\r\n\r\n")


def web_port_open():
    try:
        socket.create_connection(("127.0.0.1", WEB_PORT), timeout=2).close()
        return True
    except OSError:
        return False


def settings_file(wine):
    """The applet's settings file in the prefix (%APPDATA%\\Tavolir\\settings.ini)."""
    users = wine.work / "prefix" / "drive_c" / "users"
    home = next(p for p in users.iterdir() if (p / "AppData" / "Roaming").is_dir()
                and p.name != "Public")
    return home / "AppData" / "Roaming" / "Tavolir" / "settings.ini"


def frame_text(pixels):
    rows = []
    for y in range(len(pixels) // LCD_WIDTH):
        row = pixels[y * LCD_WIDTH:(y + 1) * LCD_WIDTH]
        rows.append("".join("#" if b else "." for b in row))
    return "\n".join(rows) + "\n"


class Renderer:
    def __init__(self, program, work):
        self.program = program
        self.work = work

    def frame(self, samples, *options):
        """tavolir-render's frame as LCD pixel bytes (0 unlit, 128 lit)."""
        input_path = self.work / "render-input.txt"
        input_path.write_text("".join(s + "\n" for s in samples))
        result = subprocess.run([str(self.program), str(input_path), "--format", "text",
                                 *options], capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise TestFailure(f"tavolir-render failed: {result.stderr}")
        text = result.stdout.replace("\n", "")
        check(len(text) == PIXEL_BYTES, "tavolir-render gave no 160x43 frame")
        return bytes(128 if c == "#" else 0 for c in text)


def check_flight_page(app, render, what, *state):
    """Three flight samples on the app's connection: the page as tavolir-render
    draws it in that state."""
    flight = sample("flight")
    for count in range(3):
        frame = app.send(flight)
    check_frame(frame, render.frame([flight] * 3, *state), what)


def check_frame(actual, expected, what):
    if actual != expected:
        raise TestFailure(f"{what}: the frame differs from tavolir-render's\n"
                          f"--- Windows\n{frame_text(actual)}--- tavolir-render\n"
                          f"{frame_text(expected)}")


def sample(name):
    return (FIXTURES / f"{name}.txt").read_text().strip()


def prepare_folders(build, build32, work):
    """Program folders: with the stub library, with its 32-bit style names, none,
    one that is no library at all, and the 32-bit build's (wrong bitness)."""
    folders = {}
    libraries = [("stub", build / "tests" / "stub" / "lgLcdLibWrapper.dll"),
                 ("decorated", build / "tests" / "stub-decorated" / "lgLcdLibWrapper.dll"),
                 ("nolib", None), ("notadll", None)]
    if build32:
        libraries.append(("wrongbits", build32 / "tests" / "stub" / "lgLcdLibWrapper.dll"))
    for name, library in libraries:
        folder = work / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        shutil.copy2(build / PROGRAM, folder)
        shutil.copy2(REPO / "fonts" / "wine-tahoma-9.bdf", folder)
        shutil.copy2(REPO / "src" / "app" / "windows" / README, folder)
        # The export script beside the program, as in the zip.
        shutil.copytree(REPO / "export", folder / "export")
        if library:
            shutil.copy2(library, folder)
        folders[name] = folder
    (folders["notadll"] / "lgLcdLibWrapper.dll").write_text("not a library\n")
    return folders


def client_origin(window):
    """Screen position of the main window's client area (346 x 279 as designed,
    the status panel below)."""
    return window["client"][:2]


def status_text(window):
    """What the main window's status panel says."""
    return next((c["title"] for c in window["children"] if c["class"] == "Static"), None)


def click_link(wine, window):
    """A click on the web link (LabelInternetKorvan), which keeps its place."""
    wine.opened_url.unlink(missing_ok=True)
    x, y = client_origin(window)
    wine.xdotool("mousemove", x + 346 // 2, y + 117 + 6, "click", "1")


def check_link_opens_readme(wine, window):
    click_link(wine, window)
    reader = wait_for(lambda: next((w for w in wine.windows() if README in w["title"]), None),
                      30, "the readme opened by the web link")
    wine.helper_run("close", reader["class"])
    wait_for(lambda: not any(README in w["title"] for w in wine.windows()), 10,
             "the readme's window to close")
    check(not wine.opened_url.exists(), "the link opened a browser")


def show_window(wine, tray):
    wine.xdotool("mousemove", *tray, "click", "--repeat", "2", "--delay", "80", "1")
    return wait_for(lambda: (w := wine.main_window()) and w["visible"] and w, 10,
                    "the window after a double-click on the tray icon")


def spin_texts(wine):
    return [c["title"] for c in wine.main_window()["children"] if c["class"] == "Edit"]


def wait_hidden_in_tray(wine, app, timeout=60):
    """Waits for the start: the main window made, then hidden, and the tray
    icon. A timeout says which of these was missed: the program ended (or
    never started), it made no window, or the window stayed shown."""
    seen = {"window": None, "listings": 0}

    def hidden():
        check(app.alive(), f"Tavolir ended ({app.process.returncode}) before its window hid; "
              f"it printed {app.printed()!r}")
        window = wine.main_window()
        seen["listings"] += 1
        if window:
            seen["window"] = window
        return window and not window["visible"]

    began = time.monotonic()
    try:
        wait_for(hidden, timeout, "the main window to hide")
        if time.monotonic() - began > 10:
            print(f"  (the window took {time.monotonic() - began:.0f} s to start and hide)",
                  flush=True)
    except TestFailure as failure:
        if not app.alive() or "ended" in str(failure):
            raise
        window = seen["window"]
        if window is None:
            raise TestFailure(f"timed out after {timeout} s: Tavolir runs but its main window "
                              f"was in none of {seen['listings']} window listings; it printed "
                              f"{app.printed()!r}") from None
        raise TestFailure(f"timed out after {timeout} s: the main window stayed shown; its "
                          f"status says {status_text(window)!r}") from None
    return wait_for(wine.tray_icon, 10, "the tray icon")


def close_and_wait(app, wine):
    """Close through the window's close command; the program must end."""
    if app.client:
        app.disconnect()
        time.sleep(0.3)
    wine.helper_run("close", FORM_CLASS)
    wait_for(lambda: not app.alive(), 15, "Tavolir to end")


# ---------------------------------------------------------------------------


def test_desktop_session(wine, folders, render, args):
    """Start, samples, soft and media keys, tray, bullseye input, close."""
    app = Tavolir(wine, folders["stub"], "session")
    try:
        # Start-up: the window hides itself into the notification area.
        tray = wait_hidden_in_tray(wine, app)
        frames = wait_for(lambda: len(f := app.frames()) >= 3 and f, 10, "start-up frames")
        time.sleep(0.3)
        frames = app.frames()
        check(len(frames) == 3, f"{len(frames)} frames at start-up instead of 3")
        check(frames[0] == bytes(PIXEL_BYTES), "the first frame at start-up is not blank")
        check_frame(frames[-1], render.frame([]), "flight template at start-up")
        log = app.log()
        check(log[:4] == [
            "init",
            "connect name=Tavolir persistent=-1 autostart=-1 configure=null connection=-1",
            "enumerate connection=7 index=0",
            "open connection=7 index=0 callback=set device=-1"], f"library calls: {log[:4]}")
        check(all(line == "update device=3 priority=0x80000080" for line in log[4:]),
              f"uploads: {log[4:]}")

        # Telemetry: each read is one sample; failures switch pages.
        flight, failures = sample("flight"), sample("failures")
        app.connect()
        for count in range(3):
            frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3), "flight page after three samples")
        frame = app.send(failures, expected_frames=2, what="failure page (drawn and sent)")
        check_frame(frame, render.frame([flight] * 3 + [failures]), "failure page")

        # Soft key A: back to the flight page; with a client connected the
        # next sample sends it.
        before = len(app.frames())
        app.soft_key(KEY_A)
        time.sleep(0.3)
        check(len(app.frames()) == before, "key A sent the canvas while a client is connected")
        frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 4), "flight page after key A")
        # Key A on the flight page: imperial units from the next sample on.
        app.soft_key(KEY_A)
        for count in range(3):
            frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3, "--imperial"), "imperial flight page")

        # Media keys on the flight page change state; the next sample shows it.
        before = len(app.frames())
        wine.press_media_keys(VK_STOP, VK_NEXT, VK_NEXT, VK_PREVIOUS, VK_PLAY_PAUSE)
        check(len(app.frames()) == before, "media keys on the flight page sent the canvas")
        frame = app.send(flight)
        state = ["--imperial", "--nav-target", "airfield", "--airfield", "0", "--fuel-mode", "2"]
        check_frame(frame, render.frame([flight] * 3, *state),
                    "flight page after Stop, Next, Next, Previous, Play/Pause")

        # Soft key B: the airfield page, where media keys pick the airfield.
        before = len(app.frames())
        app.soft_key(KEY_B)
        frame = app.new_frames(before, 1, "airfield page after key B")
        check_frame(frame, render.frame([flight] * 3, *state, "--page", "airfield"),
                    "airfield page 0")
        # Samples go on (and keep the watchdog quiet): on this page each one
        # sends the canvas as it is.
        check(app.send(flight) == frame, "a sample changed the airfield page")
        for keys, airfield in (((VK_PLAY_PAUSE,), 20), ((VK_PREVIOUS,), 19)):
            before = len(app.frames())
            wine.press_media_keys(*keys)
            frame = app.new_frames(before, 1, f"airfield page {airfield}")
            check_frame(frame, render.frame([flight] * 3, "--imperial", "--page", "airfield",
                                            "--airfield", str(airfield)),
                        f"airfield page {airfield}")
            check(app.send(flight) == frame, "a sample changed the airfield page")
        # Soft key C: the failure page of the last sample (nothing failed).
        before = len(app.frames())
        app.soft_key(KEY_C)
        frame = app.new_frames(before, 1, "failure page after key C")
        check_frame(frame, render.frame([flight] * 3, "--imperial", "--page", "failures"),
                    "failure page after key C")

        # A second client feeds the same display; only the disconnect of the client
        # whose sample is on display resets it.
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as second:
            before = len(app.frames())
            second.sendall(flight.encode())
            frame = app.new_frames(before, 2, "failure page (drawn and sent) after a second "
                                   "client's sample")
            check_frame(frame, render.frame([flight] * 3, "--imperial", "--page", "failures"),
                        "failure page after a second client's sample")
            app.disconnect()
            time.sleep(0.5)
            check(len(app.frames()) == before + 2,
                  "the first client's disconnect changed the display")
        app.new_frames(before + 2, 1, "flight template after the second client's disconnect")

        # The tray icon: a double-click shows the window.
        wine.xdotool("mousemove", *tray, "click", "--repeat", "2", "--delay", "80", "1")
        window = wait_for(lambda: (w := wine.main_window()) and w["visible"] and w, 10,
                          "the window after a double-click on the tray icon")
        left, top, right, bottom = window["rect"]
        check((left + right) // 2 == DESKTOP[0] // 2, f"window not centred: {window['rect']}")
        picture = wine.work / "main-window.png"
        time.sleep(0.5)
        wine.save_window_picture(window["rect"], picture)
        if args.update_docs:
            shutil.copy2(picture, REPO / "docs" / "windows-main-window.png")

        # The six spin edits keep their 41 pixels, the spin buttons inside them.
        edits = [c["rect"] for c in window["children"] if c["class"] == "Edit"]
        spins = [c["rect"] for c in window["children"] if c["class"] == "msctls_updown32"]
        check(len(edits) == 6 and len(spins) == 6, f"{len(edits)} edits, {len(spins)} spins")
        sizes = {(r - l, b - t) for l, t, r, b in edits}
        check(sizes == {SPIN_EDIT_SIZE}, f"spin edit sizes {sizes}, not {SPIN_EDIT_SIZE}")
        for l, t, r, b in spins:
            check(any(el <= l and r <= er and et <= t and b <= eb for el, et, er, eb in edits),
                  f"spin buttons at {(l, t, r, b)} lie outside every edit {edits}")

        # The web link opens the browser view in the default browser.
        click_link(wine, window)
        wait_for(lambda: wine.opened_url.exists() and
                 wine.opened_url.read_text(errors="replace").strip() == WEB_URL, 30,
                 f"the web link to open {WEB_URL}")

        # The bullseye input: North degrees up by one (45 -> 46).
        spin = min((c for c in window["children"] if c["class"] == "msctls_updown32"),
                   key=lambda c: (c["rect"][1], c["rect"][0]))
        e_left, e_top, e_right, e_bottom = spin["rect"]
        wine.xdotool("mousemove", (e_left + e_right) // 2, e_top + 4, "click", "1")
        time.sleep(0.3)
        edits = [c["title"] for c in wine.main_window()["children"] if c["class"] == "Edit"]
        check(edits == ["46", "0", "0", "37", "0", "0"], f"spin edits: {edits}")
        app.connect()
        frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3, "--imperial", "--bullseye-north",
                                        "46:0:0"), "flight page with the bullseye moved north")

        # Minimise command and Minimize button both hide the window.
        wine.helper_run("minimize", FORM_CLASS)
        wait_for(lambda: not wine.main_window()["visible"], 10, "hide on the minimise command")
        wine.xdotool("mousemove", *tray, "click", "--repeat", "2", "--delay", "80", "1")
        window = wait_for(lambda: (w := wine.main_window()) and w["visible"] and w, 10,
                          "the window shown again")
        wine.click_control(window, "&Minimize")
        wait_for(lambda: not wine.main_window()["visible"], 10, "hide on the Minimize button")

        # A restarted task bar has forgotten the icon; Tavolir puts it back.
        wine.helper_run("tray-delete", FORM_CLASS)
        wait_for(lambda: wine.tray_icon() is None, 10, "the icon to be removed")
        wine.helper_run("taskbar-created")
        tray = wait_for(wine.tray_icon, 10, "the icon back after TaskbarCreated")

        # Right button on the icon: No keeps Tavolir, Yes closes it.
        app.disconnect()
        time.sleep(0.3)
        for answer in ("&No", "&Yes"):
            wine.xdotool("mousemove", *tray, "mousedown", "3", "sleep", "0.05", "mouseup", "3")
            box = wait_for(lambda: wine.dialog("Close Tavolir?"), 10, "the close question")
            wine.click_control(box, answer)
            if answer == "&No":
                time.sleep(1)
                check(app.alive() and wine.main_window(), "No closed Tavolir")
        wait_for(lambda: not app.alive(), 15, "Tavolir to end after Yes")
        wait_for(lambda: wine.tray_icon() is None, 10, "the tray icon to go")
    finally:
        app.stop()


def test_extras_and_decorated_library(wine, folders, render, args):
    """-zumtax: direction letters and bullseye points 1-4; a library that
    exports only stdcall-decorated names loads all the same."""
    app = Tavolir(wine, folders["decorated"], "extras", args=["-zumtax"])
    try:
        wait_hidden_in_tray(wine, app)
        check([line.split()[0] for line in app.log()[:4]] == ["init", "connect", "enumerate",
                                                             "open"],
              f"library calls: {app.log()[:4]}")
        flight = sample("flight")
        app.connect()
        for count in range(3):
            frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3, "--extras"), "flight page with extras")
        check(frame != render.frame([flight] * 3), "extras change nothing on the flight page")
        wine.press_media_keys(VK_NEXT, VK_NEXT)
        frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3, "--extras", "--bullseye", "2"),
                    "flight page for bullseye point 2")
        close_and_wait(app, wine)
    finally:
        app.stop()


def start_up_words(wine, app, text, what, timeout=60):
    """The main window, shown, once its status panel says `text`."""
    def shown():
        check(app.alive(), f"{what}: Tavolir ended ({app.process.returncode})")
        window = wine.main_window()
        return window and window["visible"] and text in (status_text(window) or "") and window
    return wait_for(shown, timeout, f"{what}: the window saying {text!r}")


def no_message_box(wine):
    return not any(w["class"] == "#32770" and w["visible"] for w in wine.windows())


def test_lcd_failures(wine, folders, render, args):
    """Each failing step of the LCD connection, no library, a file that is no
    library, and a library of the other bitness: with the browser view on, the
    start-up words in the window (no box), which stays shown; with it off, the
    start-up message box. Tavolir runs on without the LCD either way."""
    flight = sample("flight")
    cases = [(f"fail-{fail}", "stub", fail, last_call, IN_BROWSER, [])
             for fail, last_call in (("init", "init"), ("connect", "connect"),
                                     ("connect-handle", "connect"), ("enumerate", "enumerate"),
                                     ("open", "open"), ("open-handle", "open"))]
    cases += [("nolib", "nolib", None, None, IN_BROWSER, []),
              ("notadll", "notadll", None, None, IN_BROWSER, [])]
    if "wrongbits" in folders:
        cases.append(("wrongbits", "wrongbits", None, None,
                      f"{WRONG_BITNESS}; until then the display is in your browser at {WEB_URL}",
                      []))
    # Without the browser view the box says it, once the start-up has run.
    cases.append(("nolib-web-off", "nolib", None, None, CONNECT_ERROR, ["--web", "off"]))
    for name, folder, fail, last_call, message, options in cases:
        app = Tavolir(wine, folders[folder], name, args=options, fail=fail)
        try:
            box = None
            if options:
                box = wait_for(lambda: wine.dialog(message), 60, f"{name}: the start-up message")
            else:
                start_up_words(wine, app, message, name)
                check(no_message_box(wine), f"{name}: a message box beside the start-up words")
            calls = [line.split()[0] for line in app.log()]
            check((calls[-1] if calls else None) == last_call,
                  f"{name}: library calls {calls} do not stop at {last_call}")
            # Telemetry is taken while the message is open and afterwards.
            app.connect()
            app.client.sendall(flight.encode())
            if box:
                wine.click_control(box, "OK")
            window = wait_for(lambda: (w := wine.main_window()) and w["visible"] and w, 10,
                              f"{name}: the window after the message")
            check(message in status_text(window), f"{name}: the window says "
                  f"{status_text(window)!r}")
            wait_for(wine.tray_icon, 10, f"{name}: the tray icon")
            app.client.sendall(flight.encode())
            if folder == "wrongbits":
                # More than every buffer on the way holds: it goes through only
                # while Tavolir keeps reading.
                app.client.settimeout(60)
                app.client.sendall((flight + "\n").encode() * (32 * 1024 * 1024 // len(flight)))
            time.sleep(0.5)
            check(app.alive(), f"{name}: Tavolir ended")
            check(wine.main_window()["visible"], f"{name}: the window did not stay visible")
            check(not app.frames(), f"{name}: frames were sent without an LCD")
            close_and_wait(app, wine)
        finally:
            app.stop()


def test_start_up_display_complete(wine, folders, render, args):
    """Without the LCD library, with a bullseye remembered: while the start-up
    words are shown, the browser view already has the flight page's fixed
    texts, and the first samples show the remembered bullseye's figures."""
    path = settings_file(wine)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("[Bullseye]\r\nNorthDegrees=46\r\nEastMinutes=30\r\n")
    app = Tavolir(wine, folders["nolib"], "start-complete", keep_settings=True)
    try:
        start_up_words(wine, app, IN_BROWSER, "no library")
        check(frame_png(query="?scale=1") == render.frame([]),
              "/frame.png is not the flight page's fixed texts while the start-up words show")
        flight = sample("flight")
        app.connect()
        expected = render.frame([flight] * 3, "--bullseye-north", "46:0:0",
                                "--bullseye-east", "37:30:0")
        check(expected != render.frame([flight] * 3), "the bullseye changes nothing on the page")
        for count in range(3):
            app.client.sendall(flight.encode())
            time.sleep(0.3)
        wait_for(lambda: frame_png(query="?scale=1") == expected, 10,
                 "/frame.png with the remembered bullseye")
        check(wine.main_window()["visible"], "the window hid while it has words to read")
        close_and_wait(app, wine)
    finally:
        app.stop()


def tray_icons(wine):
    """How many of our icons the notification area shows."""
    width, height, pixels = wine.screenshot()
    columns = set()
    for y in range(height - 24, height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(width - 200, width):
            if tuple(row[x * 3:x * 3 + 3]) == TRAY_ICON_COLOUR:
                columns.add(x)
    # Icons are 16 pixels wide with gaps between them.
    return sum(1 for x in columns if x - 1 not in columns and x - 2 not in columns
               and x - 3 not in columns)


def test_one_copy(wine, folders, render, args):
    """A second start brings the first copy's window forward and ends: one
    process, one window, one tray icon, and the first keeps the telemetry."""
    app = Tavolir(wine, folders["stub"], "first-copy")
    second = None
    try:
        wait_hidden_in_tray(wine, app)
        check(tray_icons(wine) == 1, f"{tray_icons(wine)} tray icons at the start")
        second = Tavolir(wine, folders["stub"], "second-copy", keep_settings=True)
        wait_for(lambda: not second.alive(), 60, "the second copy to end")
        check(second.process.returncode == 0,
              f"the second copy ended with {second.process.returncode}")
        wait_for(lambda: (w := wine.main_window()) and w["visible"], 10,
                 "the first copy's window brought forward")
        check(sum(1 for w in wine.windows() if w["class"] == FORM_CLASS) == 1,
              "more than one main window")
        check(no_message_box(wine), "a message box after the second start")
        time.sleep(1)
        check(tray_icons(wine) == 1, f"{tray_icons(wine)} tray icons after the second start")
        check(not second.log(), "the second copy connected to the LCD")
        app.connect()
        check_flight_page(app, render, "the first copy after the second start")
        close_and_wait(app, wine)
    finally:
        if second:
            second.stop()
        app.stop()


def test_connection_cap(wine, folders, render, args):
    """Connections beyond the cap close the longest-silent ones; the client
    that sends samples is never among them and stays served."""
    flight = sample("flight")
    app = Tavolir(wine, folders["stub"], "cap")
    idle = []
    try:
        wait_hidden_in_tray(wine, app)
        app.connect()
        app.send(flight)
        extra = 7
        for count in range(MAX_CLIENTS - 1 + extra):
            idle.append(socket.create_connection(("127.0.0.1", PORT), timeout=10))
            if count == 20:
                app.send(flight)  # the simulator goes on meanwhile

        def closed(connection):
            connection.settimeout(0)
            try:
                return connection.recv(1) == b""
            except BlockingIOError:
                return False
            except OSError:
                return True

        wait_for(lambda: all(closed(c) for c in idle[:extra]), 10,
                 f"the {extra} longest-silent connections to be closed")
        time.sleep(0.5)
        still_open = [i for i, c in enumerate(idle) if i >= extra and closed(c)]
        check(not still_open, f"connections {still_open} were closed too")
        # The simulator is still served, and so is a newcomer that sends.
        before = len(app.frames())
        app.client.sendall(flight.encode())
        wait_for(lambda: len(app.frames()) > before, 10, "a frame for the simulator's sample")
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as newcomer:
            before = len(app.frames())
            newcomer.sendall(flight.encode())
            wait_for(lambda: len(app.frames()) > before, 10, "a frame for the newcomer's sample")
            check(not closed(app.client), "the simulator's connection was closed")
        close_and_wait(app, wine)
    finally:
        for connection in idle:
            connection.close()
        app.stop()


def test_port_taken(wine, folders, render, args):
    """Another program holds port 7070: the window (shown, no box) and the
    rest of the start-up go on, the words name the port and what to do; once
    the port is free Tavolir listens without a restart. --port picks another
    port, which is remembered."""
    held = f"port {PORT} is in use by another program: Tavolir receives no telemetry until " \
           "it is free; close the other program or start Tavolir with --port N"
    holder = socket.create_server(("0.0.0.0", PORT))
    app = Tavolir(wine, folders["stub"], "port-taken")
    try:
        start_up_words(wine, app, held, "port held")
        check(no_message_box(wine), "a message box for the taken port")
        check([line.split()[0] for line in app.log()[:4]] == ["init", "connect", "enumerate",
                                                             "open"],
              f"the start-up stopped at the listener: library calls {app.log()}")
        wait_for(lambda: len(app.frames()) >= 3, 10, "the start-up frames")
        check_frame(app.frames()[-1], render.frame([]), "flight template with the port held")
        holder.close()
        began = time.monotonic()
        start_up_words(wine, app, f"waiting for the simulator on port {PORT}", "port freed",
                       timeout=15)
        print(f"  listening {time.monotonic() - began:.1f} s after the port was freed",
              flush=True)
        check(held not in status_text(wine.main_window()), "the port words stayed")
        app.connect()
        check_flight_page(app, render, "flight page once the port was freed")
        close_and_wait(app, wine)
    finally:
        holder.close()
        app.stop()

    # Another port, given once and remembered.
    other = PORT + 1
    for name, options in (("port-option", ["--port", str(other)]), ("port-remembered", [])):
        app = Tavolir(wine, folders["stub"], name, args=options, keep_settings=True)
        try:
            wait_hidden_in_tray(wine, app)
            show_window(wine, wine.tray_icon())
            check(f"waiting for the simulator on port {other}" in
                  status_text(wine.main_window()), f"{name}: {status_text(wine.main_window())!r}")
            app.client = socket.create_connection(("127.0.0.1", other), timeout=10)
            check_flight_page(app, render, f"{name}: flight page")
            close_and_wait(app, wine)
        finally:
            app.stop()
    settings_file(wine).unlink(missing_ok=True)


def test_command_line(wine, folders, render, args):
    """--help shows the options in a box and ends; an unknown option or a bad
    value is named in the window, the rest of the line still counts (-zumtax
    anywhere among the options)."""
    app = Tavolir(wine, folders["stub"], "help", args=["--help"])
    try:
        box = wait_for(lambda: next((w for w in wine.windows() if w["class"] == "#32770"
                                     and w["visible"]), None), 60, "the help box")
        text = " ".join(c["title"] for c in box["children"])
        for option in ("-zumtax", "--web ADDRESS:PORT", "--web off", "--port N", "--help"):
            check(option in text, f"the help lacks {option}: {text!r}")
        check(wine.main_window() is None, "--help opened the main window")
        wine.click_control(box, "OK")
        wait_for(lambda: not app.alive(), 15, "Tavolir to end after the help")
        check(app.process.returncode == 0, f"--help ended with {app.process.returncode}")
        check(not app.log(), "--help connected to the LCD")
    finally:
        app.stop()

    app = Tavolir(wine, folders["stub"], "bad-options",
                  args=["--web", "off", "--port", "99999", "--bogus", "-zumtax"])
    try:
        window = start_up_words(wine, app, "--port 99999: the port must be a number from 1 to "
                                "65535", "bad options")
        check("unknown option --bogus" in status_text(window), f"{status_text(window)!r}")
        check(f"waiting for the simulator on port {PORT}" in status_text(window),
              f"the bad --port changed the port: {status_text(window)!r}")
        check(no_message_box(wine), "a message box for the options")
        check(not web_port_open(), "--web off before the bad options was left out")
        app.connect()
        check_flight_page(app, render, "-zumtax last: extras", "--extras")
        close_and_wait(app, wine)
    finally:
        app.stop()


def saved_games(wine):
    """Windows' Saved Games folder of the prefix's user, as the known folder gives it."""
    users = Path(wine.env["WINEPREFIX"]) / "drive_c" / "users"
    user = next(p for p in users.iterdir() if p.name not in ("Public", "public") and p.is_dir())
    return user / "Saved Games"


def test_export_install(wine, folders, render, args):
    """The export script from the applet: a Saved Games holding DCS and
    DCS.openbeta, the latter with an Export.lua of two other tools. The
    command line installs where it is told and leaves the other tools' lines
    byte for byte; the window says where it is installed, and its button's
    menu installs into the folder picked; the listener's words follow the
    samples (the demo's 2 a second, then 20)."""
    games = saved_games(wine)
    shutil.rmtree(games / "DCS", ignore_errors=True)
    shutil.rmtree(games / "DCS.openbeta", ignore_errors=True)
    (games / "DCS").mkdir(parents=True)
    (games / "DCS.openbeta" / "Scripts").mkdir(parents=True)
    two_tools = (REPO / "tests" / "fixtures" / "export-install" / "Export-two-tools.lua").read_bytes()
    export_lua = games / "DCS.openbeta" / "Scripts" / "Export.lua"
    export_lua.write_bytes(two_tools)
    line = b"pcall(dofile, lfs.writedir() .. [[Scripts\\Tavolir\\TavolirExport.lua]]) -- Tavolir\r\n"
    script = (REPO / "export" / "TavolirExport.lua").read_bytes()
    program = str(folders["stub"] / PROGRAM)

    def command(*options):
        out = wine.work / "export-command.out"
        with open(out, "wb") as output:
            code = subprocess.run(["wine", program, *options], env=wine.env, stdout=output,
                                  stderr=subprocess.DEVNULL, timeout=120).returncode
        return code, out.read_bytes().decode(errors="replace")

    # Two simulator folders: the command line needs the one to use.
    code, said = command("--install-export")
    check(code == 2 and "DCS.openbeta" in said, f"--install-export with two folders: {code} {said!r}")
    check(export_lua.read_bytes() == two_tools, "Export.lua changed without a folder named")
    for time_ in (1, 2):
        code, said = command("--install-export", "C:\\users\\" + games.parent.name +
                             "\\Saved Games\\DCS.openbeta")
        check(code == 0, f"--install-export DCS.openbeta (number {time_}): {code} {said!r}")
        check(export_lua.read_bytes() == two_tools + line,
              f"Export.lua after install number {time_}: {export_lua.read_bytes()!r}")
    check("installed and up to date" in said, f"what --install-export said: {said!r}")
    check((games / "DCS.openbeta" / "Scripts" / "Tavolir" / "TavolirExport.lua").read_bytes() == script,
          "the installed script is not the one beside the program")
    check((games / "DCS.openbeta" / "Scripts" / "Export.lua.tavolir-backup").read_bytes() == two_tools,
          "no backup of the previous Export.lua")
    code, said = command("--uninstall-export", "C:\\users\\" + games.parent.name +
                         "\\Saved Games\\DCS.openbeta")
    check(code == 0, f"--uninstall-export: {code} {said!r}")
    check(export_lua.read_bytes() == two_tools, "uninstall did not give back the two tools' lines")
    check(not (games / "DCS.openbeta" / "Scripts" / "Tavolir").exists(),
          "uninstall left the Tavolir folder")

    app = Tavolir(wine, folders["stub"], "export")
    try:
        wait_hidden_in_tray(wine, app)
        tray = wait_for(wine.tray_icon, 10, "the tray icon")
        window = show_window(wine, tray)
        said = status_text(window)
        check("export script in DCS: not installed; in DCS.openbeta: not installed" in said,
              f"the window on the export script: {said!r}")
        check(f"waiting for the simulator on port {PORT}" in said, f"{said!r}")
        check(no_message_box(wine), "a message box at start")
        # The button's menu: the first item installs into DCS.
        wine.click_control(window, "&Install the export script...")
        time.sleep(1.0)
        wine.xdotool("key", "Down", "Return")
        wait_for(lambda: "installed the export script in" in (status_text(wine.main_window()) or ""),
                 15, "the window to say what the button did")
        said = status_text(wine.main_window())
        check("in DCS: installed and up to date" in said, f"after the button: {said!r}")
        check((games / "DCS" / "Scripts" / "Export.lua").read_bytes() == line,
              f"DCS's new Export.lua: {(games / 'DCS' / 'Scripts' / 'Export.lua').read_bytes()!r}")
        check(export_lua.read_bytes() == two_tools, "the button changed the other folder")

        # What the listener hears: the demo sender at its rate, then at 20 a second.
        sim = Path(args.render).parent / "tavolir-sim"
        for rate, words in ((None, "receiving 2.0 samples/s from 127.0.0.1"),
                            ("20", "samples arrive at 20/s: fuel flow and bingo assume 2/s")):
            sender = subprocess.Popen([str(sim), "--port", str(PORT)] +
                                      (["--rate", rate] if rate else []),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(lambda: words in (status_text(wine.main_window()) or ""), 20,
                         f"the window to say {words!r}")
            finally:
                sender.terminate()
                sender.wait(timeout=10)
            wait_for(lambda: f"waiting for the simulator on port {PORT}" in
                     (status_text(wine.main_window()) or ""), 20, "waiting again")
        close_and_wait(app, wine)
    finally:
        app.stop()
        # The tests after this one see a Saved Games without the simulator.
        shutil.rmtree(games / "DCS", ignore_errors=True)
        shutil.rmtree(games / "DCS.openbeta", ignore_errors=True)


def test_browser_view(wine, folders, render, args):
    """Chromium on the applet's view: the same frames as the LCD and
    tavolir-render, soft and media keys clicked in the browser act as the
    keyboard's, /frame.png, and the view's safety rules."""
    app = Tavolir(wine, folders["stub"], "browser")
    browser = Browser(wine.work)
    try:
        wait_hidden_in_tray(wine, app)
        wait_for(lambda: len(app.frames()) >= 3, 10, "start-up frames")
        check(not any(w["class"] == "#32770" and w["visible"] for w in wine.windows()),
              "a message box with the LCD present")
        browser.open()
        template = render.frame([])
        browser.wait(template, "flight template in the browser")
        check_frame(app.frames()[-1], template, "flight template on the LCD")
        check(frame_png(query="?scale=1") == template, "/frame.png differs from the template")

        flight, failures = sample("flight"), sample("failures")
        app.connect()
        for count in range(3):
            frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3), "flight page on the LCD")
        browser.wait(frame, "flight page in the browser")
        picture = wine.work / "browser-view.png"
        browser.screenshot(picture)
        if args.update_docs:
            shutil.copy2(picture, REPO / "docs" / "windows-browser-view.png")
        samples = [flight] * 3 + [failures]
        frame = app.send(failures, expected_frames=2, what="failure page (drawn and sent)")
        check_frame(frame, render.frame(samples), "failure page on the LCD")
        browser.wait(frame, "failure page in the browser")

        # Soft keys clicked in the browser: pressed and released as on the
        # keyboard. A goes back to the flight page (sent by the next sample,
        # as a client is connected), B draws and sends the airfield page once.
        before = len(app.frames())
        browser.click("A")
        time.sleep(0.5)
        check(len(app.frames()) == before, "key A from the browser sent the canvas")
        browser.click("B")
        frame = app.new_frames(before, 1, "airfield page after B in the browser")
        # (The airfield page shows no telemetry: the render tool draws it from the
        # flight samples alone, its failure sample would switch pages.)
        check_frame(frame, render.frame([flight] * 3, "--page", "airfield"), "airfield page")
        browser.wait(frame, "airfield page in the browser")
        # A media key clicked in the browser reaches the media-key handlers (the
        # button is named by its identifier in the server's /keys.js).
        before = len(app.frames())
        browser.click("PlayPause")
        frame = app.new_frames(before, 1, "airfield page after Play/Pause in the browser")
        check_frame(frame, render.frame([flight] * 3, "--page", "airfield", "--airfield", "20"),
                    "airfield page 20")
        browser.wait(frame, "airfield page 20 in the browser")
        doubled = bytes(frame[(y // 2) * 160 + x // 2] for y in range(86) for x in range(320))
        check(frame_png(wine.work / "frame.png", "?scale=2&look=lcd") == doubled,
              "/frame.png at scale 2 differs from the LCD")

        # Only this computer's pages may open the view's WebSocket.
        host = f"127.0.0.1:{WEB_PORT}"
        check(http_status(upgrade_request(host, "http://example.com")) == 403,
              "a foreign Origin was not refused")
        check(http_status(upgrade_request(host, f"http://{host}")) == 101,
              "the view's own Origin was refused")
        check(http_status("GET / HTTP/1.1\r\nHost: tavolir.example.com\r\n\r\n") == 403,
              "a foreign Host name was served on loopback")

        # Closing the window stops the server's thread: the program ends.
        close_and_wait(app, wine)
    finally:
        browser.close()
        app.stop()


def with_values(text, **values):
    """A sample with some of its values replaced."""
    for key, value in values.items():
        text, count = re.subn(rf"(?<=;){key}=[^;]*;", f"{key}={value};", text)
        check(count == 1, f"no {key} in the sample")
    return text


def test_browser_view_map(wine, folders, render, args):
    """The map beside the LCD in the applet's view: the tables arrive when a
    map opens (again after it is reopened), each sample moves the aircraft and
    fills the fuel strip, and closing the window with a map open ends the
    program."""
    app = Tavolir(wine, folders["stub"], "browser-map")
    browser = Browser(wine.work)
    try:
        tray = wait_hidden_in_tray(wine, app)
        wait_for(lambda: len(app.frames()) >= 3, 10, "start-up frames")
        tables = browser.open_map()
        check(len(tables["airfields"]) == 21 and any("Anapa" in n for n in tables["airfields"]),
              f"airfields on the map: {tables['airfields']}")
        check(len(tables["bullseyes"]) == 5, f"bullseye points on the map: {tables['bullseyes']}")

        app.connect()
        first = with_values(sample("flight"), lat="44.61", lon="38.92", tki="3000", tke="1200")
        app.send(first)
        shown = browser.map_sample(44.61, "first sample on the map")
        check(shown["lon"] == 38.92 and shown["fuel"] == 4200, f"first sample: {shown}")
        check(re.sub(r"\D", "", shown["fuelText"]) == "4200", f"fuel strip: {shown['fuelText']}")
        # North-west of there: the aircraft symbol moves up and left.
        second = with_values(sample("flight"), lat="44.9", lon="38.1", tki="2000", tke="345")
        app.send(second)
        moved = browser.map_sample(44.9, "second sample on the map")
        dx = moved["aircraft"][0] - shown["aircraft"][0]
        dy = moved["aircraft"][1] - shown["aircraft"][1]
        check(dx < -20 and dy < -20, f"the aircraft moved by {dx:.1f}, {dy:.1f}")
        check(re.sub(r"\D", "", moved["fuelText"]) == "2345", f"fuel strip: {moved['fuelText']}")
        check(moved["trail"] == 2, f"trail of {moved['trail']} points")
        browser.screenshot(wine.work / "browser-view-map.png")

        # The last map closed lets the engine go; a new one wakes it again and
        # gets the tables and the samples that follow.
        tables = browser.open_map()
        check(len(tables["airfields"]) == 21, "tables for the reopened map")
        third = with_values(sample("flight"), lat="44.7", lon="38.5", tki="1500", tke="0")
        app.send(third)
        again = browser.map_sample(44.7, "a sample on the reopened map")
        check(again["fuel"] == 1500 and again["samples"] == 1, f"reopened map: {again}")
        check(again["bullseyes"][0] == [45, 37], f"the user's bullseye: {again['bullseyes']}")

        # The user's bullseye moved in the window (North degrees 45 -> 46): the
        # map gets the tables again with the next sample.
        wine.xdotool("mousemove", *tray, "click", "--repeat", "2", "--delay", "80", "1")
        window = wait_for(lambda: (w := wine.main_window()) and w["visible"] and w, 10,
                          "the window from the tray")
        spin = min((c for c in window["children"] if c["class"] == "msctls_updown32"),
                   key=lambda c: (c["rect"][1], c["rect"][0]))
        e_left, e_top, e_right, e_bottom = spin["rect"]
        wine.xdotool("mousemove", (e_left + e_right) // 2, e_top + 4, "click", "1")
        wait_for(lambda: [c["title"] for c in wine.main_window()["children"]
                          if c["class"] == "Edit"][0] == "46", 5, "North degrees 46")
        fourth = with_values(sample("flight"), lat="44.8", lon="38.5")
        app.send(fourth)
        moved = browser.map_sample(44.8, "a sample after the bullseye moved")
        check(moved["bullseyes"][0] == [46, 37] and moved["tablesCount"] == again["tablesCount"] + 1,
              f"tables after the bullseye moved: {moved['bullseyes']}, "
              f"{moved['tablesCount']} tables")

        # Closing the window with a map open stops the server's thread.
        close_and_wait(app, wine)
    finally:
        browser.close()
        app.stop()


def test_browser_view_without_library(wine, folders, render, args):
    """No LCD library: the start-up words name the browser view, which
    follows the telemetry and takes keys all the same."""
    app = Tavolir(wine, folders["nolib"], "browser-nolib")
    browser = Browser(wine.work)
    try:
        start_up_words(wine, app, IN_BROWSER, "no library")
        browser.open()
        browser.wait(render.frame([]), "flight template without an LCD")
        flight = sample("flight")
        app.connect()
        for count in range(3):
            app.client.sendall(flight.encode())
            time.sleep(0.3)
        browser.wait(render.frame([flight] * 3), "flight page without an LCD")
        browser.click("B")
        browser.wait(render.frame([flight] * 3, "--page", "airfield"),
                     "airfield page after B without an LCD")
        check(not app.frames(), "frames reached a library that is not there")
        close_and_wait(app, wine)
    finally:
        browser.close()
        app.stop()


def test_browser_view_port_taken(wine, folders, render, args):
    """Another program holds port 7080: no message box, the applet runs on
    with its LCD, and the link opens the readme instead of the view."""
    with socket.create_server(("127.0.0.1", WEB_PORT)) as holder:
        app = Tavolir(wine, folders["stub"], "web-port-taken")
        try:
            tray = wait_hidden_in_tray(wine, app)
            check(not any(w["class"] == "#32770" and w["visible"] for w in wine.windows()),
                  "a message box for the taken port")
            flight = sample("flight")
            app.connect()
            for count in range(3):
                frame = app.send(flight)
            check_frame(frame, render.frame([flight] * 3), "flight page with the port taken")
            holder.settimeout(5)
            with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=5):
                accepted, _ = holder.accept()  # the port is still the other program's
                accepted.close()
            window = show_window(wine, tray)
            time.sleep(0.5)
            wine.save_window_picture(window["rect"], wine.work / "web-port-taken.png")
            check_link_opens_readme(wine, window)
            close_and_wait(app, wine)
        finally:
            app.stop()


def test_web_off_and_settings(wine, folders, render, args):
    """--web off serves nothing and is remembered with the bullseye inputs in
    %APPDATA%\\Tavolir\\settings.ini; a damaged file means the defaults."""
    path = settings_file(wine)
    app = Tavolir(wine, folders["stub"], "web-off", args=["-zumtax", "--web", "off"])
    try:
        tray = wait_hidden_in_tray(wine, app)
        check(not web_port_open(), "--web off: the browser view answers")
        window = show_window(wine, tray)
        check_link_opens_readme(wine, window)
        spin = min((c for c in window["children"] if c["class"] == "msctls_updown32"),
                   key=lambda c: (c["rect"][1], c["rect"][0]))
        left, top, right, bottom = spin["rect"]
        wine.xdotool("mousemove", (left + right) // 2, top + 4, "click", "1")
        wait_for(lambda: spin_texts(wine)[0] == "46", 5, "North degrees 46")
        close_and_wait(app, wine)
    finally:
        app.stop()
    text = path.read_text()
    check("NorthDegrees=46" in text and "Address=off" in text, f"settings written:\n{text}")
    check(not path.with_name("settings.ini.new").exists(), "a half-written file was left")

    # The next start, without options, remembers both.
    app = Tavolir(wine, folders["stub"], "remembered", keep_settings=True)
    try:
        tray = wait_hidden_in_tray(wine, app)
        check(not web_port_open(), "the remembered --web off was forgotten")
        show_window(wine, tray)
        check(spin_texts(wine) == ["46", "0", "0", "37", "0", "0"],
              f"spin edits after a restart: {spin_texts(wine)}")
        flight = sample("flight")
        app.connect()
        for count in range(3):
            frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3, "--bullseye-north", "46:0:0"),
                    "flight page with the remembered bullseye")
        close_and_wait(app, wine)
    finally:
        app.stop()

    # A damaged file: the defaults, the view on again, no message.
    path.write_bytes(b"\x00\xff[Bullseye]\nNorthDegrees=99\n[BrowserView]\nAddress=7080\n\xfe")
    app = Tavolir(wine, folders["stub"], "damaged-settings", keep_settings=True)
    try:
        tray = wait_hidden_in_tray(wine, app)
        check(web_port_open(), "the view is not on by default after a damaged file")
        show_window(wine, tray)
        check(spin_texts(wine) == ["45", "0", "0", "37", "0", "0"],
              f"spin edits after a damaged file: {spin_texts(wine)}")
        close_and_wait(app, wine)
    finally:
        app.stop()


def test_lcd_comes_back(wine, folders, render, args):
    """A late start, a replug and a restart of the keyboard software: Tavolir
    runs on, says nothing after the start-up words (which go once the LCD is
    there), and the LCD shows the
    current frame within 2 s of being back; soft-button reports of a
    connection that is gone change nothing."""
    flight, failures = sample("flight"), sample("failures")
    app = Tavolir(wine, folders["stub"], "comes-back", keyboard="stopped")

    def back_within_2s(expected, what):
        before = len(app.frames())
        app.set_keyboard("present")
        began = time.monotonic()
        wait_for(lambda: len(f := app.frames()) > before and f[-1] == expected, 2.0,
                 f"{what}: the current frame on the LCD")
        time.sleep(0.3)  # the blank frame and the canvas, nothing more
        check(len(app.frames()) == before + 2, f"{what}: {len(app.frames()) - before} frames "
              "instead of a blank one and the canvas")
        print(f"  {what}: back after {time.monotonic() - began:.2f} s", flush=True)

    try:
        # Late start: the keyboard software is not running yet (the words
        # name the browser view, on by default).
        start_up_words(wine, app, IN_BROWSER, "late start")
        time.sleep(2.5)
        # About one a second since the start.
        attempts = sum(1 for line in app.log() if line.startswith("connect "))
        elapsed = time.monotonic() - app.started
        check(2 <= attempts <= elapsed + 2, f"{attempts} connection attempts in {elapsed:.1f} s")
        check(not app.frames(), "frames were sent without an LCD")
        back_within_2s(render.frame([]), "late start")
        # The words about the missing LCD go once it is there.
        wait_for(lambda: IN_BROWSER not in status_text(wine.main_window()), 5,
                 "the start-up words to go with the LCD back")
        app.connect()
        for count in range(3):
            frame = app.send(flight)
        check_frame(frame, render.frame([flight] * 3), "flight page after the late start")

        samples = [flight] * 3
        for fault in ("unplugged", "stopped"):
            app.set_keyboard(fault)
            # The failed upload tells Tavolir; samples go on meanwhile.
            for count in range(4):
                app.client.sendall(flight.encode())
                samples.append(flight)
                time.sleep(0.6)
            before = len(app.frames())
            app.client.sendall(failures.encode())
            samples.append(failures)
            time.sleep(0.5)
            check(len(app.frames()) == before, f"{fault}: a frame reached a gone LCD")
            back_within_2s(render.frame(samples), fault)

        # The first connection's soft-button reports reach nothing; the
        # current one's do (key B: the airfield page).
        before = len(app.frames())
        with app.buttons_path.open("a") as buttons:
            buttons.write("stale 2\n")
        time.sleep(0.15)
        with app.buttons_path.open("a") as buttons:
            buttons.write("stale 0\n")
        time.sleep(0.5)
        check(len(app.frames()) == before, "a gone connection's soft key changed the page")
        app.soft_key(KEY_B)
        frame = app.new_frames(before, 1, "airfield page after key B")
        check_frame(frame, render.frame([flight], "--page", "airfield"), "airfield page")

        check(IN_BROWSER not in status_text(wine.main_window()), "the start-up words came back")
        check(no_message_box(wine), "a message box is open")
        close_and_wait(app, wine)
    finally:
        app.stop()


def cpu_seconds(pid):
    """User and system time of a process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wineserver_pid(wine):
    """The wineserver of this suite's prefix."""
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and "wineserver" in (entry / "comm").read_text() and \
                    f"WINEPREFIX={wine.env['WINEPREFIX']}\0".encode() in \
                    (entry / "environ").read_bytes():
                return int(entry.name)
        except OSError:
            pass
    return None


def test_garbage_flood(wine, folders, render, args):
    """64 strangers each writing 512 random bytes every 5 ms: the simulator's
    40 samples a second are still drawn, each one."""
    app = Tavolir(wine, folders["stub"], "flood")
    try:
        wait_hidden_in_tray(wine, app)
        server = wineserver_pid(wine)
        cpu, began = cpu_seconds(app.process.pid), time.monotonic()
        server_cpu = cpu_seconds(server) if server else 0
        rate, sent, garbage, closed = flood.measure(PORT, lambda: len(app.frames()))
        elapsed = time.monotonic() - began
        busy = (cpu_seconds(app.process.pid) - cpu) / elapsed
        server_busy = (cpu_seconds(server) - server_cpu) / elapsed if server else 0
        print(f"  tavolir64.exe under Wine, {flood.report(True, rate, sent, garbage, closed)}; "
              f"{busy:.0%} of a core, the wineserver {server_busy:.0%}", flush=True)
        check(rate >= 0.9 * sent, f"{rate:.1f} frames/s for {sent:.1f} samples/s under the flood")
        close_and_wait(app, wine)
    finally:
        app.stop()


def set_dpi(wine, dpi):
    """The desktop's scale (96 is 100 %, 144 is 150 %), for the programs started next."""
    reg = wine.work / "dpi.reg"
    reg.write_text("REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
                   f"\"LogPixels\"=dword:{dpi:08x}\n")
    # Each program reads it when it starts: Wine's session needs no restart.
    wine.run(["wine", "regedit", "/S", windows_path(reg)], timeout=60)


def test_window_scaling(wine, folders, render, args):
    """At 100 % and 150 % display scaling the window's designed pixel
    positions scale with it and nothing is clipped (pictures in the work
    folder); the status panel below them holds all its words."""
    try:
        for dpi in (96, 144):
            set_dpi(wine, dpi)
            app = Tavolir(wine, folders["nolib"], f"scale-{dpi}")
            try:
                window = start_up_words(wine, app, IN_BROWSER, f"{dpi} DPI")
                time.sleep(0.5)
                window = wine.main_window()
                picture = wine.work / f"main-window-{dpi * 100 // 96}.png"
                wine.save_window_picture(window["rect"], picture)
                print(f"  {dpi * 100 // 96} %: {picture}", flush=True)

                def scaled(value):
                    return value * dpi // 96
                left, top, right, bottom = window["client"]
                check(right - left == scaled(346), f"{dpi} DPI: client width {right - left}")
                # Centred on the screen, with the status panel's final height.
                frame = window["rect"]
                check(abs((frame[1] + frame[3]) // 2 - DESKTOP[1] // 2) <= 1 and
                      abs((frame[0] + frame[2]) // 2 - DESKTOP[0] // 2) <= 1,
                      f"{dpi} DPI: the window at {frame} is not centred")
                check(bottom - top > scaled(279), f"{dpi} DPI: no room for the status panel")
                places = {c["title"]: c["rect"] for c in window["children"]}
                for title, (x, y, width, height) in (("&Minimize", (90, 244, 75, 25)),
                                                     ("&Close", (181, 244, 75, 25)),
                                                     ("Bullseye", (64, 152, 218, 73))):
                    l, t, r, b = places[title]
                    got = (l - left, t - top, r - l, b - t)
                    want = tuple(map(scaled, (x, y, width, height)))
                    check(all(abs(g - w) <= 1 for g, w in zip(got, want)),
                          f"{dpi} DPI: {title} at {got}, not {want}")
                for child in window["children"]:
                    l, t, r, b = child["rect"]
                    check(left <= l and r <= right and top <= t and b <= bottom,
                          f"{dpi} DPI: {child['class']} {child['title']!r} at {child['rect']} "
                          f"lies outside the client area {window['client']}")
                status = next(c for c in window["children"] if c["class"] == "Static")
                lines = status_text(window).count("\n") + 1
                # Each line of the status wraps at most once at this width.
                check(status["rect"][3] - status["rect"][1] >= lines * scaled(13),
                      f"{dpi} DPI: the status panel is too low for {lines} lines")
                close_and_wait(app, wine)
            finally:
                app.stop()
    finally:
        set_dpi(wine, 96)


TESTS = [test_desktop_session, test_extras_and_decorated_library, test_lcd_failures,
         test_start_up_display_complete, test_one_copy, test_command_line, test_export_install,
         test_connection_cap, test_garbage_flood, test_port_taken, test_lcd_comes_back, test_browser_view,
         test_browser_view_map,
         test_browser_view_without_library, test_browser_view_port_taken,
         test_web_off_and_settings, test_window_scaling]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the mingw build folder")
    parser.add_argument("--render", type=Path, required=True, help="the Linux tavolir-render")
    parser.add_argument("--build32", type=Path,
                        help="the mingw32 build folder: its library is the one of the wrong "
                        "bitness")
    parser.add_argument("--update-docs", action="store_true",
                        help="save the pictures of the main window and the browser view "
                        "under docs/")
    parser.add_argument("-k", dest="only",
                        help="run only tests whose name contains this (or one of these, "
                        "comma-separated)")
    args = parser.parse_args()

    build = args.build.resolve()
    work = build / "wine-tests"
    work.mkdir(parents=True, exist_ok=True)
    build32 = args.build32.resolve() if args.build32 else None
    needed = [build / PROGRAM, build / "tests" / "sendkeys.exe", args.render]
    if build32:
        needed.append(build32 / "tests" / "stub" / "lgLcdLibWrapper.dll")
    for path in needed:
        if not path.exists():
            print(f"missing: {path}", file=sys.stderr)
            return 2
    def selected(test):
        return not args.only or any(part in test.__name__ for part in args.only.split(","))

    render = Renderer(args.render.resolve(), work)
    folders = prepare_folders(build, build32, work)

    wine = Wine(build, work)
    failed = []
    started = time.monotonic()
    try:
        wine.start()
        print(f"wine prefix ready in {time.monotonic() - started:.0f} s", flush=True)
        for test in TESTS:
            if not selected(test):
                continue
            began = time.monotonic()
            try:
                test(wine, folders, render, args)
                print(f"PASS {test.__name__} ({time.monotonic() - began:.0f} s)", flush=True)
            except Exception:  # report every failure, then run the next test
                failed.append(test.__name__)
                print(f"FAIL {test.__name__} ({time.monotonic() - began:.0f} s)", flush=True)
                traceback.print_exc()
                picture = work / f"failed-{test.__name__}.png"
                subprocess.run(["import", "-window", "root", str(picture)], env=wine.env,
                               timeout=60, check=False)
                print(f"screen at the failure: {picture}", flush=True)
    finally:
        wine.stop()
    ran = sum(1 for test in TESTS if selected(test))
    print(f"Wine: {ran - len(failed)} tests passed, {len(failed)} tests failed "
          f"({time.monotonic() - started:.0f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
