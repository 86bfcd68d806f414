"""Drive a planar pen arm of three Protocol 2.0 servos, and draw with it.

The arm has two links (servos 1 and 3 unless the arm file says others) and a pen lift
(servo 2, the middle joint) on one serial bus. Lengths are in centimetres for the arm and in millimetres for drawings; angles
are in radians unless a name says degrees.

    import cartreach
    from cartreach import plot

    with cartreach.Arm() as arm:    # links, device, IDs, offsets, pen: the arm file's
        arm.pen_up()
        arm.move_to(8.0, 6.0)                        # a straight line [cm]
        drawing = plot.plan([[(60, 40), (100, 40), (100, 80)]], arm)   # polylines [mm]
        drawing.preview("preview.png")
        drawing.run(progress=print)                  # Ctrl-C stops it with the pen lifted

Arm         the arm's verbs: open, pen_up, pen_down, move_to, wait, tip, joints, close
plot        plan a drawing (polylines, an image, an SVG), preview it, run it on the arm
BusError    a failure on the servo bus, with the device, the cause and what to do
arm_settings()    the arm file over the defaults: device, baud, IDs, links, zero offsets,
                  reversals, pen heights (ArmFileError names a bad file's line and key)
default_device()  CARTREACH_DEVICE, else the arm file's device, else the build's default

The lower layers stay available: forward, inverse, differential, pseudo_inverse (the
kinematics), MotorChain (the driver, joint by joint) and Bus (a ping).

The driver's report lines go to the logging module, logger "cartreach" (INFO for what
succeeded, WARNING and ERROR for what did not), never to standard output. The package adds
no handler of its own: logging.basicConfig(level=logging.INFO) shows them.
"""

import logging as _logging

from ._cartreach import (
    ArmFileError,
    ArmSettings,
    BusError,
    Bus,
    MotorChain,
    JOINT_ANGLE_LIMIT,
    __version__,
    deg2rad,
    differential,
    forward,
    inverse,
    pseudo_inverse,
    rad2deg,
)
from .arm import Arm, arm_settings, default_device
from . import plot

_logging.getLogger("cartreach").addHandler(_logging.NullHandler())

__all__ = [
    "Arm",
    "ArmFileError",
    "ArmSettings",
    "Bus",
    "BusError",
    "JOINT_ANGLE_LIMIT",
    "MotorChain",
    "arm_settings",
    "default_device",
    "deg2rad",
    "differential",
    "forward",
    "inverse",
    "plot",
    "pseudo_inverse",
    "rad2deg",
]
