#!/usr/bin/env python3
"""A garbage flood beside the simulator, measured by the simulator's frame rate.

While a sender streams 40 samples a second on its own connection (each one
different), 64 strangers each write 512 random bytes every 5 ms. The measure
is how many frames a second the program draws for the sender meanwhile.

Used by the Wine suite against tavolir64.exe, and runnable against the Linux
tavolir for the same figures side by side:

    flood.py linux build/default/tavolir [SECONDS]
"""

import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SAMPLE_INTERVAL = 0.025  # 40 samples a second
STRANGERS = 64
GARBAGE_BYTES = 512
GARBAGE_INTERVAL = 0.005
HERE = Path(__file__).resolve().parent


def sample(index):
    text = (HERE / "fixtures" / "flight.txt").read_text().strip()
    # A new heading and speed every time, so every frame differs.
    heading = f"hdg={(index % 628) / 100:.2f};"
    return text.replace("hdg=2.154;", heading).replace("ias=180.6;", f"ias={150 + index % 50};")


class Sender(threading.Thread):
    def __init__(self, port):
        super().__init__(daemon=True)
        self.connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.stopping = threading.Event()
        self.sent = 0

    def run(self):
        next_time = time.monotonic()
        while not self.stopping.is_set():
            self.connection.sendall(sample(self.sent).encode())
            self.sent += 1
            next_time += SAMPLE_INTERVAL
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def stop(self):
        self.stopping.set()
        self.join()


class Flood(threading.Thread):
    """The strangers, all written from one thread, in rounds every 5 ms."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.connections = [socket.create_connection(("127.0.0.1", port), timeout=10)
                            for _ in range(STRANGERS)]
        for connection in self.connections:
            connection.setblocking(False)
        self.stopping = threading.Event()
        self.written = 0
        self.closed = 0
        generator = random.Random(7070)
        # Random bytes never hold the sample marker ("src=export.lua;").
        self.chunks = [bytes(generator.getrandbits(8) for _ in range(GARBAGE_BYTES))
                       for _ in range(16)]

    def run(self):
        next_time = time.monotonic()
        round_ = 0
        while not self.stopping.is_set():
            for index, connection in enumerate(self.connections):
                if connection is None:
                    continue
                try:
                    self.written += connection.send(self.chunks[(round_ + index) % 16])
                except BlockingIOError:
                    pass  # the program reads less than is sent: that is its business
                except OSError:
                    # Closed by the program to make room (the connection cap).
                    connection.close()
                    self.connections[index] = None
                    self.closed += 1
            round_ += 1
            next_time += GARBAGE_INTERVAL
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                next_time = time.monotonic()

    def stop(self):
        self.stopping.set()
        self.join()
        for connection in self.connections:
            if connection is not None:
                connection.close()


def measure(port, frame_count, seconds=5.0, flood=True):
    """(frames a second while flooded, samples a second sent, garbage MB/s written,
    strangers closed by the program)."""
    sender = Sender(port)
    sender.start()
    time.sleep(1.0)  # the stream runs before the flood starts
    strangers = Flood(port) if flood else None
    if strangers:
        strangers.start()
        time.sleep(0.5)
    first_frames, first_sent, began = frame_count(), sender.sent, time.monotonic()
    time.sleep(seconds)
    frames, sent, elapsed = frame_count(), sender.sent, time.monotonic() - began
    if strangers:
        strangers.stop()
    sender.stop()
    sender.connection.close()
    written = strangers.written if strangers else 0
    return ((frames - first_frames) / elapsed, (sent - first_sent) / elapsed,
            written / elapsed / 1e6, strangers.closed if strangers else 0)


def report(flood, rate, sent, garbage, closed):
    return (f"{'flood' if flood else 'no flood'}: {rate:.1f} frames/s for {sent:.1f} samples/s "
            f"sent; garbage {garbage:.2f} MB/s, {closed} strangers closed by the cap")


def linux(program, seconds):
    with tempfile.TemporaryDirectory() as folder:
        frames = Path(folder) / "frames.bin"
        err = Path(folder) / "err.txt"
        with open(err, "w") as errors:
            process = subprocess.Popen([program, "--bind", "127.0.0.1", "--port", "0", "--lcd",
                                        f"record:{frames}"], stderr=errors)
        try:
            deadline = time.monotonic() + 10
            port = None
            while port is None and time.monotonic() < deadline:
                text = err.read_text()
                if "listening on 127.0.0.1:" in text:
                    port = int(text.split("listening on 127.0.0.1:")[1].split()[0].strip(",;"))
                time.sleep(0.05)
            count = lambda: frames.stat().st_size // 6880 if frames.exists() else 0
            for flood in (False, True):
                print("Linux tavolir, " + report(flood, *measure(port, count, seconds, flood)),
                      flush=True)
        finally:
            process.terminate()
            process.wait(timeout=10)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "linux":
        linux(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 5.0)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
