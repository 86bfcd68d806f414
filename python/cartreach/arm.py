"""The arm's verbs: open it, lift and lower the pen, move the tip along straight lines."""

from __future__ import annotations

import logging
import math
import os
import time
from typing import Any, Optional, Tuple

import numpy as np

from . import _cartreach

__all__ = ["Arm", "arm_settings", "default_device"]

_log = logging.getLogger("cartreach")

# The rate of the goals along a line [1/s] (the plotter's, so a step between goals stays short)
# and cartReach's stop distance [cm].
RATE: float = _cartreach.STREAM_RATE_HZ
STOP_DISTANCE: float = _cartreach.STOP_DISTANCE_CM
# Where the straight line is checked for reach, at most this far apart [cm].
_LINE_PROBE_CM = 0.05
# Between two reads while waiting for the arm [s].
_POLL_S = 0.01


def arm_settings() -> _cartreach.ArmSettings:
    """The arm's settings as cartReach's programs take them, read now: the defaults, under the
    arm file ($CARTREACH_ARM, else ~/.config/cartreach/arm.toml; CARTREACH_ARM set and empty:
    none), under CARTREACH_DEVICE for the device.

    ArmFileError (a ValueError) with one line naming the file, the line and the key when the
    file holds a bad key or value, or when it cannot be read.
    """
    return _cartreach.arm_settings()


def default_device() -> str:
    """The serial device of the servo bus: CARTREACH_DEVICE when it is set and not empty,
    else the arm file's device, else the build's default (/dev/ttyUSB0 unless configured)."""
    return arm_settings().device


def _positive(value: float, what: str) -> float:
    value = float(value)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"{what} must be finite and positive, not {value}")
    return value


class Arm:
    """The planar arm: links L1 and L2 [cm] on servos 1 and 3, the pen lift on servo 2.

    Arm(links=(10.0, 5.0)) describes the arm and touches nothing; open() connects it. As a
    context manager it opens on entry (unless open) and closes on exit, however the block
    ends. Links, device, baud rate and pen heights not given come from the arm file, then the
    defaults (links of 10 and 5 cm, default_device(), the pen at -70 degrees up and -90
    degrees down); the servos' IDs, zero offsets and reversals always come from the arm file
    (arm_settings()), applied between the arm's joints and the servos as every cartReach
    program applies them. A bad arm file raises ArmFileError here.

    Failures of the bus raise BusError; a goal the arm cannot reach raises ValueError before
    anything moves; an arm that does not arrive in time raises TimeoutError. Ctrl-C during a
    move leaves the arm at its last goal, a short step along the line.
    """

    def __init__(
        self,
        links: Optional[Tuple[float, float]] = None,
        device: Optional[str] = None,
        *,
        pen_up_deg: Optional[float] = None,
        pen_down_deg: Optional[float] = None,
        baud: Optional[int] = None,
    ) -> None:
        settings = arm_settings()
        l1, l2 = links if links is not None else settings.links_cm
        self.links: Tuple[float, float] = (_positive(l1, "L1"), _positive(l2, "L2"))
        self.device: str = device or settings.device
        self.baud: int = baud if baud is not None else settings.baud
        #: The middle joint's angles with the pen up and down [deg].
        self.pen_up_deg: float = float(pen_up_deg if pen_up_deg is not None
                                       else settings.pen_up_deg)
        self.pen_down_deg: float = float(pen_down_deg if pen_down_deg is not None
                                         else settings.pen_down_deg)
        self.pen_up_angle: float = _cartreach.deg2rad(self.pen_up_deg)
        self.pen_down_angle: float = _cartreach.deg2rad(self.pen_down_deg)
        #: The settings the arm was described with (the arm file's, read when it was made).
        self.settings: _cartreach.ArmSettings = settings
        self._chain = _cartreach.MotorChain()
        self._chain.set_calibration(settings)
        self._goal: Optional[np.ndarray] = None  # the last goal [q1, middle, q2] [rad]

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"Arm(links={self.links}, device={self.device!r}, {state})"

    @property
    def is_open(self) -> bool:
        """Whether the bus is open."""
        return self._chain.is_open

    def open(self) -> Arm:
        """Opens the bus at the device, switches the servos' torque on and reads where they
        stand (which becomes the goal). Returns the arm. BusError names the device, the cause
        and what to do."""
        if not self.is_open:
            self._chain.open(self.device, self.baud)
            try:
                self._chain.torque(True)
                self._goal = self._chain.read_joints()
            except BaseException:
                self._chain.close()
                raise
        return self

    def close(self, torque_off: bool = True) -> None:
        """Switches the torque off (unless torque_off is False) and closes the bus. Closing a
        closed arm does nothing."""
        if not self.is_open:
            return
        try:
            if torque_off:
                self._chain.torque(False)
        finally:
            self._chain.close()
            self._goal = None

    def __enter__(self) -> Arm:
        return self.open()

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        # A failure of the close does not hide the error that ended the block.
        try:
            self.close()
        except _cartreach.BusError as failure:
            if exc_type is None:
                raise
            _log.warning("closing the arm on %s: %s", self.device, failure)

    def _open_chain(self) -> Any:
        if not self.is_open:
            raise _cartreach.BusError(f"the arm on {self.device} is not open")
        return self._chain

    def joints(self) -> np.ndarray:
        """The servos' present angles [q1, middle joint, q2] [rad], as read now."""
        return self._open_chain().read_joints()

    def tip(self) -> Tuple[float, float]:
        """Where the tip stands now (x, y) [cm], from the servos' present angles."""
        q = self.joints()
        x, y = _cartreach.forward(q[0], q[2], *self.links)
        return (float(x), float(y))

    def wait(self, timeout: float = 5.0) -> None:
        """Waits until every servo stands at its last goal (within the arrival tolerance).
        TimeoutError after timeout seconds; BusError when the servos gave no answer in all
        that time."""
        chain = self._open_chain()
        deadline = time.monotonic() + _positive(timeout, "the timeout")
        answered = False
        while True:
            there = chain.at_goal(self._goal)
            if there:
                return
            answered = answered or there is not None
            if time.monotonic() > deadline:
                if not answered:
                    raise _cartreach.BusError(
                        f"lost the arm's bus on {self.device} (no answer for {timeout:g} s)")
                q = chain.read_joints()
                raise TimeoutError(
                    f"the arm did not arrive within {timeout:g} s: it stands at "
                    f"{np.degrees(q).round(1).tolist()} deg, its goal is "
                    f"{np.degrees(self._goal).round(1).tolist()} deg")
            time.sleep(_POLL_S)

    def _send(self, goal: np.ndarray) -> None:
        self._open_chain().stream_joints(goal)
        self._goal = goal

    def _pen(self, angle: float, wait: bool) -> None:
        self._open_chain()
        goal = np.array(self._goal, dtype=float)
        goal[1] = angle
        self._send(goal)
        if wait:
            self.wait()

    def pen_up(self, wait: bool = True) -> None:
        """Lifts the pen where the tip stands; waits until it is up unless wait is False."""
        self._pen(self.pen_up_angle, wait)

    def pen_down(self, wait: bool = True) -> None:
        """Lowers the pen where the tip stands; waits until it is down unless wait is False."""
        self._pen(self.pen_down_angle, wait)

    def _check_line(self, start: np.ndarray, target: np.ndarray, elbow_positive: bool) -> None:
        l1_mm, l2_mm = (length * _cartreach.MM_PER_CM for length in self.links)
        probes = max(1, math.ceil(float(np.linalg.norm(target - start)) / _LINE_PROBE_CM))
        for k in range(probes + 1):
            point = start + (target - start) * (k / probes)
            x_mm, y_mm = point * _cartreach.MM_PER_CM
            if _cartreach.reachable_joints(x_mm, y_mm, l1_mm, l2_mm, elbow_positive) is None:
                raise ValueError(
                    f"the line from ({start[0]:.3g}, {start[1]:.3g}) to ({target[0]:.3g}, "
                    f"{target[1]:.3g}) leaves the arm's reach at ({point[0]:.3g}, "
                    f"{point[1]:.3g}) cm (links {self.links[0]:g} and {self.links[1]:g} cm, "
                    f"joints within +-150 degrees)")

    def move_to(self, x: float, y: float, speed: float = 5.0, wait: bool = True) -> Tuple[float, float]:
        """Moves the tip along the straight line from its goal to (x, y) [cm] at speed
        [cm/s], the pen as it is.

        Every period (1/50 s) the goal moves along the line and cartReach's law steers the
        joints to it, no joint turning farther in a period than the servos' top speed allows;
        then the law brings the tip to within 0.1 cm of (x, y). ValueError, before anything
        moves, when the line leaves the arm's reach on the elbow branch it stands on. Unless
        wait is False it waits for the servos to arrive and returns where the tip stands
        (x, y) [cm]; else it returns the commanded tip.
        """
        self._open_chain()
        speed = _positive(speed, "the speed")
        target = np.array([float(x), float(y)])
        if not np.all(np.isfinite(target)):
            raise ValueError(f"the target ({x}, {y}) is not finite")
        l1, l2 = self.links
        goal = np.array(self._goal, dtype=float)
        start = np.array(_cartreach.forward(goal[0], goal[2], l1, l2), dtype=float)
        self._check_line(start, target, goal[2] >= 0.0)

        periods = max(1, math.ceil(float(np.linalg.norm(target - start)) / (speed / RATE)))
        # The line, then as many periods again at most to settle on the target.
        waypoints = [start + (target - start) * (k / periods) for k in range(1, periods + 1)]
        waypoints += [target] * max(int(RATE), periods)
        next_tick = time.monotonic()
        for k, waypoint in enumerate(waypoints):
            q1, q2, _held, _distance = _cartreach.control_step(
                goal[0], goal[2], l1, l2, waypoint[0], waypoint[1], 1.0, RATE)
            goal = np.array([q1, goal[1], q2])
            self._send(goal)
            next_tick += 1.0 / RATE
            time.sleep(max(0.0, next_tick - time.monotonic()))
            commanded = _cartreach.forward(goal[0], goal[2], l1, l2)
            if k + 1 >= periods and float(np.linalg.norm(commanded - target)) < STOP_DISTANCE:
                break
        else:
            _log.warning("the arm's goal ended %.3g cm from (%g, %g)",
                         float(np.linalg.norm(commanded - target)), x, y)
        if not wait:
            return (float(commanded[0]), float(commanded[1]))
        self.wait()
        return self.tip()

    def _refresh_goal(self) -> None:
        """Takes where the servos stand as the goal, after something else drove them. A
        silent arm keeps the old goal: the error of what drove it says why."""
        if self.is_open:
            try:
                self._goal = self._chain.read_joints()
            except _cartreach.BusError:
                pass
