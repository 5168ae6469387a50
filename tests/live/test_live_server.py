"""kadmire-live --serve read by a plain HTTP client (no browser): the stream's updates against
their JSON Schema (docs/schema/live-event.schema.json) and against the log's rows, a stream
opened later that begins with the same history (after the whole session at a reduced resolution), and the server's refusals: any other path
is 404, a request line or a header over 8 KB is refused, a port in use is refused, a reset from the page resets the
maxima and one from anywhere else is refused, and by default nothing listens anywhere but at 127.0.0.1 (ss -ltn).

The meter reads a raw stream from its standard input, fed at about the pace of real time.

usage: test_live_server.py SOURCE_DIR KADMIRE_LIVE
"""

import http.client
import json
import math
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import jsonschema

source, kadmire_live = sys.argv[1:3]
RATE = 48000


def fail(message):
    sys.exit("FAIL: " + message)


with open(os.path.join(source, "docs", "schema", "live-event.schema.json")) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
reduced_validator = jsonschema.Draft202012Validator(schema["$defs"]["reduced"])


def piece(k, frames):
    """Frames k.. of the signal: a 1 kHz tone at the left whose level steps up every second, a
    500 Hz tone at the right that is on for 300 ms and off for 200 ms."""
    out = bytearray()
    for i in range(k, k + frames):
        t = i / RATE
        left = 2000 * (1 + int(t)) * math.sin(2 * math.pi * 1000 * t)
        right = 6000 * math.sin(2 * math.pi * 500 * t) if (t % 0.5) < 0.3 else 0.0
        out += struct.pack("<hh", round(left), round(right))
    return bytes(out)


def events(response, count=None, seconds=None, named=None):
    """The data of the stream's updates (JSON), until count of them or seconds have passed; the
    data of the events named otherwise (but dropped) go to named, as (name, data)."""
    got, until, data, name = [], time.monotonic() + (seconds or 1e9), [], "message"
    while (count is None or len(got) < count) and time.monotonic() < until:
        line = response.fp.readline()
        if not line:
            break
        line = line.decode().rstrip("\n")
        if line.startswith("data: "):
            data.append(line[6:])
        elif line.startswith("event: "):
            name = line[7:]
        elif line == "" and data:
            if name == "message":
                got.append(json.loads("\n".join(data)))
            elif named is not None and name != "dropped":
                named.append((name, json.loads("\n".join(data))))
            data, name = [], "message"
    return got


def raw_request(port, text):
    """The status of the answer to a request written as bytes (0: the connection closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(text)
        answer = b""
        try:
            while b"\r\n" not in answer:
                more = s.recv(4096)
                if not more:
                    break
                answer += more
        except ConnectionResetError:
            pass
    m = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return int(m.group(1)) if m else 0


with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
    log = os.path.join(work, "live.csv")
    meter = subprocess.Popen([kadmire_live, "--raw", f"{RATE},2,s16", "--serve", "0", "--log", log, "--digits", "report",
                              "--json", "-"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = 6.0
    feeding_error = []

    def feed():
        # About real time: a tenth of a second every tenth of a second.
        try:
            step = RATE // 10
            for k in range(0, int(seconds * RATE), step):
                meter.stdin.write(piece(k, step))
                meter.stdin.flush()
                time.sleep(0.1)
            meter.stdin.close()
        except Exception as e:  # noqa: BLE001 (reported by the main thread)
            feeding_error.append(e)

    try:
        first_line = meter.stderr.readline().decode()
        m = re.fullmatch(r"kadmire-live: the live page is at http://127\.0\.0\.1:(\d+)/ \(point a browser there\)\n", first_line)
        if not m:
            fail(f"standard error does not say where the page is: {first_line!r}")
        port = int(m.group(1))
        if port == 0:
            fail("the port printed is 0, not the one chosen")
        feeder = threading.Thread(target=feed)
        feeder.start()

        # By default the server listens at 127.0.0.1 only.
        listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
        addresses = [fields[3] for fields in (line.split() for line in listening.splitlines())
                     if len(fields) > 3 and fields[3].rsplit(":", 1)[-1] == str(port)]
        if addresses != [f"127.0.0.1:{port}"]:
            fail(f"the sockets listening at port {port}: {addresses}, not 127.0.0.1 alone")

        # A second meter at the same port is refused (never two servers sharing the browsers).
        second_meter = subprocess.run([kadmire_live, "--raw", f"{RATE},2,s16", "--serve", str(port), "-"], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=30)
        if second_meter.returncode != 1 or f"--serve: cannot listen at 127.0.0.1 port {port}: " not in second_meter.stderr:
            fail(f"a second meter at port {port}: status {second_meter.returncode}, {second_meter.stderr!r}")

        # The page: HTML, its policy letting it connect to its own server and nowhere else.
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/")
        r = c.getresponse()
        page = r.read().decode()
        if r.status != 200 or not r.getheader("Content-Type", "").startswith("text/html"):
            fail(f"GET / answered {r.status} {r.getheader('Content-Type')}")
        policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page)
        if not policy or "connect-src 'self'" not in policy.group(1) or "default-src 'none'" not in policy.group(1):
            fail(f"the page's Content-Security-Policy: {policy.group(1) if policy else None}")

        # Any other path is not found, whatever the method.
        for method, path in (("GET", "/index.html"), ("GET", "/events/x"), ("GET", "/../etc/passwd"), ("POST", "/events"),
                             ("GET", "/reset"), ("PUT", "/"), ("GET", "//events")):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request(method, path, body=b"" if method != "GET" else None)
            status = c.getresponse().status
            if status not in (404, 405):
                fail(f"{method} {path} answered {status}, not 404")
            if method == "GET" and status != 404:
                fail(f"{method} {path} answered {status}, not 404")

        # Over 8 KB of request line, or of one header: refused (a 4xx answer or the connection closed).
        long_line = raw_request(port, b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        long_header = raw_request(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * 9000 + b"\r\n\r\n")
        for what, status in (("a request line", long_line), ("a header", long_header)):
            if not (status == 0 or 400 <= status < 500):
                fail(f"{what} of 9000 bytes answered {status}")
        if raw_request(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Short: " + b"a" * 4000 + b"\r\n\r\n") != 200:
            fail("a header of 4000 bytes is refused")
        # A page of another site cannot reset (its origin is its own), nor read the stream
        # through a name of its own that points here.
        for headers, what in (({"Origin": "http://example.com"}, "a reset from another site's page"), ({}, "a reset without an origin")):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("POST", "/reset", body=b"", headers=headers)
            if c.getresponse().status != 403:
                fail(f"{what} is not refused")
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/events", headers={"Host": f"rebound.example:{port}"})
        if c.getresponse().status != 403:
            fail("a stream asked for under another site's name is not refused")

        # Twelve streams open at once (raw sockets that read their answer's first line and then
        # nothing): a thirteenth is refused with 503, and the page is still answered; once they
        # close, a stream is taken again.
        held = []
        try:
            for _ in range(12):
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                if not s.recv(64).startswith(b"HTTP/1.1 200"):
                    fail("one of twelve streams opened at once is not answered 200")
                held.append(s)
            if raw_request(port, b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") != 503:
                fail("a thirteenth stream is not refused with 503")
            if raw_request(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") != 200:
                fail("the page is not answered while twelve streams are open")
        finally:
            for s in held:
                s.close()
        deadline = time.monotonic() + 15
        while raw_request(port, b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") != 200:
            if time.monotonic() > deadline:
                fail("streams closed by their browsers are not given up")
            time.sleep(0.2)

        # The stream: every update follows its schema.
        stream = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        stream.request("GET", "/events")
        r = stream.getresponse()
        if r.status != 200 or r.getheader("Content-Type") != "text/event-stream":
            fail(f"GET /events answered {r.status} {r.getheader('Content-Type')}")
        first = events(r, seconds=2.5)
        # A second client, later: it is sent the history first, the same updates.
        later = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        later.request("GET", "/events")
        before_second = []
        second = events(later.getresponse(), count=len(first), named=before_second)
        if len(first) < 15:
            fail(f"{len(first)} updates in 2.5 s")
        if second != first:
            fail("a stream opened later does not begin with the same updates")
        # A reset from the page (its origin this server): the maxima start afresh.
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("POST", "/reset", body=b"", headers={"Origin": f"http://127.0.0.1:{port}"})
        if c.getresponse().status != 204:
            fail("a reset from the page is refused")
        rest = events(r, seconds=30)
        updates = first + rest
        # The stream opened later began with the whole session at a reduced resolution: stretches end to end from the
        # first frame, each with the smallest and the largest of its frames' values, those of
        # the updates the first client read (from the start).
        if [name for name, _ in before_second] != ["reduced"]:
            fail(f"a stream opened later begins with the events {[name for name, _ in before_second]}, not reduced alone")
        reduced = before_second[0][1]
        errors = sorted(reduced_validator.iter_errors(reduced), key=str)
        if errors:
            fail(f"the reduced history does not follow its schema: {errors[0].message} at {list(errors[0].absolute_path)}")
        early = [f for u in updates for f in u["frames"]]
        n = reduced["stretch_frames"]
        if not reduced["stretches"] or len(reduced["stretches"]) > len(early) // n:
            fail(f"{len(reduced['stretches'])} stretches of {n} frames for the {len(early)} frames sent before")
        for c, stretch in enumerate(reduced["stretches"]):
            part = early[c * n:(c + 1) * n]
            expected = [part[0][0], part[-1][0]]
            for k in range(1, 19):
                present = [f[k] for f in part if f[k] is not None]
                expected += [min(present), max(present)] if present else [None, None]
            if stretch != expected:
                fail(f"reduced stretch {c}: {stretch}, the updates' frames give {expected}")
        reset = [u["figures"] for u in rest if u["figures"]["reset_at_s"] is not None]
        if not reset or reset[-1] is not rest[-1]["figures"]:
            fail("no update after the reset says when it was")
        at = reset[0]["reset_at_s"]
        if not all(f["max_short_term_sone_at_s"] is None or f["max_short_term_sone_at_s"] >= at for f in reset):
            fail(f"a maximum from before the reset at {at} s is still shown after it")
        for k, u in enumerate(updates):
            errors = sorted(validator.iter_errors(u), key=str)
            if errors:
                fail(f"update {k} does not follow its schema: {errors[0].message} at {list(errors[0].absolute_path)}")
        if not updates[-1]["ended"] or any(u["ended"] for u in updates[:-1]):
            fail("the last update, and only it, says the analysis ended")
        feeder.join()
        if feeding_error:
            fail(f"the meter stopped reading: {feeding_error[0]}")
        if meter.wait(30) != 0:
            fail(f"kadmire-live ended with status {meter.returncode}: {meter.stderr.read().decode()}")
    finally:
        if meter.poll() is None:
            meter.kill()
            meter.wait()

    # The frames of the stream, every tenth one in order, equal the log's rows (written at the
    # decimals of the stream), and the columns of the specific loudness follow one another.
    rows = {}
    with open(log) as f:
        for line in f:
            if line.startswith("# statistics_reset"):
                rows["reset"] = line
            if line[:1].isdigit():
                fields = line.rstrip("\n").split(",")
                rows[int(fields[0])] = fields[1:]
    if "reset" not in rows:
        fail("the log does not say the statistics were reset")
    del rows["reset"]
    frames = [f for u in updates for f in u["frames"]]
    if [f[0] for f in frames] != list(range(0, 10 * len(frames), 10)):
        fail("the stream's frames are not every tenth frame in order")
    if len(frames) < len(rows) // 10:
        fail(f"{len(frames)} frames streamed of {len(rows)} logged")
    # The same decimal numbers (JSON drops a last zero: 45.4 for the log's 45.40).
    for f in frames:
        if f[1:7] != [float(v) for v in rows[f[0]]]:
            fail(f"frame {f[0]} ms: the stream has {f[1:7]}, the log {rows[f[0]]}")
    patterns = [u["pattern"] for u in updates if u["pattern"]]
    column = 0
    for p in patterns:
        if p["first_column"] != column or len(p["left"]) != 150 * p["columns"] or len(p["right"]) != 150 * p["columns"]:
            fail(f"pattern columns from {p['first_column']}, expected {column}")
        column += p["columns"]
    if column < len(rows) // 40:
        fail(f"{column} columns of the specific loudness for {len(rows)} frames")
    # The left ear's 1 kHz tone peaks at its place on the grid (15.6 Cam, 1.75 + 0.25 k).
    p = patterns[len(patterns) // 2]
    left = p["left"][:150]
    peak_cam = 1.75 + 0.25 * max(range(150), key=lambda k: left[k])
    if abs(peak_cam - 15.6) > 0.75:
        fail(f"the left ear's specific loudness peaks at {peak_cam} Cam, not about 15.6 (1 kHz)")
print("ok")
