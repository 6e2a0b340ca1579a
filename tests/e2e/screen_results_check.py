#!/usr/bin/python3
"""Reads a screen-test run's results back as their consumers do.

junit FILE WANT.json  -- the JUnit file through junitparser, the reader CI reporters
                         resemble: every testcase with its result and message.
page INDEX SHOT WANT.json -- the report page in headless Chromium: every picture loads at
                         its pixel size times the page's first zoom, the counts and totals are
                         the run's, the pictures have alt texts, each zoom choice scales them;
                         a screenshot is saved as SHOT.

WANT.json: {"tests": [[name, result, message], ...], "counts": [N, ...], "zoom": Z}, result one of
passed, failure, error, skipped; message "" to leave it unchecked.
"""
import json
import os
import shutil
import sys
import tempfile


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    sys.exit(1)


def outcome(case):
    if case.is_passed:
        return "passed", ""
    result = case.result[0]
    kind = type(result).__name__.lower()
    return kind, result.message or ""


def check_junit(path, want):
    from junitparser import JUnitXml
    xml = JUnitXml.fromfile(path)
    seen = []
    for suite in xml:
        for case in suite:
            seen.append((case.name, *outcome(case)))
    wanted = want["tests"]
    if len(seen) != len(wanted):
        fail(f"junitparser read {seen}, not {wanted}")
    for got, (name, result, message) in zip(seen, wanted):
        if got[0] != name or got[1] != result or (message and got[2] != message):
            fail(f"junitparser read {got}, not {(name, result, message)}")
    failures = sum(1 for t in wanted if t[1] == "failure")
    errors = sum(1 for t in wanted if t[1] == "error")
    for suite in xml:
        if (suite.tests, suite.failures, suite.errors) != (len(wanted), failures, errors):
            fail(f"the suite counts {suite.tests}/{suite.failures}/{suite.errors} tests/failures/errors")
        if not suite.timestamp or not suite.hostname:
            fail("the suite has no timestamp or hostname")


def check_page(index, shot, want):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="quillon-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=1600,1400"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_page_load_timeout(120)
        driver.get("file://" + os.path.abspath(index))
        # The load event has come once get() returns: every picture has loaded or failed.
        images = driver.execute_script(
            "return Array.from(document.images).map(i => [i.getAttribute('src'), i.complete,"
            " i.naturalWidth, i.naturalHeight, i.getBoundingClientRect().width, i.alt])")
        if not images:
            fail("the page shows no picture")
        for src, complete, width, height, shown, alt in images:
            if not complete or width <= 0:
                fail(f"{src} did not load")
            if abs(shown - width * want["zoom"]) > 0.5:
                fail(f"{src} is {width} pixels wide but shown {shown} wide")
            if not alt:
                fail(f"{src} has no alt text")
        counts = driver.execute_script(
            "return Array.from(document.querySelectorAll('.count')).map(e => Number(e.dataset.count))")
        if counts != want["counts"]:
            fail(f"the page counts {counts}, the run {want['counts']}")
        summary = driver.execute_script("return Object.assign({}, document.getElementById('summary').dataset)")
        wanted = want["tests"]
        totals = {"tests": len(wanted), "failures": sum(1 for t in wanted if t[1] == "failure"),
                  "errors": sum(1 for t in wanted if t[1] == "error"),
                  "skipped": sum(1 for t in wanted if t[1] == "skipped")}
        if {k: int(summary[k]) for k in totals} != totals:
            fail(f"the page sums up {summary}, the run {totals}")
        # Nothing the page needs comes from elsewhere.
        outside = driver.execute_script(
            "return performance.getEntriesByType('resource').map(r => r.name)"
            ".filter(n => !n.startsWith('file:'))")
        if outside:
            fail(f"the page fetched {outside}")
        if not driver.save_screenshot(shot):
            fail("no screenshot")
        # The zoom is the page's own (no script): each choice shows every picture at that
        # many screen pixels a module pixel.
        for zoom in (1, 2, 4):
            driver.find_element("css selector", f"label[for=zoom{zoom}]").click()
            sizes = driver.execute_script(
                "return Array.from(document.images).map(i => [i.naturalWidth, i.getBoundingClientRect().width])")
            for natural, shown in sizes:
                if abs(shown - natural * zoom) > 0.5:
                    fail(f"at zoom {zoom} a picture {natural} wide is shown {shown} wide")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    if sys.argv[1] == "junit":
        check_junit(sys.argv[2], json.load(open(sys.argv[3])))
    elif sys.argv[1] == "page":
        check_page(sys.argv[2], sys.argv[3], json.load(open(sys.argv[4])))
    else:
        fail("junit or page")


main()
