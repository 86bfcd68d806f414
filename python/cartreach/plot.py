"""The plotter: plan a drawing, look at it, draw it with the arm.

    drawing = plot.plan("picture.png", arm)                 # an image's lines, placed
    drawing = plot.plan("drawing.svg", arm, center=(80, 40), width=40, rotate=90)
    drawing = plot.plan([[(60, 0), (100, 0)]], arm)          # polylines [mm]
    drawing = plot.plan(polylines, links=(10.0, 5.0))        # no arm: planned from the
                                                             # stretched arm, preview only
    drawing.preview("preview.png")
    drawing.run(progress=lambda p: print(p.drawn_mm, "of", p.total_mm))

Drawings are in millimetres in the arm's plane, the base at (0, 0). A polyline is drawn open
unless it ends where it starts; strokes are simplified within the tolerance, split where the
arm cannot reach (the parts left out are listed in Drawing.unreachable) and ordered to keep
the pen-up travel short. An image (its ink: lines along their middle, wide ink outlined or,
with fill, hatched) and an SVG drawing (its strokes; its fills with fill) are read and placed
as traceImage places them: the page upright, its centre at center [mm], width [mm] wide,
turned by rotate [deg]; what is not given fits the page into the arm's reach. literal=True
takes an image's bright outlines as traceImage --literal does (fitted into 80 x 50 mm, then
turned by angle [rad] and moved by offset [mm]).
"""

from __future__ import annotations

import errno
import os
from typing import Callable, Iterable, Optional, Sequence, Tuple, Union

import numpy as np

from . import _cartreach
from .arm import Arm, arm_settings

__all__ = ["Drawing", "Progress", "plan"]

#: What a progress callback receives: stroke (from 0), strokes, drawn_mm, total_mm,
#: elapsed_s, estimate_s, done.
Progress = _cartreach.RunProgress

Point = Tuple[float, float]
Source = Union[str, "os.PathLike[str]", Iterable[Sequence[Point]]]


class Drawing:
    """A planned drawing: its strokes [mm] in drawing order, ready to preview and run."""

    def __init__(self, planned: _cartreach.Plan, arm: Optional[Arm]) -> None:
        self._plan = planned
        self.arm = arm

    @property
    def strokes(self) -> list:
        """The strokes in drawing order, each an (n, 2) array of points [mm]."""
        return self._plan.strokes

    @property
    def unreachable(self) -> list:
        """The parts the arm cannot reach, left undrawn, each an (n, 2) array [mm]."""
        return self._plan.unreachable

    @property
    def drawn_mm(self) -> float:
        """Length of all strokes [mm]."""
        return self._plan.drawn_mm

    @property
    def travel_mm(self) -> float:
        """Pen-up travel from the start to the first stroke and between strokes [mm]."""
        return self._plan.travel_mm

    def estimate_seconds(self, speed: float = 30.0) -> float:
        """How long drawing takes at speed [mm/s] along the strokes [s]."""
        return self._plan.estimate_seconds(speed)

    def __repr__(self) -> str:
        return (f"Drawing({len(self.strokes)} strokes, drawn {self.drawn_mm:.0f} mm, "
                f"travel {self.travel_mm:.0f} mm, {len(self.unreachable)} parts unreachable)")

    def preview(self, path: Union[str, "os.PathLike[str]"], width: int = 900) -> None:
        """Writes a picture of the plan (PNG or another type OpenCV writes, by the name): the
        reach, the strokes, the pen-up travel dashed, unreachable parts in red. ValueError
        when it cannot be written."""
        self._plan.preview(os.fspath(path), width)

    def run(self, arm: Optional[Arm] = None,
            progress: Optional[Callable[[Progress], None]] = None,
            speed: float = 30.0, arrival_timeout: float = 5.0) -> None:
        """Draws the plan with the arm (the one it was planned with unless another is given):
        pen up to each stroke's start, pen down, the stroke at speed [mm/s], pen up.

        progress(Progress) is called a few times a second and once at the end. Ctrl-C (or an
        exception from progress) stops the run: the pen is lifted where it stands and the
        exception is raised once it is up. BusError when the arm does not arrive within
        arrival_timeout seconds or the bus is lost.
        """
        arm = arm or self.arm
        if arm is None:
            raise ValueError("no arm to draw with: plan with an arm, or give run(arm)")
        if not arm.is_open:
            arm.open()
        try:
            self._plan.run(arm._chain, speed, arrival_timeout, progress, arm.pen_up_deg,
                           arm.pen_down_deg)
        finally:
            arm._refresh_goal()


def plan(source: Source, arm: Optional[Arm] = None, *,
         links: Optional[Tuple[float, float]] = None, tolerance: float = 0.2,
         center: Optional[Point] = None, width: Optional[float] = None, rotate: float = 0.0,
         line_width: float = 2.0, fill: bool = False, pen_width: float = 0.5,
         literal: bool = False, angle: float = 0.0,
         offset: Tuple[float, float] = (0.0, 0.0)) -> Drawing:
    """Plans a drawing of source for the arm.

    source: the path of an image file or an SVG file (.svg), or polylines, each a sequence
    of (x, y) points [mm]. With an open arm the plan starts where its tip stands; without
    one it starts from the stretched arm of links=(L1, L2) [cm] (the arm file's when not
    given), for a preview; run() then needs an arm. tolerance [mm] simplifies the strokes.

    A page (image or SVG) is placed as traceImage places it: center (x, y) [mm], width [mm],
    rotate [deg] counter-clockwise (traceImage's --center, --width, --rotate); ink up to
    line_width [mm] wide is drawn along its middle, and fill hatches wide ink and SVG fills
    pen_width [mm] apart. literal=True takes an image's bright outlines instead, placed by
    angle [rad] and offset [mm] as traceImage --literal does.

    FileNotFoundError when the file is not there; ValueError when it cannot be read, holds
    nothing to draw, or the arm reaches no place for the page.
    """
    if arm is not None:
        links = arm.links
    if links is None:
        links = tuple(arm_settings().links_cm)
    l1_mm, l2_mm = (float(length) * _cartreach.MM_PER_CM for length in links)
    start = None
    if arm is not None and arm.is_open:
        start = tuple(coordinate * _cartreach.MM_PER_CM for coordinate in arm.tip())
    if not literal and (angle != 0.0 or tuple(offset) != (0.0, 0.0)):
        raise ValueError("angle and offset place a literal tracing: give literal=True, or "
                         "place the page with center, width and rotate")
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not os.path.isfile(path):
            raise FileNotFoundError(errno.ENOENT, "no such drawing", path)
        if literal:
            if path.lower().endswith(".svg"):
                raise ValueError(f"'{path}': the literal tracing reads images, not SVG")
            planned = _cartreach.plan_image(path, l1_mm, l2_mm, start or (l1_mm + l2_mm, 0.0),
                                            tolerance, angle, offset[0], offset[1])
        else:
            planned = _cartreach.plan_page(
                path, l1_mm, l2_mm, start, tolerance, None if center is None else tuple(center),
                width, rotate, line_width, fill, pen_width)
    else:
        polylines = [np.asarray(line, dtype=float).reshape(-1, 2) for line in source]
        planned = _cartreach.plan_polylines(polylines, l1_mm, l2_mm, start or (l1_mm + l2_mm, 0.0),
                                            tolerance)
    return Drawing(planned, arm)
