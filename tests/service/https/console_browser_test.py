#!/usr/bin/python3
"""The browser console in headless Chromium, against NorvikDoorLockd on two
simulated encoders: sign-in, status, a card by hand, a failure with its
reason, the log, the options, sign-out, and the refusals.

usage: console_browser_test.py DAEMON EN24_SIM MAKE_CLIENT_MDB [--library DIR]
With --library DIR the service loads the encoder library of DIR: the tests'
library, at the pace of the simulator built for tests.
With NORVIK_CONSOLE_SCREENSHOTS=DIR (or --screenshots DIR) each page is saved
as DIR/<page>.png.
"""
import argparse
import datetime
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as ChromeDriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

# ctest's SKIP_RETURN_CODE: the browser is not installed here.
SKIPPED = 77

PASSWORD = "前台-2026"
BLANK_CARD = "FF" * 12
# A guest name that would run as script if the page took it as markup.
SCRIPT_NAME = "<script>window.consoleInjected=1</script><img src=x onerror=window.consoleInjected=2>"
WAIT_SECONDS = 15


def free_port():
    while True:
        with socket.socket() as probe:
            port = 20000 + int.from_bytes(os.urandom(2), "big") % 12000
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def wait_for(condition, what, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Service:
    """NorvikDoorLockd with the console on, and its two simulated encoders:
    Front with a blank card on it, Back with none."""

    def __init__(self, args, folder):
        self.folder = folder
        self.sims = []
        for name, card in (("front", BLANK_CARD), ("back", None)):
            link = os.path.join(folder, name)
            command = [args.sim, "--link", link] + (["--card", card] if card else [])
            self.sims.append(subprocess.Popen(command, stdin=subprocess.PIPE,
                                              stdout=subprocess.DEVNULL))
            wait_for(lambda: os.path.exists(link), "the simulator at " + link)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", os.path.join(folder, "key.pem"),
                        "-out", os.path.join(folder, "cert.pem"), "-days", "2",
                        "-subj", "/CN=localhost"], check=True, capture_output=True)
        os.chmod(os.path.join(folder, "key.pem"), 0o600)
        subprocess.run([args.make_client_mdb, os.path.join(folder, "Client.mdb")], check=True,
                       capture_output=True)
        # Kept hashed, as the console and the windows both accept it.
        hashed = subprocess.run([args.daemon, "--hash-password"], input=PASSWORD + "\n",
                                capture_output=True, text=True, check=True).stdout.strip()
        assert hashed.startswith("Password=pbkdf2-sha256:"), hashed
        self.port = free_port()
        self.doorlock_port = free_port()
        lines = ["[SysOption]", hashed,
                 "DoorlockPortNo=%d" % self.doorlock_port, "HttpPortNo=%d" % self.port,
                 "HttpCertificate=" + os.path.join(folder, "cert.pem"),
                 "HttpPrivateKey=" + os.path.join(folder, "key.pem"),
                 "HttpConsole=1", "ListenAddress=127.0.0.1",
                 "[DoorlockOption]", "HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling",
                 "CardHistory=1",
                 "[Encoders]", "Front=" + os.path.join(folder, "front"),
                 "Back=" + os.path.join(folder, "back"),
                 "[HttpClients]", "Cloud=sha256:" + "ab" * 32]
        with open(os.path.join(folder, "Option.ini"), "wb") as ini:
            ini.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))
        self.output = open(os.path.join(folder, "service.out"), "w+b")
        environment = dict(os.environ)
        if args.library:
            environment["LD_LIBRARY_PATH"] = args.library
        self.daemon = subprocess.Popen([args.daemon, "--data-dir", folder], env=environment,
                                       stdout=self.output, stderr=subprocess.STDOUT)
        wait_for(self.started, "the HTTPS listener")
        self.base = "https://localhost:%d" % self.port

    def started(self):
        if self.daemon.poll() is not None:
            self.output.seek(0)
            raise AssertionError("the service ended: " + self.output.read().decode("utf-8", "replace"))
        self.output.seek(0)
        return "HTTPS监听服务器已经启动".encode("utf-8") in self.output.read()

    def send_doorlock_request(self, text):
        """A door lock request over the plain TCP port; its text is logged."""
        with socket.create_connection(("127.0.0.1", self.doorlock_port), timeout=10) as link:
            link.sendall(text.encode("utf-8") + b"\0")
            link.settimeout(3)
            try:
                link.recv(4096)
            except socket.timeout:
                pass

    def stop(self):
        self.daemon.terminate()
        try:
            self.daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        self.output.close()
        for sim in self.sims:
            sim.terminate()
            sim.wait(timeout=10)


def request(service, method, path, headers=None, body=None):
    """The status, headers and body of one HTTPS request outside the browser."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    data = None if body is None else json.dumps(body).encode("utf-8")
    call = urllib.request.Request(service.base + path, data=data, method=method,
                                  headers=headers or {})
    if data is not None:
        call.add_header("Content-Type", "application/json")

    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None

    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context), NoRedirect)
    try:
        with opener.open(call, timeout=10) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for option in ("--headless=new", "--no-sandbox", "--disable-gpu",
                   "--ignore-certificate-errors", "--window-size=1280,900", "--lang=zh-CN"):
        options.add_argument(option)
    return webdriver.Chrome(service=ChromeDriverService("/usr/bin/chromedriver"),
                            options=options)


class ConsoleTest:
    def __init__(self, service, driver, screenshots):
        self.service = service
        self.driver = driver
        self.screenshots = screenshots
        self.wait = WebDriverWait(driver, WAIT_SECONDS)

    def shot(self, name):
        if self.screenshots:
            self.driver.save_screenshot(os.path.join(self.screenshots, name + ".png"))

    def text_of(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector).text

    def wait_text(self, selector, text):
        self.wait.until(expected_conditions.text_to_be_present_in_element(
            (By.CSS_SELECTOR, selector), text))

    def page(self, name, ready):
        self.driver.find_element(By.CSS_SELECTOR, 'nav a[data-page="%s"]' % name).click()
        self.wait.until(ready)

    def sign_in(self, password):
        field = self.driver.find_element(By.ID, "password")
        field.clear()
        field.send_keys(password)
        self.driver.find_element(By.ID, "sign-in-button").click()

    def run(self):
        driver = self.driver
        base = self.service.base

        # Without a session every page goes to sign-in.
        driver.get(base + "/")
        self.wait.until(expected_conditions.url_to_be(base + "/sign-in"))
        self.wait_text("h1", "请输入管理员密码")
        self.shot("sign-in")

        # A wrong password is refused, after its delay, and the form stays.
        started = time.monotonic()
        self.sign_in("wrong")
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "sign-in-error")))
        assert time.monotonic() - started >= 0.9, "a wrong password was answered at once"
        assert self.text_of("#sign-in-error") == "密码错误 ！", self.text_of("#sign-in-error")
        assert driver.current_url == base + "/sign-in"
        assert driver.get_cookie("NorvikConsole") is None
        self.shot("sign-in-refused")

        self.sign_in(PASSWORD)
        self.wait.until(expected_conditions.url_to_be(base + "/"))
        cookie = driver.get_cookie("NorvikConsole")
        assert cookie and cookie["httpOnly"] and cookie["secure"] and cookie["sameSite"] == "Strict", cookie

        # Status: both encoders, from the service itself.
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#encoders tbody tr")) == 2)
        rows = driver.find_elements(By.CSS_SELECTOR, "#encoders tbody tr")
        labels = [row.get_attribute("data-encoder") for row in rows]
        assert labels == ["Front", "Back"], labels
        assert self.service.folder + "/front" in rows[0].text, rows[0].text
        self.wait_text("#service", "Client.mdb")
        self.shot("status")

        # A card by hand on Front, then a failure on Back (no card on it).
        self.page("card", lambda d: len(d.find_elements(By.CSS_SELECTOR, "#card-encoder option")) == 2)
        form = driver.find_element(By.ID, "card-form")
        check_out = (datetime.datetime.now() + datetime.timedelta(days=2)).replace(hour=12, minute=0)
        form.find_element(By.NAME, "lockNumber").send_keys("001006")
        driver.execute_script("arguments[0].value = arguments[1]",
                              form.find_element(By.NAME, "checkOut"),
                              check_out.strftime("%Y-%m-%dT%H:%M"))
        form.find_element(By.NAME, "guestName").send_keys("Li Wei")
        form.find_element(By.ID, "issue-card").click()
        self.wait_text("#card-result", "写卡成功,卡号为:")
        written = self.text_of("#card-result").split(":")[-1].strip()
        assert written.isdigit(), self.text_of("#card-result")
        self.shot("card")

        # The card read back on the same encoder.
        form.find_element(By.ID, "read-card").click()
        self.wait_text("#card-result", "读卡成功")
        assert "cardNo: " + written in self.text_of("#card-result"), self.text_of("#card-result")

        driver.execute_script("arguments[0].value = 'Back'", form.find_element(By.NAME, "encoder"))
        form.find_element(By.ID, "issue-card").click()
        self.wait.until(lambda d: "bad" in d.find_element(By.ID, "card-result").get_attribute("class"))
        failure = self.text_of("#card-result")
        assert "失败" in failure and "r=" in failure, failure
        self.shot("card-failed")

        # Today's cards: the card written, and the failure with its reason.
        self.page("cards", lambda d: len(d.find_elements(By.CSS_SELECTOR, "#cards tbody tr")) >= 2)
        table = self.text_of("#cards")
        assert written in table, table
        failed_rows = driver.find_elements(By.CSS_SELECTOR, "#cards tbody tr.failed")
        assert failed_rows and "Back" in failed_rows[0].text, table
        assert failed_rows[0].find_element(By.CSS_SELECTOR, "td.reason").text.strip(), table
        self.shot("cards")
        driver.find_element(By.CSS_SELECTOR, '#cards-form input[name="failed"]').click()
        driver.find_element(By.CSS_SELECTOR, '#cards-form button').click()
        self.wait.until(lambda d: written not in d.find_element(By.ID, "cards").text)
        assert driver.find_elements(By.CSS_SELECTOR, "#cards tbody tr.failed")

        # The status shows each encoder's last result.
        self.page("status", lambda d: written in d.find_element(By.ID, "encoders").text)
        back = driver.find_element(By.CSS_SELECTOR, '#encoders tr[data-encoder="Back"]')
        assert "failed" in back.text or "r=" in back.text, back.text

        # A guest name that is markup, logged by the door lock interface,
        # shows as text in the log.
        self.service.send_doorlock_request(
            '<DoorRequest type="NoSuchType"><GuestName><![CDATA[' + SCRIPT_NAME +
            ']]></GuestName></DoorRequest>')
        self.page("log", lambda d: d.find_elements(By.CSS_SELECTOR, "#log-lines li time"))
        driver.find_element(By.CSS_SELECTOR, '#log-form input[name="contains"]').send_keys("consoleInjected")
        driver.find_element(By.CSS_SELECTOR, "#log-form button").click()
        self.wait_text("#log-lines", "<script>window.consoleInjected=1</script>")
        assert driver.execute_script("return window.consoleInjected === undefined")
        assert not driver.find_elements(By.CSS_SELECTOR, "#log-lines script, #log-lines img")
        driver.find_element(By.CSS_SELECTOR, '#log-form input[name="contains"]').clear()
        driver.find_element(By.CSS_SELECTOR, "#log-form button").click()
        self.wait_text("#log-lines", "写卡成功")
        self.shot("log")

        # Options: no password, no client hash.
        self.page("options", lambda d: "[SysOption]" in d.find_element(By.ID, "options").text)
        options = self.text_of("#options")
        assert "pbkdf2" not in options and "abab" not in options, options
        assert "HttpConsole" in options and "1: 浏览器控制台" in options, options
        self.shot("options")

        # The phone's width.
        driver.set_window_size(390, 844)
        self.page("status", lambda d: len(d.find_elements(By.CSS_SELECTOR, "#encoders tbody tr")) == 2)
        self.shot("status-phone")
        driver.set_window_size(1280, 900)

        # A state-changing request with the session but without its token.
        session_cookie = "NorvikConsole=" + driver.get_cookie("NorvikConsole")["value"]
        status, _, body = request(self.service, "POST", "/v1/keys", {"Cookie": session_cookie},
                                  {"lockNumber": "001006", "checkOut": check_out.isoformat()})
        assert status == 403 and b"csrf-token-missing" in body, (status, body)
        status, _, body = request(self.service, "POST", "/console/sign-out",
                                  {"Cookie": session_cookie, "X-Console-Token": "forged"})
        assert status == 403, (status, body)
        # Reading needs no token.
        status, _, _ = request(self.service, "GET", "/v1/encoders", {"Cookie": session_cookie})
        assert status == 200, status

        # Sign-out ends the session for the browser and for the cookie.
        driver.find_element(By.ID, "sign-out").click()
        self.wait.until(expected_conditions.url_to_be(base + "/sign-in"))
        status, _, _ = request(self.service, "GET", "/v1/encoders", {"Cookie": session_cookie})
        assert status == 401, status
        driver.get(base + "/#cards")
        # A redirect keeps the fragment.
        self.wait.until(lambda d: d.current_url.split("#")[0] == base + "/sign-in")
        self.wait_text("h1", "请输入管理员密码")

        # The headers of the console's pages.
        status, headers, _ = request(self.service, "GET", "/sign-in")
        assert status == 200
        assert headers["Content-Security-Policy"].startswith("default-src 'self'"), headers
        assert headers["X-Frame-Options"] == "DENY" and headers["X-Content-Type-Options"] == "nosniff"

        # The log names the address of a failed sign-in, never the password.
        with open(self.log_file(), "rb") as log:
            text = log.read().decode("utf-8", "replace")
        assert "控制台登录失败: 127.0.0.1" in text, text
        assert "wrong" not in text.replace("wrong-password", "")

    def log_file(self):
        logs = [name for name in os.listdir(self.service.folder) if name.endswith(".LOG")]
        assert len(logs) == 1, logs
        return os.path.join(self.service.folder, logs[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("daemon")
    parser.add_argument("sim")
    parser.add_argument("make_client_mdb")
    parser.add_argument("--library")
    parser.add_argument("--screenshots", default=os.environ.get("NORVIK_CONSOLE_SCREENSHOTS"))
    args = parser.parse_args()
    missing = [path for path in ("/usr/bin/chromium", "/usr/bin/chromedriver")
               if not os.path.exists(path)]
    if webdriver is None or missing:
        print("skipped: scripts/install-deps.sh installs chromium, chromium-driver and "
              "python3-selenium, which the console's browser test needs")
        return SKIPPED
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="console-test-") as folder:
        service = Service(args, folder)
        driver = None
        try:
            driver = browser()
            ConsoleTest(service, driver, args.screenshots).run()
        except Exception:
            with open(os.path.join(folder, "service.out"), "rb") as out:
                sys.stderr.write(out.read().decode("utf-8", "replace"))
            raise
        finally:
            if driver:
                driver.quit()
            service.stop()
    print("console browser test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
