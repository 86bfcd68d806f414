"""The module cartreach: kinematics round trips, and the driver on the simulated arm."""

import math
import os
import random
import time

import numpy as np
import pytest

import cartreach
from conftest import tip_of_raw

SEED = int(os.environ.get("CARTREACH_PY_SEED", "20260"))
CASES = int(os.environ.get("CARTREACH_PY_CASES", "300"))
L1, L2 = 10.0, 5.0
PERIOD = 0.05  # [s], the control period of cartReach


def test_inverse_then_forward_gives_back_the_point_and_the_pose():
    rng = random.Random(SEED)
    for _ in range(CASES):
        l1, l2 = rng.uniform(1.0, 20.0), rng.uniform(1.0, 20.0)
        q1 = rng.uniform(-math.pi, math.pi)
        q2 = rng.choice([-1.0, 1.0]) * rng.uniform(0.2, math.pi - 0.2)
        tip = cartreach.forward(q1, q2, l1, l2)
        assert tip.shape == (2,)
        solutions = cartreach.inverse(tip[0], tip[1], l1, l2)
        assert len(solutions) == 2
        assert solutions[0][1] >= 0.0 >= solutions[1][1]
        for solution in solutions:
            back = cartreach.forward(solution[0], solution[1], l1, l2)
            assert np.linalg.norm(back - tip) < 1e-4 * (l1 + l2)
        # The pose it came from is one of the two, the one with q2's sign.
        mine = solutions[0] if q2 > 0 else solutions[1]
        assert abs(math.remainder(mine[0] - q1, 2 * math.pi)) < 1e-3
        assert abs(mine[1] - q2) < 1e-3


def test_inverse_outside_the_ring_has_no_solution_and_the_rim_one():
    assert cartreach.inverse(L1 + L2 + 0.5, 0.0, L1, L2) == []
    assert cartreach.inverse(1.0, 1.0, L1, L2) == []
    stretched = cartreach.inverse(0.0, L1 + L2, L1, L2)
    assert len(stretched) == 1
    assert np.allclose(stretched[0], [math.pi / 2, 0.0], atol=1e-6)


def test_jacobian_is_the_derivative_of_forward_and_pseudo_inverse_undoes_it():
    rng = random.Random(SEED + 1)
    step = 1e-3
    for _ in range(CASES):
        q1, q2 = rng.uniform(-math.pi, math.pi), rng.uniform(0.3, math.pi - 0.3)
        jacobian = cartreach.differential(q1, q2, L1, L2)
        assert jacobian.shape == (2, 2)
        d1 = (cartreach.forward(q1 + step, q2, L1, L2) - cartreach.forward(q1 - step, q2, L1, L2))
        d2 = (cartreach.forward(q1, q2 + step, L1, L2) - cartreach.forward(q1, q2 - step, L1, L2))
        numeric = np.column_stack([d1, d2]) / (2 * step)
        assert np.allclose(jacobian, numeric, atol=2e-2)
        inverse = cartreach.pseudo_inverse(jacobian)
        assert np.allclose(jacobian @ inverse, np.eye(2), atol=1e-3)
        assert np.array_equal(inverse, cartreach.pseudo_inverse(jacobian.reshape(4)))


def test_pseudo_inverse_at_the_stretched_arm_is_finite_and_a_generalised_inverse():
    jacobian = cartreach.differential(0.4, 0.0, L1, L2)
    inverse = cartreach.pseudo_inverse(jacobian)
    assert np.all(np.isfinite(inverse))
    assert np.allclose(jacobian @ inverse @ jacobian, jacobian, atol=1e-3)
    with pytest.raises(ValueError, match="4 values"):
        cartreach.pseudo_inverse([1.0, 2.0, 3.0])


def test_open_of_a_missing_device_names_it():
    chain = cartreach.MotorChain()
    missing = "/nonexistent/cartreach-tty"
    with pytest.raises(cartreach.BusError, match=missing):
        chain.open(missing)
    assert not chain.is_open


def test_read_names_the_motor_that_does_not_answer(simulator):
    sim = simulator("--silent", "2")
    with cartreach.MotorChain() as chain:
        chain.open(sim.link)
        with pytest.raises(cartreach.BusError, match=r"no position from motor 2 on "):
            chain.read_joints()
        assert chain.unanswered_motors() == [2]


def test_ping_gives_the_model_number_and_the_reason_of_a_silence(simulator):
    sim = simulator("--model", "1030")
    with cartreach.Bus(sim.link) as bus:
        assert bus.ping(3) == 1030
        with pytest.raises(cartreach.BusError, match="ping of ID 9 .*: no reply"):
            bus.ping(9)


def distance_to_segment(point, start, end):
    point, start, end = np.asarray(point), np.asarray(start), np.asarray(end)
    along = np.clip(np.dot(point - start, end - start) / np.dot(end - start, end - start), 0, 1)
    return float(np.linalg.norm(point - (start + along * (end - start))))


def test_a_straight_line_move_written_in_python_reaches_its_target(simulator):
    sim = simulator("--start-deg", "30,-90,60")
    target = np.array([4.0, 10.0])
    with cartreach.MotorChain() as chain:
        chain.open(sim.link)
        chain.torque(True)
        joints = chain.read_joints()
        start = cartreach.forward(joints[0], joints[2], L1, L2)
        # Waypoints along the line, each reached by one step of the pseudo-inverse.
        steps = 40
        for k in range(1, steps + 1):
            waypoint = start + (target - start) * k / steps
            error = waypoint - cartreach.forward(joints[0], joints[2], L1, L2)
            step = cartreach.pseudo_inverse(cartreach.differential(joints[0], joints[2], L1, L2)) @ error
            chain.send_joints(joints + np.array([step[0], 0.0, step[1]]))
            time.sleep(PERIOD)
            joints = chain.read_joints()
        for _ in range(20):
            tip = cartreach.forward(joints[0], joints[2], L1, L2)
            if np.linalg.norm(target - tip) < 0.05:
                break
            step = cartreach.pseudo_inverse(cartreach.differential(joints[0], joints[2], L1, L2)) @ (target - tip)
            chain.send_joints(joints + np.array([step[0], 0.0, step[1]]))
            time.sleep(PERIOD)
            joints = chain.read_joints()
    servos = sim.stop()
    assert sorted(servos) == [1, 2, 3]
    final = tip_of_raw(servos[1]["present"], servos[3]["present"], L1, L2)
    assert np.linalg.norm(np.array(final) - target) < 0.5
    assert all(servos[i]["torque"] == 1 for i in (1, 2, 3))
    # The path the servos really took stays on the line.
    tips = sim.trace_tips(L1, L2)
    assert len(tips) > 10
    assert max(distance_to_segment(t, start, target) for t in tips) < 0.5
