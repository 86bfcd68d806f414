"""The arm file in the module: the Arm and plot honour its device, IDs, zero offsets,
reversals, links and pen heights on the simulated arm (judged by the servos' raw positions
through the test's own model of the mounting), and a bad file is one clear error."""

import math

import numpy as np
import pytest

import cartreach
from cartreach import plot
from conftest import raw_of_angle, raw_to_angle

PEN_UP_DEG, PEN_DOWN_DEG = -60.0, -80.0


def true_tip(servos, ids, zero_deg, reversed_, links):
    """The tip [cm] of the servos' present raw positions (a state file or a trace moment),
    through the mounting the arm file describes; servo 3 (the last) is mirrored."""
    joints = []
    for index in (0, 2):
        raw = servos[ids[index]]
        sign = -1.0 if (index == 2) != reversed_[index] else 1.0
        joints.append(sign * (raw_to_angle(raw) - math.radians(zero_deg[index])))
    q1, q2 = joints
    l1, l2 = links
    return np.array([l1 * math.cos(q1) + l2 * math.cos(q1 + q2),
                     l1 * math.sin(q1) + l2 * math.sin(q1 + q2)])


def start_raw(joints_deg, zero_deg, reversed_):
    """--start-raw of the joints [deg] through the mounting."""
    raws = []
    for index, joint in enumerate(joints_deg):
        sign = -1.0 if (index == 2) != reversed_[index] else 1.0
        raws.append(raw_of_angle(math.radians(sign * joint + zero_deg[index])))
    return ",".join(str(raw) for raw in raws)


def toml_list(values):
    return "[" + ", ".join(str(v).lower() for v in values) + "]"


MOUNTINGS = {
    # Other IDs and horns off by 7, 3 and -4 degrees.
    "ids_and_offsets": ([4, 5, 6], [7.0, 3.0, -4.0], [False, False, False], (11.0, 6.0)),
    # The first link's servo and the second's mounted the other way round.
    "reversed": ([1, 2, 3], [0.0, 0.0, 0.0], [True, False, True], (10.0, 5.0)),
}


@pytest.mark.parametrize("mounting", sorted(MOUNTINGS))
def test_the_arm_and_a_drawing_honour_the_arm_file(mounting, simulator, arm_file, monkeypatch):
    ids, zero_deg, reversed_, links = MOUNTINGS[mounting]
    sim = simulator("--ids", ",".join(map(str, ids)),
                    "--start-raw", start_raw([30.0, -70.0, 60.0], zero_deg, reversed_))
    monkeypatch.delenv("CARTREACH_DEVICE", raising=False)
    arm_file(f'device = "{sim.link}"\nids = {toml_list(ids)}\n'
             f"links_cm = {toml_list(links)}\nzero_deg = {toml_list(zero_deg)}\n"
             f"reversed = {toml_list(reversed_)}\n"
             f"pen_up_deg = {PEN_UP_DEG}\npen_down_deg = {PEN_DOWN_DEG}\n")
    with cartreach.Arm() as arm:
        assert arm.device == sim.link and arm.links == links
        # The joints read through the mounting: the start pose, not the servos' own angles.
        assert np.degrees(arm.joints()) == pytest.approx([30.0, -70.0, 60.0], abs=0.5)
        arm.pen_up()
        arm.move_to(8.0, 6.0, speed=10.0)
        line = [(80.0, 60.0), (100.0, 40.0)]  # [mm]
        plot.plan([line], arm).run(speed=40.0)
        arm.move_to(9.0, 5.0, speed=10.0)
    servos = sim.stop()
    present = {i: servos[i]["present"] for i in ids}
    assert np.linalg.norm(true_tip(present, ids, zero_deg, reversed_, links) - [9.0, 5.0]) < 0.05
    pen_sign = -1.0 if reversed_[1] else 1.0
    assert abs(present[ids[1]] - raw_of_angle(math.radians(pen_sign * PEN_UP_DEG + zero_deg[1]))) <= 2
    # The drawn line, where the pen stood at the file's pen-down height, in the true geometry.
    pen_down_raw = raw_of_angle(math.radians(pen_sign * PEN_DOWN_DEG + zero_deg[1]))
    drawn = [true_tip({i: s[i][1] for i in ids}, ids, zero_deg, reversed_, links) * 10.0
             for _, s in sim.trace_moments(ids) if abs(s[ids[1]][1] - pen_down_raw) <= 2]
    assert len(drawn) > 10
    a, b = np.array(line[0]), np.array(line[1])
    direction = (b - a) / np.linalg.norm(b - a)
    off_line = [abs(float(np.cross(direction, p - a))) for p in drawn]
    along = [float(np.dot(direction, p - a)) for p in drawn]
    assert max(off_line) < 0.5  # [mm]
    assert min(along) < 1.0 and max(along) > np.linalg.norm(b - a) - 1.0


BAD_FILES = [
    ("unknown_key", 'device = "/dev/ttyUSB0"\nspeed = 3\n', r"arm\.toml:2: unknown key 'speed'"),
    ("wrong_type", 'links_cm = "long"\n', r"arm\.toml:1: links_cm"),
    ("out_of_range", "ids = [1, 2, 300]\n", r"arm\.toml:1: ids"),
    ("not_toml", "links_cm = [10.0,\n", r"arm\.toml:\d+: not TOML"),
]


@pytest.mark.parametrize("name,text,message", BAD_FILES, ids=[case[0] for case in BAD_FILES])
def test_a_bad_arm_file_raises_one_line_naming_the_file_line_and_key(name, text, message,
                                                                      arm_file):
    arm_file(text)
    with pytest.raises(cartreach.ArmFileError, match=message) as raised:
        cartreach.Arm()
    assert "\n" not in str(raised.value)
    assert isinstance(raised.value, ValueError)
    with pytest.raises(cartreach.ArmFileError):
        cartreach.default_device()


def test_a_named_arm_file_that_is_missing_is_an_error(tmp_path, monkeypatch):
    monkeypatch.setenv("CARTREACH_ARM", str(tmp_path / "none.toml"))
    with pytest.raises(cartreach.ArmFileError, match="none.toml"):
        cartreach.arm_settings()


def test_the_device_comes_from_the_environment_then_the_file_then_the_build(arm_file,
                                                                           monkeypatch):
    monkeypatch.delenv("CARTREACH_DEVICE", raising=False)
    assert cartreach.default_device() == cartreach._cartreach.BUILD_DEVICE
    arm_file('device = "/dev/ttyFILE"\nlinks_cm = [12.0, 6.0]\npen_up_deg = -65.0\n')
    assert cartreach.default_device() == "/dev/ttyFILE"
    monkeypatch.setenv("CARTREACH_DEVICE", "/dev/ttyENV")
    assert cartreach.default_device() == "/dev/ttyENV"
    arm = cartreach.Arm(pen_down_deg=-85.0)
    assert (arm.device, arm.links, arm.pen_up_deg, arm.pen_down_deg) == (
        "/dev/ttyENV", (12.0, 6.0), -65.0, -85.0)
    # What the caller gives wins over the file.
    arm = cartreach.Arm(links=(10.0, 5.0), device="/dev/ttyARG", pen_up_deg=-50.0)
    assert (arm.device, arm.links, arm.pen_up_deg) == ("/dev/ttyARG", (10.0, 5.0), -50.0)


def test_the_bus_opens_at_the_arm_files_rate_unless_given_one(simulator, arm_file):
    # Servos at 57600 baud answer only at that rate.
    sim = simulator("--baud", "1:57600", "--baud", "2:57600", "--baud", "3:57600")
    with cartreach.Bus(sim.link) as bus:
        with pytest.raises(cartreach.BusError, match="ping of ID 3 .*: no reply"):
            bus.ping(3)
    with cartreach.Bus(sim.link, baud=57600) as bus:
        assert bus.ping(3) == 350
    arm_file("baud = 57600\n")
    with cartreach.Bus(sim.link) as bus:
        assert bus.ping(3) == 350
    with cartreach.Bus(sim.link, baud=1000000) as bus:
        with pytest.raises(cartreach.BusError, match="no reply"):
            bus.ping(3)
    # The file is read for the rate, so a bad one is said, as Arm says it.
    arm_file("baud = 12\n")
    with pytest.raises(cartreach.ArmFileError, match=r"arm\.toml:1: baud"):
        cartreach.Bus(sim.link)
