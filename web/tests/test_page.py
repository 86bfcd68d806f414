"""The page in Debian's Chromium (headless, through chromium-driver and Selenium) against the
server on the simulator: choose the sample, drag it, start, pause, go on, the drawing done;
a second page watches. Every address stays on 127.0.0.1."""

import math
import os
import shutil
import time

import pytest

from conftest import pen_is_up

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"

if not (os.path.exists(CHROMIUM) and os.path.exists(DRIVER)):
    pytest.skip("Chromium or chromium-driver is not installed (scripts/setup.sh installs them): "
                "the page is not tried in a browser", allow_module_level=True)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

# The page's canvas: 640 px square, the reach (100 mm) 300 px from its middle.
PX_PER_MM = 3.0


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
                     "--no-first-run", "--disable-background-networking", "--disable-sync",
                     "--disable-component-update", "--disable-default-apps",
                     "--disable-dev-shm-usage",
                     "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def wait_text(driver, element_id, part, seconds=30):
    WebDriverWait(driver, seconds, poll_frequency=0.05).until(
        lambda d: part in text(d, element_id))


def screenshot(driver, name):
    directory = os.environ.get("CARTREACH_SCREENSHOTS")
    if directory:
        os.makedirs(directory, exist_ok=True)
        driver.save_screenshot(os.path.join(directory, name))


def still_with_the_pen_up(sim, seconds=5.0):
    """Within a few seconds (the pen takes a moment to lift), two looks at the trace half a
    second apart: the links where they were, the pen up."""
    deadline = time.monotonic() + seconds
    while True:
        first = sim.moments()[-1][1]
        time.sleep(0.5)
        second = sim.moments()[-1][1]
        still = (pen_is_up(first[2]) and pen_is_up(second[2]) and abs(first[1] - second[1]) <= 1
                 and abs(first[3] - second[3]) <= 1)
        if still or time.monotonic() > deadline:
            return still, (first, second)


def test_choose_drag_start_pause_go_on_and_watch_from_a_second_page(rig, browser):
    sim = rig.simulator(("--temperature", "2:44", "--load", "2:41"))
    server = rig.server(sim)
    browser.get(server.base + "/")
    wait_text(browser, "role", "you control the arm")
    assert "connected on" in text(browser, "arm-state")
    # As the simulator's servos read: 30 deg C and no load but servo 2's 44 deg C and 41 of 1023.
    assert ("servo 1 answers, 30 \u00b0C, load 0%; servo 2 answers, 44 \u00b0C, load 4%; "
            "servo 3 answers, 30 \u00b0C, load 0%") == text(browser, "servos")

    # Choose the sample: the plan and its figures appear.
    browser.find_element(By.ID, "picture").send_keys(rig.sample)
    wait_text(browser, "picture-name", "sample.png")
    WebDriverWait(browser, 10).until(lambda d: text(d, "fig-strokes") not in ("-", ""))
    assert text(browser, "fig-time").startswith("about 0:")
    placed = server.state()["placement"]

    # The square handle scales it about its middle (smaller: the fit is as large as the reach
    # allows), dragging inside moves it, the round handle turns it.
    canvas = browser.find_element(By.ID, "plane")
    picture = server.state()["picture"]
    aspect = picture["pageHeight"] / picture["pageWidth"]
    corner = (placed["centerX"] + placed["width"] / 2,
              placed["centerY"] + aspect * placed["width"] / 2)
    ActionChains(browser).move_to_element_with_offset(
        canvas, corner[0] * PX_PER_MM, -corner[1] * PX_PER_MM).click_and_hold() \
        .move_by_offset(-20, 20).move_by_offset(-20, 20).release().perform()
    scaled = WebDriverWait(browser, 10).until(
        lambda d: server.state()["placement"]["width"] != placed["width"]
        and server.state()["placement"])
    assert scaled["width"] < 0.8 * placed["width"], scaled
    assert (scaled["centerX"], scaled["centerY"], scaled["rotate"]) == \
        (placed["centerX"], placed["centerY"], placed["rotate"])

    # Drag it 10 mm towards -x and 10 mm towards -y.
    ActionChains(browser).move_to_element_with_offset(
        canvas, scaled["centerX"] * PX_PER_MM, -scaled["centerY"] * PX_PER_MM).click_and_hold() \
        .move_by_offset(-15, 15).move_by_offset(-15, 15).release().perform()
    moved = WebDriverWait(browser, 10).until(
        lambda d: server.state()["placement"]["centerX"] != scaled["centerX"]
        and server.state()["placement"])
    assert abs(moved["centerX"] - (scaled["centerX"] - 10)) < 1.0, moved
    assert abs(moved["centerY"] - (scaled["centerY"] - 10)) < 1.0, moved
    assert moved["width"] == scaled["width"] and moved["rotate"] == scaled["rotate"]

    knob = (moved["centerX"], moved["centerY"] + aspect * moved["width"] / 2 + 12 / PX_PER_MM)
    ActionChains(browser).move_to_element_with_offset(
        canvas, knob[0] * PX_PER_MM, -knob[1] * PX_PER_MM).click_and_hold() \
        .move_by_offset(-15, 0).move_by_offset(-15, 0).release().perform()
    turned = WebDriverWait(browser, 10).until(
        lambda d: server.state()["placement"]["rotate"] != 0 and server.state()["placement"])
    # A quarter turn is up; 30 px to the left of a knob this far from the middle is about 10 to
    # 25 degrees counterclockwise.
    assert 8 < turned["rotate"] < 30, turned
    assert turned["width"] == moved["width"]
    # The plan is traceImage's for this placement, all of it in reach.
    assert server.state()["figures"]["outOfReach"] is None
    moved = turned
    quick = text(browser, "fig-time")
    WebDriverWait(browser, 10).until(lambda d: d.execute_script("return shown === null"))
    screenshot(browser, "plan.png")

    # Start slowly, so that there is time to pause.
    speed = browser.find_element(By.ID, "speed")
    speed.clear()
    speed.send_keys("4\n")
    WebDriverWait(browser, 10).until(lambda d: server.state()["placement"]["speed"] == 4)
    WebDriverWait(browser, 10).until(lambda d: text(d, "fig-time") != quick)
    browser.find_element(By.ID, "start").click()
    wait_text(browser, "draw-state", "drawing")
    WebDriverWait(browser, 30).until(lambda d: d.find_element(By.ID, "progress")
                                     .get_attribute("value") not in ("0", None))

    # A second page watches: it sees the drawing and cannot move the arm.
    first_page = browser.current_window_handle
    browser.switch_to.new_window("tab")
    browser.get(server.base + "/")
    wait_text(browser, "role", "watching (another page controls the arm)")
    wait_text(browser, "draw-state", "drawing")
    for button in ("start", "pause", "resume", "stop"):
        assert not browser.find_element(By.ID, button).is_enabled(), button
    browser.close()
    browser.switch_to.window(first_page)

    # Pause: the pen lifted, the links held.
    WebDriverWait(browser, 30).until(lambda d: int(d.find_element(By.ID, "progress")
                                                   .get_attribute("value")) >= 30)
    screenshot(browser, "drawing.png")
    browser.find_element(By.ID, "pause").click()
    wait_text(browser, "draw-state", "paused (pen lifted)")
    still, looks = still_with_the_pen_up(sim)
    assert still, looks
    paused_at = server.state()

    # Go on: the drawing completes.
    browser.find_element(By.ID, "resume").click()
    done = server.wait_for(lambda s: s["drawing"] == "idle", 120)
    assert done["lastStatus"] == 0, done["lines"]
    assert paused_at["drawing"] == "drawing"
    wait_text(browser, "lines", "drew strokes 1 to")
    assert browser.execute_script("return path.length") > 100

    # The arm drew every stroke of the plan the page showed (the simulator's trace).
    plan = server.request("GET", "/api/plan").json()
    tips = sim.pen_down_tips()
    assert len(tips) > 100
    for stroke in plan["strokes"]:
        for x, y in zip(stroke[0::2], stroke[1::2]):
            gap = min(math.hypot(x - t[0], y - t[1]) for t in tips)
            assert gap < 1.0, (x, y, gap)
    assert server.stop() == 0
    servos = sim.stop()
    assert pen_is_up(servos[2]["present"]), servos


def test_an_svg_moved_out_of_reach_is_said_and_drawn_only_when_clipped(rig, browser):
    sim, server = rig()
    browser.get(server.base + "/")
    wait_text(browser, "role", "you control the arm")
    browser.find_element(By.ID, "picture").send_keys(rig.drawing)
    wait_text(browser, "picture-name", "line-drawing.svg (SVG, ")
    WebDriverWait(browser, 10).until(lambda d: text(d, "fig-strokes") not in ("-", ""))
    assert text(browser, "reach-note") == ""
    placed = server.state()["placement"]

    # The fit is as large as the reach allows: 20 mm further out, part of it is out of reach.
    canvas = browser.find_element(By.ID, "plane")
    ActionChains(browser).move_to_element_with_offset(
        canvas, placed["centerX"] * PX_PER_MM, -placed["centerY"] * PX_PER_MM).click_and_hold() \
        .move_by_offset(0, -30).move_by_offset(0, -30).release().perform()
    wait_text(browser, "reach-note", "lie out of the arm's reach")
    assert int(text(browser, "fig-dropped")) > 0
    browser.find_element(By.ID, "start").click()
    wait_text(browser, "message", "lie out of the arm's reach")
    assert server.state()["drawing"] == "idle"

    # Clipped: the note goes, the reachable part may be drawn.
    browser.find_element(By.ID, "clip").click()
    WebDriverWait(browser, 10).until(lambda d: server.state()["placement"]["clip"] is True)
    WebDriverWait(browser, 10).until(lambda d: text(d, "reach-note") == "")
    assert server.state()["figures"]["outOfReach"] is None
    screenshot(browser, "clipped.png")
    servos = sim.stop()
    assert all(servo["goal"] == servos[1]["goal"] for servo in servos.values()), servos
