"""The API against the simulator: bad requests refused with a message while the server goes
on serving, one controller, a move refused while drawing, the drawing as the command line's,
and the server stopped mid-drawing."""

import math
import os
import signal
import struct
import subprocess
import time
import zlib

import pytest

from conftest import pen_is_up, raw_of_degrees, trace_image


def png_claiming(width, height):
    """A PNG whose header states the size, and nothing after it."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    chunk = b"IHDR" + header
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(header)) + chunk
            + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF))


def png_of_grey(width, height, grey):
    """A whole PNG of one grey level."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes([grey]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def sample_bytes(rig):
    assert os.path.exists(rig.sample), rig.sample
    with open(rig.sample, "rb") as sample:
        return sample.read()


def with_picture(rig):
    sim, server = rig()
    server.take_control()
    answer = server.request("POST", "/api/picture?name=sample.png", raw=sample_bytes(rig))
    assert answer.status == 200, answer.body
    return sim, server


def nearest(point, points):
    return min(math.hypot(point[0] - p[0], point[1] - p[1]) for p in points)


# (name, method, path, body or raw bytes, with the token, status, part of the message)
BAD_REQUESTS = [
    ("too large", "POST", "/api/picture?name=big.png", b"\0" * (17 * 1024 * 1024), True, 413,
     "above the limit of 16 MB"),
    ("not an image", "POST", "/api/picture?name=notes.png", b"not an image\n", True, 422,
     "cannot read an image from 'notes.png'"),
    ("empty picture", "POST", "/api/picture?name=none.png", b"", True, 400, "no picture"),
    ("nothing to draw", "POST", "/api/picture?name=white.png", png_of_grey(40, 30, 255), True,
     422, "nothing to draw in 'white.png'"),
    ("not SVG", "POST", "/api/picture?name=notes.svg", b"not a drawing\n", True, 422,
     "cannot draw 'notes.svg': not valid XML"),
    ("SVG without a page", "POST", "/api/picture?name=bare.svg",
     b"<svg xmlns='http://www.w3.org/2000/svg'><line x1='0' y1='0' x2='5' y2='5'/></svg>", True,
     422, "cannot draw 'bare.svg': "),
    ("above 40 megapixels", "POST", "/api/picture?name=huge.png", png_claiming(100000, 100000),
     True, 422, "'huge.png' is 100000 x 100000 pixels, above the limit of 40 megapixels"),
    ("picture without control", "POST", "/api/picture?name=s.png", "@sample", False, 403,
     "take the control first"),
    ("bad JSON", "PUT", "/api/placement", b"{\"centerX\": 1,", True, 400, "not valid JSON"),
    ("not an object", "PUT", "/api/placement", [1, 2], True, 400, "must be a JSON object"),
    ("unknown field", "PUT", "/api/placement", {"centerX": 60, "velocity": 3}, True, 400,
     "unknown field 'velocity'"),
    ("width out of range", "PUT", "/api/placement", {"width": 1e6}, True, 400,
     "'width' must be a number from 1 to 200, not 1000000.0"),
    ("centre out of range", "PUT", "/api/placement", {"centerX": -101}, True, 400,
     "'centerX' must be a number from -100 to 100"),
    ("turn not a number", "PUT", "/api/placement", {"rotate": "90"}, True, 400,
     "'rotate' must be a number"),
    ("clip not true or false", "PUT", "/api/placement", {"clip": 1}, True, 400,
     "'clip' must be true or false, not 1"),
    ("placement without control", "PUT", "/api/placement", {"centerX": 50}, False, 403,
     "take the control first"),
    ("speed zero", "POST", "/api/start", {"speed": 0}, True, 400,
     "'speed' must be a number from 1 to 200, not 0"),
    ("first stroke zero", "POST", "/api/start", {"fromStroke": 0}, True, 400,
     "'fromStroke' must be a number from 1"),
    ("first stroke not whole", "POST", "/api/start", {"fromStroke": 1.5}, True, 400,
     "'fromStroke' must be a whole number"),
    ("first stroke beyond the plan", "POST", "/api/start", {"fromStroke": 99}, True, 400,
     "fromStroke 99 is outside the plan's strokes 1 to "),
    ("start without control", "POST", "/api/start", {}, False, 403, "take the control first"),
    ("wrong token", "POST", "/api/start", {}, "0123", 403, "does not control the arm"),
    ("pause while idle", "POST", "/api/pause", None, True, 409, "no drawing to pause"),
    ("stop while idle", "POST", "/api/stop", None, True, 409, "no drawing to stop"),
    ("pause with a body", "POST", "/api/pause", {"now": True}, True, 400, "unknown field 'now'"),
    ("no such resource", "GET", "/api/nothing", None, True, 404, "no such resource"),
]


@pytest.mark.parametrize("case", BAD_REQUESTS, ids=[c[0] for c in BAD_REQUESTS])
def test_bad_request_is_refused_with_a_message_and_the_server_goes_on(rig, case):
    _, method, path, body, with_token, status, message = case
    sim, server = with_picture(rig)
    before = server.state()
    token = server.token if with_token is True else (with_token or "")
    raw = sample_bytes(rig) if body == "@sample" else (body if isinstance(body, bytes) else None)
    json_body = None if isinstance(body, (bytes, str)) or body is None else body
    answer = server.request(method, path, body=json_body, raw=raw, token=token)
    assert answer.status == status, answer.body
    assert message in answer.json()["error"], answer.body
    # The next request is served, and nothing changed.
    after = server.state()
    assert after["placement"] == before["placement"]
    assert after["drawing"] == "idle"
    assert server.request("GET", "/api/plan").status == 200
    assert sim.process.poll() is None and server.process.poll() is None


def test_second_page_watches_and_cannot_move_the_arm(rig):
    sim, server = with_picture(rig)
    second = server.request("POST", "/api/control", token="")
    assert second.status == 409
    assert "another page controls the arm" in second.json()["error"]
    for path in ("/api/start", "/api/pause", "/api/stop"):
        answer = server.request("POST", path, token="")
        assert answer.status == 403, path
    # It sees what the controller does.
    assert server.state()["controlled"] is True
    assert server.state()["picture"]["name"] == "sample.png"
    # Once released, the second page may take the control.
    assert server.request("DELETE", "/api/control").status == 200
    assert server.request("POST", "/api/control", token="").status == 200


def test_a_move_while_drawing_is_refused(rig):
    sim, server = with_picture(rig)
    server.stay()
    assert server.request("POST", "/api/start", body={"speed": 20}).status == 200
    server.wait_for(lambda s: s["drawing"] == "drawing")
    for method, path, body, raw in (
            ("POST", "/api/start", {}, None),
            ("PUT", "/api/placement", {"centerX": 40}, None),
            ("POST", "/api/picture?name=s.png", None, sample_bytes(rig))):
        answer = server.request(method, path, body=body, raw=raw)
        assert answer.status == 409, (path, answer.body)
        assert "the arm is drawing: stop the drawing first" in answer.json()["error"]
    assert server.request("POST", "/api/stop").status == 200
    state = server.wait_for(lambda s: s["drawing"] == "idle")
    assert state["lastStatus"] == 130
    assert any("stopped at stroke" in line for line in state["lines"]), state["lines"]
    servos = sim.stop()
    assert pen_is_up(servos[2]["present"]), servos


def dry_run_summary(args):
    """The plan's figures as traceImage's dry run prints them."""
    run = trace_image(args + ["--dry-run"], "/nonexistent/tty")
    assert run.returncode in (0, 1), run.stderr
    lines = [l for l in run.stdout.splitlines() if l.startswith("[INFO] (traceImage) plan: ")]
    assert len(lines) == 1, run.stdout
    return lines[0][len("[INFO] (traceImage) plan: "):], run


# (name, picture, placement through the API, the same on traceImage's command line)
SAME_PLANS = [
    ("image fitted", "sample", None, []),
    ("image placed and turned", "sample",
     {"centerX": 20, "centerY": 55, "width": 50, "rotate": 30},
     ["--center", "20", "55", "--width", "50", "--rotate", "30"]),
    ("image at another speed", "sample", {"speed": 12}, ["--speed", "12"]),
    ("SVG fitted", "drawing", None, []),
    ("SVG turned back", "drawing", {"centerX": 10, "centerY": 50, "width": 60, "rotate": -15},
     ["--center", "10", "50", "--width", "60", "--rotate", "-15"]),
    ("SVG partly out of reach, clipped", "drawing",
     {"centerX": -20, "centerY": 45, "width": 60, "rotate": -25, "clip": True},
     ["--center", "-20", "45", "--width", "60", "--rotate", "-25", "--clip"]),
]


@pytest.mark.parametrize("case", SAME_PLANS, ids=[c[0] for c in SAME_PLANS])
def test_the_plan_is_the_dry_runs(rig, case):
    """The page's plan of a picture at a placement is the plan traceImage's dry run makes of the
    same file with the same options: the same strokes, lengths, travel and time."""
    _, picture, placement, options = case
    path = rig.sample if picture == "sample" else rig.drawing
    assert os.path.exists(path), path
    sim, server = rig()
    server.take_control()
    with open(path, "rb") as source:
        answer = server.request("POST", "/api/picture?name=" + os.path.basename(path),
                                raw=source.read())
    assert answer.status == 200, answer.body
    if placement:
        answer = server.request("PUT", "/api/placement", body=placement)
        assert answer.status == 200, answer.body
    figures = answer.json()["figures"]
    expected, _ = dry_run_summary([path, "5", "5"] + options)
    assert figures["summary"] == expected
    assert "%d strokes, drawn %.0f mm, pen-up travel %.0f mm" % (
        figures["strokes"], figures["drawnMm"], figures["travelMm"]) in expected
    plan = server.request("GET", "/api/plan").json()
    assert len(plan["strokes"]) == figures["strokes"]
    assert figures["outOfReach"] is None
    if "--clip" in options:
        assert figures["unreachableParts"] > 0 and plan["dropped"]


def test_a_drawing_out_of_reach_is_refused_before_anything_moves(rig):
    """As on the command line: the start refused with how much is out and a placement that
    fits, no goal on the wire; with clip the reachable part is drawn."""
    sim, server = rig()
    server.take_control()
    server.stay()
    with open(rig.drawing, "rb") as source:
        assert server.request("POST", "/api/picture?name=drawing.svg",
                              raw=source.read()).status == 200
    placement = {"centerX": -20, "centerY": 45, "width": 60, "rotate": -25}
    state = server.request("PUT", "/api/placement", body=placement).json()
    _, run = dry_run_summary([rig.drawing, "5", "5", "--center", "-20", "45", "--width", "60",
                              "--rotate", "-25"])
    assert run.returncode == 1
    refusal = run.stderr.strip()[len("traceImage: "):]
    assert state["figures"]["outOfReach"] == refusal
    answer = server.request("POST", "/api/start")
    assert answer.status == 409, answer.body
    assert answer.json()["error"] == refusal
    assert "lie out of the arm's reach" in refusal
    time.sleep(0.5)
    assert server.state()["drawing"] == "idle"
    goals = {}
    for _, servo, goal in sim.goals():
        goals.setdefault(servo, set()).add(goal)
    assert all(len(held) == 1 for held in goals.values()), goals  # as the simulator began

    assert server.request("PUT", "/api/placement", body={"clip": True}).status == 200
    assert server.request("POST", "/api/start", body={"speed": 40}).status == 200
    state = server.wait_for(lambda s: s["drawing"] == "idle" and s["lastStatus"] >= 0, 120)
    assert state["lastStatus"] == 0, state["lines"]
    assert len(sim.pen_down_tips()) > 100


def command_line_drawing(rig, args, arm_file="", sim_options=()):
    """traceImage's drawing of args on a simulator of its own: its final servos and trace."""
    sim = rig.simulator(sim_options)
    run = trace_image(args, sim.link, arm_file)
    assert run.returncode == 0, run.stderr
    return sim.stop(), sim


def nearest_both_ways(one, other, limit=1.0):
    assert len(one) > 100 and len(other) > 100
    # Either path lies on the other, within a servo step or two at the tip.
    for tips, rest in ((one[::5], other), (other[::5], one)):
        worst = max(nearest(tip, rest) for tip in tips)
        assert worst < limit, worst


def test_the_drawing_is_the_command_lines_drawing(rig):
    """The sample placed and turned through the API, drawn, follows the same path on the
    simulator as traceImage's with the same --center, --width and --rotate."""
    sim, server = with_picture(rig)
    server.stay()
    answer = server.request("PUT", "/api/placement", body={
        "centerX": 10, "centerY": 50, "width": 60, "rotate": 15})
    assert answer.status == 200, answer.body
    assert server.request("POST", "/api/start", body={"speed": 30}).status == 200
    state = server.wait_for(lambda s: s["drawing"] == "idle" and s["lastStatus"] >= 0, 120)
    assert state["lastStatus"] == 0, state["lines"]
    strokes = state["figures"]["strokes"]
    assert any("drew strokes 1 to %d of %d" % (strokes, strokes) in line
               for line in state["lines"]), state["lines"]
    assert server.stop() == 0
    web_servos = sim.stop()

    command_servos, command_sim = command_line_drawing(
        rig, [rig.sample, "5", "5", "--center", "10", "50", "--width", "60", "--rotate", "15"])
    nearest_both_ways(sim.pen_down_tips(), command_sim.pen_down_tips())
    assert pen_is_up(web_servos[2]["present"]) and pen_is_up(command_servos[2]["present"])


ARM_FILE = """links_cm = [5.0, 5.0]
zero_deg = [6.0, 0.0, -4.0]
pen_up_deg = -60.0
pen_down_deg = -96.0
"""


def test_the_arm_file_is_honoured_as_traceImage_honours_it(rig):
    """With no links on the command line, the arm file's links; its offsets put the drawing
    where it belongs on an arm whose horns are off by them (the simulator's true geometry);
    its pen heights on the wire; and the same path as traceImage's with the same file."""
    arm_file = os.path.join(rig.directory, "arm.toml")
    with open(arm_file, "w") as out:
        out.write(ARM_FILE)
    horns = ["--horn-offset", "1:6", "--horn-offset", "3:-4"]
    sim = rig.simulator(horns)
    server = rig.server(sim, args=(), arm_file=arm_file)
    state = server.state()
    assert (state["arm"]["l1Mm"], state["arm"]["l2Mm"]) == (50.0, 50.0)
    assert (state["arm"]["penUpDeg"], state["arm"]["penDownDeg"]) == (-60.0, -96.0)
    assert state["arm"]["connected"] is True
    server.take_control()
    server.stay()
    assert server.request("POST", "/api/picture?name=sample.png",
                          raw=sample_bytes(rig)).status == 200
    assert server.request("POST", "/api/start", body={"speed": 30}).status == 200
    state = server.wait_for(lambda s: s["drawing"] == "idle" and s["lastStatus"] >= 0, 120)
    assert state["lastStatus"] == 0, state["lines"]
    plan = server.request("GET", "/api/plan").json()
    assert server.stop() == 0
    servos = sim.stop()
    # The pen's goals reach the file's heights, and it never goes lower than its pen-down.
    pens = {g for _, i, g in sim.goals() if i == 2}
    assert {round(raw_of_degrees(-60.0)), round(raw_of_degrees(-96.0))} <= pens, sorted(pens)
    assert min(pens) == round(raw_of_degrees(-96.0)), sorted(pens)
    assert abs(servos[2]["present"] - raw_of_degrees(-60.0)) <= 3, servos
    # In the arm's true geometry the pen went down on every point of the plan.
    tips = sim.pen_down_tips(-96.0, horns=(6.0, -4.0))
    for stroke in plan["strokes"]:
        for x, y in zip(stroke[0::2], stroke[1::2]):
            assert nearest((x, y), tips) < 1.0, (x, y)

    _, command_sim = command_line_drawing(rig, [rig.sample], arm_file, horns)
    nearest_both_ways(tips, command_sim.pen_down_tips(-96.0, horns=(6.0, -4.0)))


def test_controlling_page_gone_pauses_the_drawing_with_the_pen_up(rig):
    sim, server = with_picture(rig)
    # No live view open: the controller is gone a few seconds after it started the drawing.
    assert server.request("POST", "/api/start", body={"speed": 10}).status == 200
    server.token = ""  # from here on asked as a watcher would, which does not keep it
    state = server.wait_for(lambda s: s["pausedForAbsence"], 15)
    assert state["controlled"] is False
    assert state["drawing"] == "drawing"
    time.sleep(0.5)
    last = sim.moments()[-1][1]
    assert pen_is_up(last[2]), last
    # Another page takes over and goes on.
    server.take_control()
    server.stay()
    assert server.request("POST", "/api/resume").status == 200
    state = server.wait_for(lambda s: s["drawing"] == "idle", 120)
    assert state["lastStatus"] == 0, state["lines"]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_stopping_the_server_mid_drawing_lifts_the_pen_and_releases_the_port(rig, sig):
    sim, server = with_picture(rig)
    server.stay()
    assert server.request("POST", "/api/start", body={"speed": 20}).status == 200
    server.wait_for(lambda s: s["drawing"] == "drawing")
    # Well into the drawing, the pen down.
    deadline = time.monotonic() + 20
    while not sim.moments() or pen_is_up(sim.moments()[-1][1][2]):
        assert time.monotonic() < deadline
        time.sleep(0.1)
    # While it runs, the server holds the port: another program cannot open it.
    meanwhile = rig.server(sim)
    assert meanwhile.state()["arm"]["connected"] is False
    meanwhile.take_control()
    assert meanwhile.request("POST", "/api/picture?name=s.png", raw=sample_bytes(rig)).status == 200
    refused = meanwhile.request("POST", "/api/start")
    assert refused.status == 503, refused.body
    assert "the arm does not answer on " + sim.link in refused.json()["error"]
    assert meanwhile.stop() == 0
    assert server.stop(sig) == 0
    last = sim.moments()[-1][1]
    assert pen_is_up(last[2]), last
    # The port is free: another server opens it at once and finds every servo.
    second = rig.server(sim)
    arm = second.state()["arm"]
    assert arm["connected"] is True
    assert all(servo["answers"] for servo in arm["servos"])
    second.stop()
    servos = sim.stop()
    assert pen_is_up(servos[2]["present"])


def test_the_state_names_each_servo_with_its_temperature_and_load(rig):
    # Servo 1 hot and pushing clockwise at 205 of 1023; servo 2 silent; servo 3 as powered up
    # (30 deg C, no load).
    sim = rig.simulator(("--silent", "2", "--temperature", "1:57", "--load", "1:1229"))
    server = rig.server(sim)
    servos = server.wait_for(lambda s: s["arm"]["servos"][0]["temperatureC"] is not None,
                             10)["arm"]["servos"]
    assert servos == [
        {"id": 1, "answers": True, "temperatureC": 57, "loadPercent": -20},
        {"id": 2, "answers": False, "temperatureC": None, "loadPercent": None},
        {"id": 3, "answers": True, "temperatureC": 30, "loadPercent": 0},
    ]
    assert server.state()["arm"]["connected"] is False
    server.stop()


@pytest.mark.parametrize("args, message", [
    (["5", "5", "--listen", "nonsense"], "--listen must be ADDR:PORT"),
    (["5", "5", "--listen", "127.0.0.1:99999"], "not '127.0.0.1:99999'"),
    (["0", "5"], "L1"),
    (["5"], "give both link lengths L1 L2, or neither (the arm file's)"),
], ids=["no port", "port out of range", "link not positive", "link missing"])
def test_bad_command_line_is_one_line_and_status_2(args, message):
    program = os.environ.get("CARTREACH_WEB")
    if not program:
        pytest.skip("CARTREACH_WEB names no program")
    run = subprocess.run([program] + args, capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, CARTREACH_DEVICE="/nonexistent/tty", CARTREACH_ARM=""))
    assert run.returncode == 2, run.stderr
    lines = run.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("cartreach-web: ") and message in lines[0], lines
    assert run.stdout == ""


def test_a_port_already_served_is_refused(rig):
    sim, server = rig()
    program = os.environ["CARTREACH_WEB"]
    run = subprocess.run([program, "5", "5", "--listen", "127.0.0.1:%d" % server.port],
                         capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, CARTREACH_DEVICE=sim.link + ".none", CARTREACH_ARM=""))
    assert run.returncode == 1
    assert "cartreach-web: cannot listen on 127.0.0.1:%d" % server.port in run.stderr
    assert server.state()["arm"]["connected"] is True
