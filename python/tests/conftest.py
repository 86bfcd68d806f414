"""The servo simulator for the module's tests: one per test, always stopped."""

import math
import os
import signal
import subprocess
import tempfile
import time

import pytest

# The servo's position map (MotorChain.h): raw 0..1023 spans +-2.6179938 rad.
ANGLE_LIMIT = 2.6179938
RAW_SPAN = 1023.0


def raw_to_angle(raw):
    return (2.0 * ANGLE_LIMIT / RAW_SPAN) * raw - ANGLE_LIMIT


def raw_of_angle(angle):
    """The raw goal the servo is given for an angle [rad] (truncated, as the servo's map)."""
    return int(RAW_SPAN / (2.0 * ANGLE_LIMIT) * angle + RAW_SPAN / 2.0)


def tip_of_raw(raw1, raw3, l1, l2):
    """The tip [x, y] of the servos' raw positions, computed here and not by the module
    under test. Motor 3 is mounted mirrored."""
    q1 = raw_to_angle(raw1)
    q2 = -raw_to_angle(raw3)
    return (l1 * math.cos(q1) + l2 * math.cos(q1 + q2),
            l1 * math.sin(q1) + l2 * math.sin(q1 + q2))


class Simulator:
    def __init__(self, program, workdir, args):
        self.link = os.path.join(workdir, "tty")
        self.state = os.path.join(workdir, "state.txt")
        self.trace = os.path.join(workdir, "trace.csv")
        self._log = open(os.path.join(workdir, "servosim.log"), "w+")
        self._process = subprocess.Popen(
            [program, "--link", self.link, "--state", self.state, "--trace", self.trace] + args,
            stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10.0
        while not self._announced():
            if self._process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the simulator did not start: " + self._text())
            time.sleep(0.05)

    def _text(self):
        self._log.seek(0)
        return self._log.read()

    def _announced(self):
        return "servosim: serving IDs " in self._text()

    def stop(self):
        """SIGTERM, then the final state: {id: {"goal": raw, "present": raw, ...}}."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            self._process.wait(timeout=30)
        self._log.close()
        servos = {}
        if os.path.exists(self.state):
            with open(self.state) as state:
                for line in state:
                    words = line.split()
                    if words and words[0] == "servo":
                        values = dict(zip(words[2::2], (int(w) for w in words[3::2])))
                        servos[int(words[1])] = values
        return servos

    def trace_moments(self, ids=(1, 2, 3)):
        """[(time [ms], {id: (goal, present)})] for every moment the trace holds all three
        servos (of ids), in time order."""
        moments = {}
        with open(self.trace) as trace:
            for line in trace:
                fields = line.strip().split(",")
                if len(fields) == 4 and all(f.lstrip("-").isdigit() for f in fields):
                    moments.setdefault(int(fields[0]), {})[int(fields[1])] = (
                        int(fields[2]), int(fields[3]))
        return [(t, servos) for t, servos in sorted(moments.items())
                if all(i in servos for i in ids)]

    def trace_tips(self, l1, l2):
        """The tip at every moment the trace holds all three servos."""
        return [tip_of_raw(s[1][1], s[3][1], l1, l2) for _, s in self.trace_moments()]


@pytest.fixture(autouse=True)
def no_arm_file(monkeypatch):
    """No test reads the user's arm file: CARTREACH_ARM set and empty means none. A test
    that wants one names it."""
    monkeypatch.setenv("CARTREACH_ARM", "")


@pytest.fixture
def arm_file(tmp_path, monkeypatch):
    """arm_file(text) writes an arm file and names it in CARTREACH_ARM; returns its path."""
    def write(text):
        path = tmp_path / "arm.toml"
        path.write_text(text)
        monkeypatch.setenv("CARTREACH_ARM", str(path))
        return path
    return write


@pytest.fixture
def simulator():
    """simulator(*args) starts one; all are stopped at the end of the test."""
    program = os.environ.get("CARTREACH_SERVOSIM")
    if not program:
        pytest.skip("CARTREACH_SERVOSIM names no simulator")
    started = []
    with tempfile.TemporaryDirectory() as workdir:
        def start(*args):
            sim = Simulator(program, tempfile.mkdtemp(dir=workdir), list(args))
            started.append(sim)
            return sim
        yield start
        for sim in started:
            sim.stop()
