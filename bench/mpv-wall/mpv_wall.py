#!/usr/bin/env python3
"""The video-wall pages played by what an operator would use instead of the client: one mpv
player per cell (software decoding, --vo=x11, --profile=low-latency), in tiled windows of the cell
size under Xvfb, on the same camera-like streams as files. Reports the players' CPU per shown
frame beside the bare decode + conversion figures of wall_bench from the same run. Prints
figures; never fails on time.

Run through bench/mpv-wall/mpv-wall, which installs mpv first when it is missing."""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

FPS = 25
PAGES = [
    # name, grid, cells in use
    ("main16", 4, 16),
    ("sub36", 6, 32),
]


def cpu_of(pid):
    """User + system seconds of a running process."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def start_xvfb(width, height):
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        xvfb.kill()
        raise SystemExit("mpv-wall: Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def ask(path, *command):
    """One JSON IPC request to a player; None when it does not answer."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            s.connect(path)
            s.sendall((json.dumps({"command": list(command)}) + "\n").encode())
            data = b""
            while b"\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        for line in data.decode(errors="replace").splitlines():
            reply = json.loads(line)
            if "error" in reply:
                return reply.get("data") if reply["error"] == "success" else None
    except (OSError, ValueError):
        return None
    return None


def play_page(mpv, display, work, streams, name, grid, used, screen, seconds):
    cell_w, cell_h = screen[0] // grid, screen[1] // grid
    frames_per_cell = seconds * FPS
    env = dict(os.environ, DISPLAY=display)
    players = []
    for cell in range(used):
        path = os.path.join(streams, f"{name}-cell{cell:02d}.h264")
        sock = os.path.join(work, f"{name}-{cell}.sock")
        x, y = (cell % grid) * cell_w, (cell // grid) * cell_h
        args = [mpv, "--no-config", "--profile=low-latency", "--vo=x11", "--hwdec=no", "--no-audio",
                "--keep-open=yes", "--no-osc", "--osd-level=0", "--no-input-default-bindings",
                "--no-border", f"--geometry={cell_w}x{cell_h}+{x}+{y}", "--no-keepaspect-window",
                "--demuxer-lavf-format=h264", f"--demuxer-lavf-o=framerate={FPS}",
                f"--input-ipc-server={sock}", "--really-quiet", path]
        log = open(os.path.join(work, f"{name}-{cell}.log"), "w")
        players.append((subprocess.Popen(args, env=env, stdout=log, stderr=log), sock, log))
    deadline = time.time() + seconds + 60
    # Start-up is left out: the count begins once every player shows frames, and ends on each
    # player's last frame, where it pauses (keep-open).
    def drops(sock):
        return (ask(sock, "get_property", "frame-drop-count") or 0) + \
            (ask(sock, "get_property", "decoder-frame-drop-count") or 0)
    begun = {}
    while len(begun) < len(players) and time.time() < deadline:
        time.sleep(0.1)
        for i, (proc, sock, _) in enumerate(players):
            if i not in begun and proc.poll() is None and (ask(sock, "get_property", "time-pos") or 0) >= 0.5:
                begun[i] = True
    start = {}
    for i, (proc, sock, _) in enumerate(players):
        # Raw streams carry no frame count; the frame shown is the time times the rate.
        start[i] = (cpu_of(proc.pid), round((ask(sock, "get_property", "time-pos") or 0) * FPS), drops(sock))
    counts = {}
    while len(counts) < len(players) and time.time() < deadline:
        time.sleep(0.5)
        for i, (proc, sock, _) in enumerate(players):
            if i in counts or proc.poll() is not None:
                continue
            if ask(sock, "get_property", "eof-reached") is True:
                cpu0, frame0, drops0 = start[i]
                counts[i] = (cpu_of(proc.pid) - cpu0, frames_per_cell - frame0, drops(sock) - drops0)
    for proc, sock, log in players:
        ask(sock, "quit")
    for proc, sock, log in players:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
    finished = len(counts)
    cpu = sum(c for c, _, _ in counts.values())
    frames = sum(f for _, f, _ in counts.values())
    dropped = sum(d for _, _, d in counts.values())
    return {"cell": (cell_w, cell_h), "cpu": cpu, "shown": frames - dropped, "dropped": dropped,
            "finished": finished, "players": len(players), "frames": frames}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="build folder with bin/wall_bench")
    parser.add_argument("--seconds", type=int, default=20, help="seconds of video per cell")
    parser.add_argument("--screen", default="1920x1080")
    args = parser.parse_args()
    mpv = shutil.which("mpv")
    if not mpv:
        print("mpv-wall: mpv is not installed (bench/mpv-wall/mpv-wall installs it)")
        return 0
    bench = os.path.join(args.build, "bin", "wall_bench")
    if not os.access(bench, os.X_OK):
        print(f"mpv-wall: build {bench} first (cmake --preset release)")
        return 0
    width, height = (int(v) for v in args.screen.split("x"))
    work = tempfile.mkdtemp(prefix="orla-mpv-wall.")
    streams = os.path.join(work, "streams")
    try:
        # The bare figures and the very streams the players get.
        subprocess.run([bench, "--seconds", str(args.seconds), "--screen", args.screen, "--dump", streams], check=True)
        version = subprocess.run([mpv, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
        print(f"mpv-wall: {version}; one player per cell, --vo=x11 --profile=low-latency --hwdec=no, Xvfb {args.screen}, "
              f"{args.seconds} s per cell, {os.cpu_count()} cores")
        xvfb, display = start_xvfb(width, height)
        try:
            for name, grid, used in PAGES:
                x_before = cpu_of(xvfb.pid)
                r = play_page(mpv, display, work, streams, name, grid, used, (width, height), args.seconds)
                x_cpu = cpu_of(xvfb.pid) - x_before
                per_frame = 1000.0 * r["cpu"] / r["shown"] if r["shown"] > 0 else 0.0
                print(f"{name}: {r['players']} players in {r['cell'][0]}x{r['cell'][1]} windows, "
                      f"{r['finished']} played to the end")
                print(f"  after start-up: shown {r['shown']} of {r['frames']} frames (dropped {r['dropped']}), players' CPU "
                      f"{r['cpu']:.2f} s = {per_frame:.3f} ms per shown frame, "
                      f"{r['cpu'] * FPS * r['players'] / max(1, r['frames']):.3f} CPU s per s of video; "
                      f"X server {x_cpu:.2f} s over the whole page")
        finally:
            xvfb.terminate()
            xvfb.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
