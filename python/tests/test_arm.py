"""cartreach.Arm on the simulated arm: straight lines, the pen on the wire, the device it
opens, what it says and where it says it."""

import logging
import math

import numpy as np
import pytest

import cartreach
from conftest import raw_of_angle, tip_of_raw

L1, L2 = 10.0, 5.0
PEN_UP_RAW = raw_of_angle(math.radians(-70.0))
PEN_DOWN_RAW = raw_of_angle(math.radians(-90.0))


def distance_to_segment(point, start, end):
    point, start, end = np.asarray(point), np.asarray(start), np.asarray(end)
    along = np.clip(np.dot(point - start, end - start) / np.dot(end - start, end - start), 0, 1)
    return float(np.linalg.norm(point - (start + along * (end - start))))


@pytest.mark.parametrize("target, speed", [((8.0, 6.0), 5.0), ((4.0, 12.0), 10.0),
                                           ((11.0, -3.0), 4.0)])
def test_move_to_draws_a_straight_line_to_the_target(simulator, target, speed):
    sim = simulator("--start-deg", "30,-90,60")
    start = tip_of_raw(raw_of_angle(math.radians(30)), raw_of_angle(math.radians(-60)), L1, L2)
    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        reached = arm.move_to(*target, speed=speed)
    servos = sim.stop()
    final = tip_of_raw(servos[1]["present"], servos[3]["present"], L1, L2)
    assert np.linalg.norm(np.array(final) - target) < 0.15
    assert np.linalg.norm(np.array(reached) - final) < 0.05
    tips = sim.trace_tips(L1, L2)
    assert len(tips) > 20
    # Where the servos really went stays on the line, and the tip does not jump along it.
    assert max(distance_to_segment(t, start, target) for t in tips) < 0.1
    length = float(np.linalg.norm(np.array(target) - start))
    moving = [t for t in tips if 0.05 < np.linalg.norm(np.array(t) - start) < length - 0.05]
    assert len(moving) * 0.010 > 0.8 * length / speed  # trace samples every 10 ms


def test_pen_up_and_down_move_only_the_middle_servo_to_the_pen_heights(simulator):
    sim = simulator("--start-deg", "30,-90,60")
    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        arm.pen_up()
        lifted = arm.joints()
        arm.pen_down()
        lowered = arm.joints()
    assert abs(math.degrees(lifted[1]) + 70.0) < 0.6
    assert abs(math.degrees(lowered[1]) + 90.0) < 0.6
    sim.stop()
    goals = [servos[2][0] for _, servos in sim.trace_moments()]
    # The middle servo's goals in order: where it stood, the pen up, the pen down.
    changes = [g for i, g in enumerate(goals) if i == 0 or g != goals[i - 1]]
    assert changes == [raw_of_angle(math.radians(-90.0)), PEN_UP_RAW, PEN_DOWN_RAW]
    # The links were held where they stood.
    for servo in (1, 3):
        assert len({servos[servo][0] for _, servos in sim.trace_moments()}) == 1


def test_a_line_out_of_reach_is_refused_before_anything_moves(simulator):
    sim = simulator("--start-deg", "30,-90,60")
    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        with pytest.raises(ValueError, match="leaves the arm's reach"):
            arm.move_to(20.0, 0.0)
        # Through the hole around the base, which no pose reaches.
        with pytest.raises(ValueError, match="leaves the arm's reach"):
            arm.move_to(-8.0, -7.0)
        with pytest.raises(ValueError, match="speed"):
            arm.move_to(8.0, 6.0, speed=0.0)
    servos = sim.stop()
    assert all(servos[i]["goal_writes"] == 0 for i in (1, 2, 3))


def test_nothing_of_the_driver_reaches_standard_output_and_its_lines_reach_the_log(
        simulator, capfd, caplog):
    sim = simulator("--start-deg", "30,-90,60", "--silent", "2")
    caplog.set_level(logging.INFO, logger="cartreach")
    arm = cartreach.Arm(links=(L1, L2), device=sim.link)
    with pytest.raises(cartreach.BusError) as failure:
        arm.open()
    assert str(failure.value) == (
        f"switching the torque on failed on {sim.link}: Motor 2 failed: no reply!")
    assert not arm.is_open
    out, err = capfd.readouterr()
    assert out == ""
    assert err == ""
    lines = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "cartreach"]
    assert ("INFO", "[INFO](MotorChain::openPort) Succeeded to open the port!") in lines
    assert any(level == "ERROR" and "Motor 2 failed: no reply" in text for level, text in lines)
    assert ("INFO", "[INFO](MotorChain::closePort) Succeeded to close the port!") in lines


def test_a_whole_session_prints_nothing(simulator, capfd):
    sim = simulator("--start-deg", "30,-90,60")
    with cartreach.Arm(links=(L1, L2), device=sim.link) as arm:
        arm.pen_up()
        arm.move_to(8.0, 6.0)
        arm.pen_down()
        arm.tip()
    out, _ = capfd.readouterr()
    assert out == ""


def test_bus_error_carries_the_port_layers_description(simulator):
    missing = "/nonexistent/cartreach-tty"
    with pytest.raises(cartreach.BusError) as failure:
        cartreach.Arm(links=(L1, L2), device=missing).open()
    assert str(failure.value).startswith("cannot open the servo bus " + missing + ": ")
    assert "No such file or directory. Is the adapter plugged in?" in str(failure.value)
    sim = simulator()
    with cartreach.Arm(links=(L1, L2), device=sim.link):
        with pytest.raises(cartreach.BusError) as failure:
            cartreach.Arm(links=(L1, L2), device=sim.link).open()
    assert str(failure.value) == (
        f"cannot open the servo bus {sim.link}: busy: another program holds it (it must close "
        "the port first).")
    with pytest.raises(cartreach.BusError, match="busy: another program holds it"):
        with cartreach.MotorChain() as first, cartreach.MotorChain() as second:
            first.open(sim.link)
            second.open(sim.link)


def test_the_device_comes_from_the_environment_then_the_build(monkeypatch, simulator):
    sim = simulator("--start-deg", "30,-90,60")
    monkeypatch.setenv("CARTREACH_DEVICE", sim.link)
    assert cartreach.default_device() == sim.link
    with cartreach.Arm(links=(L1, L2)) as arm:
        assert arm.device == sim.link
        assert np.linalg.norm(np.degrees(arm.joints()) - [30.0, -90.0, 60.0]) < 0.5
    monkeypatch.setenv("CARTREACH_DEVICE", "")
    assert cartreach.default_device() == cartreach._cartreach.BUILD_DEVICE
    monkeypatch.delenv("CARTREACH_DEVICE")
    assert cartreach.default_device() == cartreach._cartreach.BUILD_DEVICE


def test_an_arm_takes_the_default_links_and_needs_an_open_bus():
    assert cartreach.Arm().links == (10.0, 5.0)
    with pytest.raises(ValueError, match="L2"):
        cartreach.Arm(links=(10.0, -5.0))
    with pytest.raises(cartreach.BusError, match="not open"):
        cartreach.Arm(links=(L1, L2), device="/nonexistent/tty").move_to(8.0, 6.0)
