#!/usr/bin/env python3
"""End-to-end tests of the 64-bit Windows program (tavolir64.exe) under Wine in Xvfb.

Tavolir runs against our test double of the LCD library, which writes every
bitmap it receives to a file and reports soft-button masks from a file; the
frames are compared with what the Linux tavolir-render draws for the same
samples and state. Media keys, window listings and dialog clicks go through a
small helper of ours running on the same Wine desktop; tray clicks are real X
mouse events on the virtual desktop.

Usage: wine_e2e.py --build BUILD_MINGW --render TAVOLIR_RENDER [--build32 BUILD_MINGW32]
                   [--update-docs]
"""

import argparse
import os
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
        self.env = None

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
            "WINEDEBUG": "-all",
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
                       "@=\"txtfile\"\n")
        self.run(["wine", "regedit", "/S", windows_path(reg)], timeout=60)
        # wineboot left a desktop without that setting running: start afresh.
        self.run(["wineserver", "-k"], timeout=60)
        self.run(["wineserver", "-w"], timeout=60)

    def stop(self):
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
            raise TestFailure(f"{command[:3]} failed ({code}): {stderr[-500:]}")
        return stdout

    def helper_run(self, *args):
        return self.run(["wine", str(self.helper), *map(str, args)], timeout=60)

    def press_media_keys(self, *keys):
        self.helper_run("key", *(hex(key) for key in keys))

    def windows(self):
        """Top-level windows of the Wine desktop, each with its controls."""
        tops = []
        for line in self.helper_run("windows").splitlines():
            fields = line.split("\t")
            if len(fields) != 9:
                continue
            kind, _, visible, class_name, title, *rect = fields
            entry = {"visible": visible == "1", "class": class_name, "title": title,
                     "rect": tuple(int(v) for v in rect), "children": []}
            if kind == "top":
                tops.append(entry)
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

    def __init__(self, wine, folder, name, args=(), fail=None, keyboard=None):
        self.wine = wine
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
        self.process = subprocess.Popen(["wine", str(folder / PROGRAM), *args], env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        self.client = None

    def alive(self):
        return self.process.poll() is None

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
        if library:
            shutil.copy2(library, folder)
        folders[name] = folder
    (folders["notadll"] / "lgLcdLibWrapper.dll").write_text("not a library\n")
    return folders


def client_origin(window):
    """Screen position of the main window's client area (346 x 279)."""
    left, top, right, bottom = window["rect"]
    border = (right - left - 346) // 2
    return left + border, bottom - border - 279


def wait_hidden_in_tray(wine):
    wait_for(lambda: (w := wine.main_window()) and not w["visible"], 20,
             "the main window to hide")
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
        tray = wait_hidden_in_tray(wine)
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

        # The web link opens the readme next to the program.
        x, y = client_origin(window)
        wine.xdotool("mousemove", x + 346 // 2, y + 117 + 6, "click", "1")
        reader = wait_for(lambda: next((w for w in wine.windows() if README in w["title"]), None),
                          30, "the readme opened by the web link")
        wine.helper_run("close", reader["class"])
        wait_for(lambda: not any(README in w["title"] for w in wine.windows()), 10,
                 "the readme's window to close")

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
        wait_hidden_in_tray(wine)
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


def test_lcd_failures(wine, folders, render, args):
    """Each failing step of the LCD connection, no library, a file that is no
    library, and a library of the other bitness: the start-up message, then
    Tavolir runs on without the LCD."""
    flight = sample("flight")
    cases = [(f"fail-{fail}", "stub", fail, last_call, CONNECT_ERROR)
             for fail, last_call in (("init", "init"), ("connect", "connect"),
                                     ("connect-handle", "connect"), ("enumerate", "enumerate"),
                                     ("open", "open"), ("open-handle", "open"))]
    cases += [("nolib", "nolib", None, None, CONNECT_ERROR),
              ("notadll", "notadll", None, None, CONNECT_ERROR)]
    if "wrongbits" in folders:
        cases.append(("wrongbits", "wrongbits", None, None, WRONG_BITNESS))
    for name, folder, fail, last_call, message in cases:
        app = Tavolir(wine, folders[folder], name, fail=fail)
        try:
            box = wait_for(lambda: wine.dialog(message), 20, f"{name}: the start-up message")
            calls = [line.split()[0] for line in app.log()]
            check((calls[-1] if calls else None) == last_call,
                  f"{name}: library calls {calls} do not stop at {last_call}")
            # Telemetry is taken while the message is open and afterwards.
            app.connect()
            app.client.sendall(flight.encode())
            wine.click_control(box, "OK")
            window = wait_for(lambda: (w := wine.main_window()) and w["visible"] and w, 10,
                              f"{name}: the window after the message")
            check(wine.tray_icon() is not None, f"{name}: no tray icon")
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


def test_connection_cap(wine, folders, render, args):
    """Connections beyond the cap close the longest-silent ones; the client
    that sends samples is never among them and stays served."""
    flight = sample("flight")
    app = Tavolir(wine, folders["stub"], "cap")
    idle = []
    try:
        wait_hidden_in_tray(wine)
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
    """Another program holds port 7070: the socket error is shown, start-up
    stops there, and the window opens all the same."""
    with socket.create_server(("0.0.0.0", PORT)) as holder:
        app = Tavolir(wine, folders["stub"], "port-taken")
        try:
            box = wait_for(lambda: next((w for w in wine.windows() if w["class"] == "#32770"
                                         and w["visible"]), None), 20, "an error message")
            text = " ".join(c["title"] for c in box["children"])
            check("bind" in text and "10048" in text, f"error message: {text!r}")
            wine.click_control(box, "OK")
            wait_for(lambda: (w := wine.main_window()) and w["visible"], 10,
                     "the window after the error")
            check([line.split()[0] for line in app.log()] == [],
                  "the LCD was connected after the listener failed")
            close_and_wait(app, wine)
        finally:
            app.stop()


def test_lcd_comes_back(wine, folders, render, args):
    """A late start, a replug and a restart of the keyboard software: Tavolir
    runs on, says nothing after the start-up message, and the LCD shows the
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
        # Late start: the keyboard software is not running yet.
        box = wait_for(lambda: wine.dialog(CONNECT_ERROR), 20, "the start-up message")
        time.sleep(2.5)
        attempts = sum(1 for line in app.log() if line.startswith("connect "))
        check(2 <= attempts <= 5, f"{attempts} connection attempts in about 3 s")
        wine.click_control(box, "OK")
        wait_for(lambda: (w := wine.main_window()) and w["visible"], 10, "the window")
        check(not app.frames(), "frames were sent without an LCD")
        back_within_2s(render.frame([]), "late start")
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

        check(wine.dialog(CONNECT_ERROR) is None, "a message after the start-up one")
        check(sum(1 for w in wine.windows() if w["class"] == "#32770" and w["visible"]) == 0,
              "a message box is open")
        close_and_wait(app, wine)
    finally:
        app.stop()


TESTS = [test_desktop_session, test_extras_and_decorated_library, test_lcd_failures,
         test_connection_cap, test_port_taken, test_lcd_comes_back]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the mingw build folder")
    parser.add_argument("--render", type=Path, required=True, help="the Linux tavolir-render")
    parser.add_argument("--build32", type=Path,
                        help="the mingw32 build folder: its library is the one of the wrong "
                        "bitness")
    parser.add_argument("--update-docs", action="store_true",
                        help="save the main window's picture under docs/")
    parser.add_argument("-k", dest="only", help="run only tests whose name contains this")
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
    render = Renderer(args.render.resolve(), work)
    folders = prepare_folders(build, build32, work)

    wine = Wine(build, work)
    failed = []
    started = time.monotonic()
    try:
        wine.start()
        print(f"wine prefix ready in {time.monotonic() - started:.0f} s", flush=True)
        for test in TESTS:
            if args.only and args.only not in test.__name__:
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
    ran = sum(1 for test in TESTS if not args.only or args.only in test.__name__)
    print(f"Wine: {ran - len(failed)} tests passed, {len(failed)} tests failed "
          f"({time.monotonic() - started:.0f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
