"""The simulator and cartreach-web for the page's tests: each test gets its own, on 127.0.0.1,
and every process is stopped at the end of it."""

import json
import math
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

import pytest

# The servo's position map: raw 0..1023 spans +-2.6179938 rad; servo 3 is mounted mirrored.
ANGLE_LIMIT = 2.6179938
RAW_SPAN = 1023.0
L1_MM = 50.0
L2_MM = 50.0
PEN_UP_DEG = -70.0
PEN_DOWN_DEG = -90.0


def raw_of_degrees(degrees):
    return (math.radians(degrees) + ANGLE_LIMIT) * RAW_SPAN / (2.0 * ANGLE_LIMIT)


def angle_of_raw(raw):
    return (2.0 * ANGLE_LIMIT / RAW_SPAN) * raw - ANGLE_LIMIT


def tip_of_raw(raw1, raw3, horns=(0.0, 0.0)):
    """The tip [x, y] in mm of the servos' raw positions, worked out here; horns: what servos 1
    and 3 read more than their joints' true angles [deg] (the simulator's --horn-offset)."""
    q1 = angle_of_raw(raw1) - math.radians(horns[0])
    q2 = -(angle_of_raw(raw3) - math.radians(horns[1]))
    return (L1_MM * math.cos(q1) + L2_MM * math.cos(q1 + q2),
            L1_MM * math.sin(q1) + L2_MM * math.sin(q1 + q2))


def pen_is_up(raw2):
    return abs(raw2 - raw_of_degrees(PEN_UP_DEG)) <= 3


def pen_is_down(raw2, degrees=PEN_DOWN_DEG):
    return abs(raw2 - raw_of_degrees(degrees)) <= 3


def trace_image(args, device, arm_file="", timeout=120):
    """traceImage run with args on the device (no arm file unless given)."""
    return subprocess.run([os.environ["CARTREACH_TRACE_IMAGE"], *args],
                          env=dict(os.environ, CARTREACH_DEVICE=device, CARTREACH_ARM=arm_file,
                                   QT_QPA_PLATFORM="offscreen"),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def read_log(path):
    with open(path, errors="replace") as log:
        return log.read()


class Simulator:
    def __init__(self, program, workdir, extra=()):
        self.link = os.path.join(workdir, "tty")
        self.state = os.path.join(workdir, "state.txt")
        self.trace = os.path.join(workdir, "trace.csv")
        self.log = os.path.join(workdir, "servosim.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                [program, "--link", self.link, "--state", self.state, "--trace", self.trace,
                 "--links", "5", "5", *extra], stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10.0
        while "servosim: serving IDs " not in read_log(self.log):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the simulator did not start: " + read_log(self.log))
            time.sleep(0.05)

    def stop(self):
        """SIGTERM, then the final state: {id: {"goal": raw, "present": raw, ...}}."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)
        servos = {}
        if os.path.exists(self.state):
            with open(self.state) as state:
                for line in state:
                    words = line.split()
                    if words and words[0] == "servo":
                        servos[int(words[1])] = dict(
                            zip(words[2::2], (int(w) for w in words[3::2])))
        return servos

    def rows(self):
        """The trace as [(t_ms, id, goal, present)]."""
        rows = []
        with open(self.trace) as trace:
            for line in trace:
                fields = line.strip().split(",")
                if len(fields) == 4 and all(f.lstrip("-").isdigit() for f in fields):
                    rows.append(tuple(int(f) for f in fields))
        return rows

    def moments(self):
        """The trace as [(t_ms, {id: present})], each moment holding all three servos."""
        moments = {}
        for t, servo, _, present in self.rows():
            moments.setdefault(t, {})[servo] = present
        return [(t, p) for t, p in sorted(moments.items()) if len(p) == 3]

    def goals(self):
        """Every (t_ms, id, goal) of the trace."""
        return [(t, servo, goal) for t, servo, goal, _ in self.rows()]

    def pen_down_tips(self, pen_down_deg=PEN_DOWN_DEG, horns=(0.0, 0.0)):
        return [tip_of_raw(p[1], p[3], horns) for _, p in self.moments()
                if pen_is_down(p[2], pen_down_deg)]


class Response:
    def __init__(self, status, body):
        self.status = status
        self.body = body

    def json(self):
        return json.loads(self.body)


class Server:
    """cartreach-web on a free port of 127.0.0.1, for one simulator."""

    def __init__(self, program, sim, workdir, port=None, args=("5", "5"), arm_file=""):
        self.port = port or free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.log = os.path.join(workdir, "web-%d.log" % self.port)
        # No arm file unless the test gives one.
        environment = dict(os.environ, CARTREACH_DEVICE=sim.link, CARTREACH_ARM=arm_file)
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                [program, *args, "--listen", "127.0.0.1:%d" % self.port],
                stdout=log, stderr=subprocess.STDOUT, env=environment)
        deadline = time.monotonic() + 10.0
        while "cartreach-web: serving " not in read_log(self.log):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the server did not start: " + read_log(self.log))
            time.sleep(0.05)
        self.token = ""
        self._listening = None

    def request(self, method, path, body=None, raw=None, token=None, timeout=30):
        headers = {}
        token = self.token if token is None else token
        if token:
            headers["X-Control-Token"] = token
        data = raw
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        if data is None and method in ("POST", "PUT", "DELETE"):
            data = b""
        request = urllib.request.Request(self.base + path, data=data, headers=headers,
                                         method=method)
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return Response(answer.status, answer.read())
        except urllib.error.HTTPError as error:
            return Response(error.code, error.read())

    def take_control(self):
        answer = self.request("POST", "/api/control", token="")
        assert answer.status == 200, answer.body
        self.token = answer.json()["token"]
        return self.token

    def stay(self):
        """Keeps the controlling page's live view open (as a page would) until the test ends."""
        stop = threading.Event()

        def read():
            request = urllib.request.Request(self.base + "/api/events?token=" + self.token)
            try:
                with urllib.request.urlopen(request, timeout=60) as events:
                    while not stop.is_set() and events.readline():
                        pass
            except OSError:
                pass

        thread = threading.Thread(target=read, daemon=True)
        thread.start()
        self._listening = stop

    def state(self):
        answer = self.request("GET", "/api/state")
        assert answer.status == 200
        return answer.json()

    def wait_for(self, predicate, seconds=60.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            state = self.state()
            if predicate(state):
                return state
            time.sleep(0.05)
        raise AssertionError("not reached in %g s: %s" % (seconds, self.state()))

    def stop(self, sig=signal.SIGTERM):
        if self._listening:
            self._listening.set()
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


@pytest.fixture
def rig():
    """rig() -> (simulator, server); rig.server(sim) starts another server on the same arm."""
    servosim = os.environ.get("CARTREACH_SERVOSIM")
    web = os.environ.get("CARTREACH_WEB")
    if not servosim or not web:
        pytest.skip("CARTREACH_SERVOSIM or CARTREACH_WEB names no program")
    started = []
    with tempfile.TemporaryDirectory() as workdir:
        class Rig:
            sample = os.environ.get("CARTREACH_SAMPLE_IMAGE", "")
            drawing = os.environ.get("CARTREACH_LINE_DRAWING", "")
            directory = workdir

            def simulator(self, extra=()):
                sim = Simulator(servosim, tempfile.mkdtemp(dir=workdir), extra)
                started.append(sim)
                return sim

            def server(self, sim, port=None, args=("5", "5"), arm_file=""):
                server = Server(web, sim, workdir, port, args, arm_file)
                started.append(server)
                return server

            def __call__(self):
                sim = self.simulator()
                return sim, self.server(sim)

        yield Rig()
        for item in reversed(started):
            item.stop()
