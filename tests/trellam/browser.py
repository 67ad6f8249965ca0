#!/usr/bin/python3
"""A real browser on the controller's diagnostic pages.

Drives a headless Chromium over its DevTools pipe (fds 3 and 4, NUL-terminated JSON messages)
through the pages as a person would: the main menu, the task list, the command console, the trace
page and the clock form, asserting on what the browser rendered (its DOM text) and keeping a
screenshot of each page in the output folder.

Usage: browser.py BASE_URL OUTPUT_FOLDER   (exit 0: every check held; else the failures on stderr)
Standard library only.
"""

import base64
import fcntl
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

BROWSER = "/usr/bin/chromium-headless-shell"
# A safety net for a loaded host only: every wait ends at its outcome.
PATIENCE = 180.0


class DevTools:
    """The browser process and its pipe: commands by id, events in arrival order."""

    def __init__(self, profile):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The browser's ends move above 4, so that placing them on 3 and 4 never closes one
        # (bash: dash takes no descriptor above 9 in a redirection).
        to_browser_r, from_browser_w = (self._above4(fd) for fd in (to_browser_r, from_browser_w))
        script = 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (
            to_browser_r, from_browser_w, to_browser_r, from_browser_w)
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", script, BROWSER, "--no-sandbox", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "--no-first-run", "--disable-gpu",
             "--window-size=1000,900", "about:blank"],
            pass_fds=(to_browser_r, from_browser_w), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next = 0
        self._replies = {}
        self.events = []
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @staticmethod
    def _above4(fd):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(fd)
        return moved

    def _read(self):
        pending = b""
        while True:
            data = os.read(self._from_browser, 65536)
            if not data:
                break
            pending += data
            while b"\0" in pending:
                message, pending = pending.split(b"\0", 1)
                decoded = json.loads(message)
                with self._lock:
                    if "id" in decoded:
                        self._replies[decoded["id"]] = decoded
                    else:
                        self.events.append(decoded)
                    self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def send(self, method, params=None, session=None):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + PATIENCE
        with self._lock:
            while self._next not in self._replies:
                if not self._lock.wait(deadline - time.monotonic()):
                    raise RuntimeError("no answer to " + method)
            reply = self._replies.pop(self._next)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def wait_event(self, method, start):
        """The first event `method` at index start or later of the event list; its index."""
        deadline = time.monotonic() + PATIENCE
        with self._lock:
            while True:
                for index in range(start, len(self.events)):
                    if self.events[index].get("method") == method:
                        return index
                if not self._lock.wait(deadline - time.monotonic()):
                    raise RuntimeError("no event " + method)

    def close(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)


class Tab:
    """One page of the browser, attached in flat mode."""

    def __init__(self, tools):
        self.tools = tools
        target = tools.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = tools.send("Target.attachToTarget",
                                  {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable")
        self.send("Runtime.enable")
        # A dialog would hold the page (and its load event) until answered: every page records
        # its alerts instead, for the checks to read.
        self.send("Page.addScriptToEvaluateOnNewDocument", {"source":
                  "window.alerts = []; window.alert = m => { window.alerts.push(String(m)); };"})

    def send(self, method, params=None):
        return self.tools.send(method, params, self.session)

    def _loaded_after(self, action):
        mark = len(self.tools.events)
        action()
        self.tools.wait_event("Page.loadEventFired", mark)

    def goto(self, url):
        self._loaded_after(lambda: self.send("Page.navigate", {"url": url}))

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def click(self, selector):
        """Clicks the element and waits for the page it leads to."""
        self._loaded_after(lambda: self.evaluate(
            "document.querySelector(%s).click()" % json.dumps(selector)))

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''")

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))


class Checks:
    def __init__(self):
        self.failures = []

    def that(self, condition, what, shown=""):
        if not condition:
            self.failures.append(what + ("\n--- page text ---\n" + shown if shown else ""))
        return condition


def button(value):
    return 'input[value="%s"]' % value


def run(base, out):
    checks = Checks()
    profile = tempfile.mkdtemp(prefix="browser_profile_")
    tools = DevTools(profile)
    try:
        tab = Tab(tools)
        main = base + "/getMainMenu"

        # The main menu: four rows of two cells, each a caption and a button.
        tab.goto(main)
        tab.screenshot(os.path.join(out, "main_menu.png"))
        cells = tab.evaluate("Array.from(document.querySelectorAll('table td'))"
                             ".map(c => c.innerText.trim().replace(/\\s+/g, ' '))")
        checks.that(len(cells) == 8, "the main menu has eight cells: %r" % cells)
        for caption in ("setup Real-Time-Clock", "diagnose your LAN connection",
                        "diagnose your mass spec controller", "get complete trace information",
                        "send individual commands to mass spec"):
            checks.that(any(caption in cell for cell in cells), "a cell says " + caption)
        buttons = tab.evaluate("Array.from(document.querySelectorAll('table input'))"
                               ".map(b => b.value)")
        checks.that(buttons == ["Setup RTC", "Network Status Information", "VxWorks Diagnostics",
                                "Get Tessel 3 Full Trace", "Send Vexo Commands",
                                "not active...", "not active...", "not active..."],
                    "the main menu's buttons: %r" % buttons)

        # The task and device lists: the server task and a folder of the RAM disk.
        tab.click(button("VxWorks Diagnostics"))
        tab.screenshot(os.path.join(out, "diagnostics.png"))
        text = tab.text()
        checks.that(re.search(r"\bhttpd\b", text) is not None, "the task list names httpd", text)
        checks.that("<DIR>" in text, "a listing shows the text <DIR>", text)
        checks.that(tab.evaluate("document.getElementsByTagName('DIR').length") == 0,
                    "no <DIR> element")
        tab.click(button("Return to Diagnostics Main Menu"))

        # The network status: its five sections.
        tab.click(button("Network Status Information"))
        tab.screenshot(os.path.join(out, "network_status.png"))
        text = tab.text()
        checks.that("Network Status Information" in text
                    and "1. Attached Network Interfaces" in text
                    and "5. Host and Network Routing Tables" in text,
                    "the network status shows its sections", text)
        tab.click(button("Return to Diagnostics Main Menu"))

        # The console: *idn? answered by the firmware.
        tab.click(button("Send Vexo Commands"))
        tab.screenshot(os.path.join(out, "console_form.png"))
        tab.evaluate("document.thisForm.VexoCommand.value = '*idn?'")
        tab.click(button("Send Vexo Command"))
        tab.screenshot(os.path.join(out, "console_idn.png"))
        text = tab.text()
        idn = re.search(r"Response from Vexo Query = (.*)", text)
        checks.that(idn is not None and len(idn.group(1).split(",")) == 4,
                    "*idn? answers four fields", text)
        checks.that("Vexo Command = *idn?" in text, "the command is shown", text)
        checks.that("no error reported" in text, "*idn? reports no error", text)

        # A command made of markup stays text: no image, no script ran.
        tab.goto(main)
        tab.click(button("Send Vexo Commands"))
        dialogs = len(tools.events)
        images = tab.evaluate("document.images.length")
        tab.evaluate("document.thisForm.VexoCommand.value = '<img src=x onerror=alert(1)>'")
        tab.click(button("Send Vexo Command"))
        tab.screenshot(os.path.join(out, "console_markup.png"))
        text = tab.text()
        checks.that("Vexo Command = <img src=x onerror=alert(1)>" in text,
                    "the markup command shows as text", text)
        checks.that(tab.evaluate("document.images.length") == images == 0,
                    "the markup command adds no element")
        checks.that(tab.evaluate("window.alerts.length") == 0
                    and not any(e.get("method") == "Page.javascriptDialogOpening"
                                for e in tools.events[dialogs:]), "no script of the command ran")

        # The trace page: the trace ring's lines, one a line.
        tab.goto(main)
        tab.click(button("Get Tessel 3 Full Trace"))
        tab.screenshot(os.path.join(out, "trace.png"))
        text = tab.text()
        checks.that("Tessel 3 Full Trace" in text and "Response from Vexo Query =" in text,
                    "the trace page answers", text)
        checks.that("Error in Tessel trace" not in text, "the trace reply is a block", text)
        lines = tab.evaluate("document.querySelector('pre') ? "
                             "document.querySelector('pre').innerText.split('\\n')"
                             ".filter(l => l.trim().length > 0) : []")
        checks.that(len(lines) >= 2, "the trace shows its lines: %r" % lines, text)

        # The clock form: filled from the browser's clock with its full year.
        tab.goto(main)
        tab.click(button("Setup RTC"))
        tab.screenshot(os.path.join(out, "clock_form.png"))
        fields = tab.evaluate(
            "(() => { const f = document.forms[0]; return {"
            "year: f.AMRTCDateYYYY.value, month: f.AMRTCDateMM.value, day: f.AMRTCDateDD.value,"
            "hour: f.AMRTCTimeHH.value, full: String(new Date().getFullYear())}; })()")
        checks.that(fields["year"] == fields["full"] and len(fields["year"]) == 4,
                    "the form holds the browser's full year: %r" % fields)
        tab.click(button("Setup RTC"))
        tab.screenshot(os.path.join(out, "clock_set.png"))
        text = tab.text()
        sent = re.search(r"DATE/TIME from Server: (\S+)\s+(\S+)", text)
        current = re.search(r"CURRENT DATE/TIME: (\S+)\s+(\S+)", text)
        checks.that(sent is not None and current is not None
                    and sent.groups() == current.groups(),
                    "the clock is set and shown twice", text)
        if sent is not None:
            month, day, year = (int(v) for v in sent.group(1).split("/"))
            checks.that((year, month, day) == (int(fields["year"]), int(fields["month"]),
                                               int(fields["day"])),
                        "the date set is the form's", text)
            # Read back through the firmware: the same date.
            tab.goto(main)
            tab.click(button("Send Vexo Commands"))
            tab.evaluate("document.thisForm.VexoCommand.value = 'RTC:TIME?'")
            tab.click(button("Send Vexo Command"))
            tab.screenshot(os.path.join(out, "console_rtc_time.png"))
            text = tab.text()
            # The firmware's date text: "DD-MON-YYYY HH:MM:SS".
            names = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV",
                     "DEC"]
            expected = "%02d-%s-%04d" % (day, names[month - 1], year)
            reply = re.search(r"Response from Vexo Query = .*?(\d\d-[A-Z]{3}-\d{4}) "
                              r"\d\d:\d\d:\d\d", text)
            checks.that(reply is not None and reply.group(1) == expected,
                        "RTC:TIME? reads back the date set (%s)" % expected, text)
    finally:
        tools.close()
        subprocess.run(["rm", "-rf", profile], check=False)
    return checks.failures


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    base, out = sys.argv[1].rstrip("/"), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    failures = run(base, out)
    for failure in failures:
        sys.stderr.write("FAILED: " + failure + "\n")
    print("screenshots in " + out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
