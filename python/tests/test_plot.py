"""cartreach.plot: plans of polylines and of an image file, the preview, and runs on the
simulated arm judged by where the servos went."""

import math
import os
import signal
import threading

import numpy as np
import pytest

import cartreach
from cartreach import plot
from conftest import raw_of_angle, tip_of_raw

L1, L2 = 10.0, 5.0
PEN_UP_RAW = raw_of_angle(math.radians(-70.0))
PEN_DOWN_RAW = raw_of_angle(math.radians(-90.0))
# A square of 20 mm [mm], closed.
SQUARE = [(70.0, 20.0), (90.0, 20.0), (90.0, 40.0), (70.0, 40.0), (70.0, 20.0)]
# An open line [mm].
LINE = [(70.0, -30.0), (70.0, -10.0)]


def distance_to_polyline(point, line):
    point = np.asarray(point)
    best = math.inf
    for a, b in zip(line[:-1], line[1:]):
        a, b = np.asarray(a), np.asarray(b)
        along = np.clip(np.dot(point - a, b - a) / np.dot(b - a, b - a), 0.0, 1.0)
        best = min(best, float(np.linalg.norm(point - (a + along * (b - a)))))
    return best


def pen_down_tips_mm(sim):
    """The tip [mm] at every moment the pen stood down, from the trace."""
    return [np.array(tip_of_raw(s[1][1], s[3][1], L1, L2)) * 10.0
            for _, s in sim.trace_moments() if abs(s[2][1] - PEN_DOWN_RAW) <= 2]


def test_plan_of_polylines_keeps_open_lines_open_and_orders_from_the_tip(tmp_path):
    drawing = plot.plan([SQUARE, LINE], links=(L1, L2))
    assert len(drawing.strokes) == 2
    assert drawing.unreachable == []
    assert drawing.drawn_mm == pytest.approx(80.0 + 20.0, abs=0.01)
    lengths = sorted(len(s) for s in drawing.strokes)
    assert lengths == [2, 5]
    with pytest.raises(ValueError, match="link lengths"):
        plot.plan([LINE], links=(10.0, 0.0))


# A page of 100 x 50 user units: a line from its top-left corner to its bottom-right, and a
# square outline of 20 units at its left.
SVG_PAGE = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50">'
            '<line x1="0" y1="0" x2="100" y2="50" stroke="black"/>'
            '<rect x="10" y="15" width="20" height="20" fill="none" stroke="black"/></svg>')


def arm_point(page, center, width, rotate_deg):
    """The test's own page-to-arm map: the page upright, 100 units wide, its centre at
    center [mm], width [mm] wide, turned counter-clockwise by rotate_deg."""
    scale = width / 100.0
    u = np.array([(page[0] - 50.0) * scale, (25.0 - page[1]) * scale])
    a = math.radians(rotate_deg)
    turned = np.array([math.cos(a) * u[0] - math.sin(a) * u[1],
                       math.sin(a) * u[0] + math.cos(a) * u[1]])
    return turned + np.asarray(center)


def nearest_end_distance(strokes, point):
    return min(float(np.linalg.norm(end - point)) for s in strokes for end in (s[0], s[-1]))


@pytest.mark.parametrize("center,width,rotate", [((90.0, 20.0), 40.0, 0.0),
                                                  ((80.0, 30.0), 60.0, 90.0),
                                                  ((-20.0, 90.0), 30.0, -30.0)])
def test_an_svg_is_placed_by_center_width_and_rotate(tmp_path, center, width, rotate):
    svg = tmp_path / "page.svg"
    svg.write_text(SVG_PAGE)
    drawing = plot.plan(svg, links=(L1, L2), center=center, width=width, rotate=rotate)
    assert drawing.unreachable == []
    assert len(drawing.strokes) == 2
    # The line's ends and the square's corners where the test's map puts them.
    for page_point in [(0, 0), (100, 50)]:
        assert nearest_end_distance(drawing.strokes, arm_point(page_point, center, width,
                                                               rotate)) < 0.05
    square = max(drawing.strokes, key=len)
    for corner in [(10, 15), (30, 15), (30, 35), (10, 35)]:
        assert min(float(np.linalg.norm(p - arm_point(corner, center, width, rotate)))
                   for p in square) < 0.05
    assert drawing.drawn_mm == pytest.approx((math.hypot(100, 50) + 80.0) * width / 100.0,
                                             rel=1e-3)


def test_an_svg_without_placement_fits_the_reach_and_a_bad_one_is_refused(tmp_path):
    svg = tmp_path / "page.svg"
    svg.write_text(SVG_PAGE)
    drawing = plot.plan(svg, links=(L1, L2))
    assert drawing.unreachable == [] and len(drawing.strokes) == 2
    # Fitted: the whole page, line and square, lies inside the ring the arm reaches.
    for stroke in drawing.strokes:
        radii = np.linalg.norm(stroke, axis=1)
        assert radii.max() <= 150.0 and radii.min() >= 50.0
    (tmp_path / "broken.svg").write_text("<svg xmlns='http://www.w3.org/2000/svg'><line")
    with pytest.raises(ValueError, match="cannot draw '.*broken.svg'"):
        plot.plan(tmp_path / "broken.svg", links=(L1, L2))
    (tmp_path / "empty.svg").write_text('<svg xmlns="http://www.w3.org/2000/svg" '
                                        'viewBox="0 0 10 10"></svg>')
    with pytest.raises(ValueError, match="nothing to draw"):
        plot.plan(tmp_path / "empty.svg", links=(L1, L2))
    with pytest.raises(ValueError, match="literal"):
        plot.plan(svg, links=(L1, L2), offset=(10.0, 0.0))


def test_an_image_is_read_for_its_ink_and_placed_like_an_svg(tmp_path):
    # 200 x 100 px, white, with a black bar 4 px high along row 50 from column 20 to 179:
    # drawn along its middle, 160 px long, on a page 200 px wide placed 100 mm wide.
    pixels = np.full((100, 200), 255, dtype=np.uint8)
    pixels[48:52, 20:180] = 0
    image = tmp_path / "bar.pgm"
    image.write_bytes(b"P5 200 100 255\n" + pixels.tobytes())
    center = (60.0, 60.0)
    drawing = plot.plan(str(image), links=(L1, L2), center=center, width=100.0, rotate=90.0)
    assert drawing.unreachable == []
    assert len(drawing.strokes) == 1
    stroke = drawing.strokes[0]
    # Turned by 90 degrees: the bar (80 x 2 mm) runs along y at x = the centre's; its middle
    # line ends within the bar's thickness of the bar's ends.
    assert np.allclose(stroke[:, 0], center[0], atol=1.0)
    assert 76.0 <= stroke[:, 1].max() - stroke[:, 1].min() <= 80.5
    assert (stroke[:, 1].max() + stroke[:, 1].min()) / 2.0 == pytest.approx(center[1], abs=1.0)


def test_plan_of_an_image_file_places_its_outline_as_the_tracer_does(tmp_path):
    # 160 x 100 px: 2 px per mm in the 80 x 50 mm area; a bright block at columns 40..79 and
    # rows 20..59 has its outline at x = row / 2 in 10..29.5, y = column / 2 in 20..39.5 [mm].
    pixels = np.zeros((100, 160), dtype=np.uint8)
    pixels[20:60, 40:80] = 255
    image = tmp_path / "block.pgm"
    image.write_bytes(b"P5 160 100 255\n" + pixels.tobytes())
    drawing = plot.plan(str(image), links=(L1, L2), literal=True, offset=(50.0, 0.0))
    assert len(drawing.strokes) == 1
    stroke = drawing.strokes[0]
    assert np.allclose(stroke.min(axis=0), [60.0, 20.0], atol=0.01)
    assert np.allclose(stroke.max(axis=0), [79.5, 39.5], atol=0.01)
    assert np.array_equal(stroke[0], stroke[-1])
    preview = tmp_path / "preview.png"
    drawing.preview(preview)
    assert preview.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(FileNotFoundError):
        plot.plan(str(tmp_path / "none.png"), links=(L1, L2))
    (tmp_path / "text.png").write_text("not an image")
    for literal in (True, False):
        with pytest.raises(ValueError, match="cannot read an image"):
            plot.plan(str(tmp_path / "text.png"), links=(L1, L2), literal=literal)
    with pytest.raises(ValueError, match="cannot write the preview"):
        drawing.preview(tmp_path / "no-such-dir" / "p.png")


def test_run_draws_the_polylines_with_the_pen_down_and_lifts_it_between(simulator, capfd):
    sim = simulator("--start-deg", "30,-70,60")
    seen = []
    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        drawing = plot.plan([SQUARE, LINE], arm)
        drawing.run(progress=seen.append, speed=40.0)
        after = arm.joints()
    servos = sim.stop()
    assert capfd.readouterr().out == ""
    assert abs(servos[2]["present"] - PEN_UP_RAW) <= 2
    assert abs(math.degrees(after[1]) + 70.0) < 0.6
    down = pen_down_tips_mm(sim)
    assert len(down) > 50
    # Every pen-down moment is on the drawing, and the drawing is covered.
    assert max(min(distance_to_polyline(t, SQUARE), distance_to_polyline(t, LINE))
               for t in down) < 0.8
    for line in (SQUARE, LINE):
        for a, b in zip(line[:-1], line[1:]):
            for along in np.linspace(0.0, 1.0, 9):
                point = np.asarray(a) + along * (np.asarray(b) - np.asarray(a))
                assert min(np.linalg.norm(t - point) for t in down) < 1.0, point
    # Nothing drawn on the way from one stroke to the other.
    assert not any(-5.0 < t[1] < 15.0 for t in down)
    assert seen and seen[-1].done and seen[-1].drawn_mm == pytest.approx(drawing.drawn_mm)
    assert all(0 <= p.stroke < p.strokes == 2 for p in seen)


def test_ctrl_c_during_a_run_stops_it_with_the_pen_lifted(simulator):
    sim = simulator("--start-deg", "30,-70,60")
    # A long zigzag, several seconds at 20 mm/s.
    zigzag = [(75.0 + 5.0 * (k % 2), -40.0 + 4.0 * k) for k in range(21)]
    timer = threading.Timer(2.0, os.kill, (os.getpid(), signal.SIGINT))
    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        drawing = plot.plan([zigzag], arm)
        assert drawing.estimate_seconds(20.0) > 5.0
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                drawing.run(speed=20.0)
        finally:
            timer.cancel()
        stopped_at = arm.joints()
    servos = sim.stop()
    assert abs(servos[2]["goal"] - PEN_UP_RAW) <= 1
    assert abs(servos[2]["present"] - PEN_UP_RAW) <= 2
    assert abs(math.degrees(stopped_at[1]) + 70.0) < 0.6
    # It was drawing when it stopped, and had not finished.
    down = pen_down_tips_mm(sim)
    assert len(down) > 20
    end = drawing.strokes[-1][-1]
    assert min(np.linalg.norm(t - end) for t in down) > 5.0


def test_an_exception_in_the_progress_callback_stops_the_run_with_the_pen_lifted(simulator):
    sim = simulator("--start-deg", "30,-90,60")

    def progress(now):
        if now.drawn_mm > 10.0:
            raise RuntimeError("enough")

    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        drawing = plot.plan([LINE, SQUARE], arm)
        with pytest.raises(RuntimeError, match="enough"):
            drawing.run(progress=progress)
    servos = sim.stop()
    assert abs(servos[2]["present"] - PEN_UP_RAW) <= 2


def test_a_run_on_a_lost_arm_raises_bus_error(simulator):
    sim = simulator("--start-deg", "30,-70,60")
    arm = cartreach.Arm(links=(L1, L2), device=sim.link).open()
    drawing = plot.plan([LINE], arm)
    sim.stop()
    with pytest.raises(cartreach.BusError, match="lost the arm's bus|does not answer"):
        drawing.run()
    with pytest.raises(cartreach.BusError, match="switching the torque off failed"):
        arm.close()
    assert not arm.is_open
    with pytest.raises(ValueError, match="no arm"):
        plot.plan([LINE], links=(L1, L2)).run()
