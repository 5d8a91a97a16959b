"""The web UI in a real browser: Debian's headless Chromium driven by Selenium against a camera in
configuration mode (its pages unpacked from the factory archive, reached through the forwarded port 80).
Signing in, a wrong password showing the lock counter, one setting changed on each page and found in
/config/sys.conf, the live preview showing frames. A screenshot of each page is kept in the test's tmp folder
(screenshots/). The browser talks to the forwarded local port only: its name lookups are switched off and
its background traffic disabled."""
import os
import re

import pytest

from test_90_config_mode import Camera

selenium = pytest.importorskip("selenium")
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

pytestmark = pytest.mark.skipif(not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)),
                                reason="chromium and chromium-driver are not installed (scripts/install-deps)")


def ini_value(text, section_key):
    section, key = section_key.split(":", 1)
    block = re.search(r"^\[%s\]\n(.*?)(?=^\[|\Z)" % re.escape(section), text, re.M | re.S)
    found = re.search(r"^%s=(.*)$" % re.escape(key), block.group(1), re.M) if block else None
    return found.group(1) if found else None


class Browser:
    def __init__(self, tmp_path, base):
        self.base = base
        self.shots = tmp_path / "screenshots"
        self.shots.mkdir(exist_ok=True)
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--disable-default-apps",
                    "--disable-extensions", "--window-size=1280,1600",
                    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                    "--user-data-dir=%s" % (tmp_path / "chromium-profile")):
            opts.add_argument(arg)
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER, log_path=os.devnull), options=opts)
        self.driver.set_page_load_timeout(20)

    def quit(self):
        self.driver.quit()

    def open(self, page):
        self.driver.get(self.base + "/" + page)

    def wait(self, condition, timeout=10, message=""):
        return WebDriverWait(self.driver, timeout).until(lambda d: condition(), message)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def field(self, form, name):
        return self.find("form#%s [name=%s]" % (form, name))

    def loaded(self, form):
        """Waits until the form has been filled from its get route."""
        el = self.find("form#%s" % form)
        self.wait(lambda: el.get_attribute("data-loaded"), message="%s not loaded" % form)

    def type_into(self, el, text):
        el.clear()
        el.send_keys(text)

    def save(self, form):
        self.find("form#%s button[type=submit]" % form).click()
        status = self.find("form#%s .status" % form)
        self.wait(lambda: status.text and status.text != "Saving…", message="%s: no answer" % form)
        return status.text

    def shot(self, name):
        self.driver.save_screenshot(str(self.shots / ("%s.png" % name)))

    def sign_in(self, user="admin", password="admin123"):
        self.open("index.html")
        self.type_into(self.find("#user"), user)
        self.type_into(self.find("#password"), password)
        self.find("#signin").click()


@pytest.fixture
def ui(make_device, tmp_path):
    dev, sim = make_device(mode=None)
    cam = Camera(dev, sim).start()
    browser = Browser(tmp_path, cam.url(""))
    browser.cam = cam
    yield browser
    browser.quit()


def test_a_wrong_password_shows_the_tries_left_and_the_right_one_opens_the_pages(ui):
    ui.sign_in(password="wrong")
    error = ui.find("#login-error")
    ui.wait(lambda: "tries left" in error.text, message="no lock counter shown")
    assert error.get_attribute("data-lock-count") == "3"
    assert "3 tries left" in error.text
    ui.shot("login-wrong-password")
    ui.sign_in()
    ui.wait(lambda: ui.driver.current_url.endswith("/system.html"), message="not signed in")
    ui.loaded("sys")
    assert ui.field("sys", "deviceName").get_attribute("value") == "Camera"


def test_a_setting_changed_on_each_page_reaches_the_settings_file(ui):
    ui.sign_in()
    ui.wait(lambda: ui.driver.current_url.endswith("/system.html"))
    conf = lambda: ui.cam.dev.path("/config/sys.conf").read_text()  # noqa: E731

    def change(page, form, name, value, ini_key, ini):
        ui.open(page)
        ui.loaded(form)
        el = ui.field(form, name)
        if el.tag_name == "select":
            Select(el).select_by_value(value)
        elif el.get_attribute("type") == "checkbox":
            if el.is_selected() != (value == "1"):
                el.click()
        else:
            ui.type_into(el, value)
        assert ui.save(form) == "Saved", (page, form, name)
        assert ini_value(conf(), ini_key) == ini, (page, ini_key)
        ui.shot(page.replace(".html", ""))

    change("system.html", "sys", "deviceName", "Gate 7", "sys:device_name", "Gate 7")
    change("network.html", "wifi", "channel", "11", "wifi:channel", "11")
    change("image.html", "image", "brightness", "70", "image:brightness", "70")
    change("mqtt.html", "schedule", "trigger", "8:0:17:0:1", "schedule:trigger", "8:0:17:0:1")
    change("time.html", "time", "daylightSaving", "1", "time:daylight_saving", "1")
    change("options.html", "heartbeat", "interval", "30", "others:wake_interval", "30")

    # The detection area: switch region 1 on and move a corner, as the table under the picture does.
    ui.open("area.html")
    ui.loaded("roi")
    ui.find("#regions input[data-r='0'][data-f=enable]").click()
    x = ui.find("#regions input[data-r='0'][data-p='2'][data-f=x]")
    ui.type_into(x, "0.75")
    ui.wait(lambda: ui.find("#live").get_attribute("data-frames"), message="no snapshot under the area")
    assert ui.save("roi") == "Saved"
    assert ini_value(conf(), "alarm_roi:region_0").startswith("0,1,0.000-0.000,0.000-0.000,0.750-0.000")
    ui.shot("area")

    # A bad value shows the reply's error and changes nothing.
    ui.open("network.html")
    ui.loaded("eth")
    before = conf()
    ui.type_into(ui.field("eth", "ipAddr"), "192.168.1.256")
    assert ui.save("eth") == "Not saved: Fail"
    assert conf() == before
    ui.shot("network-refused")

    # Pages whose routes show their reply as it comes.
    ui.open("pictures.html")
    ui.find("form#search button[type=submit]").click()
    status = ui.find("form#search .status")
    ui.wait(lambda: status.text, message="the search showed nothing")
    ui.shot("pictures")
    ui.open("firmware.html")
    ui.find("#commands button[data-get='/api/cmd/cellular']").click()
    status = ui.find("#commands .status")
    ui.wait(lambda: status.text, message="the command showed nothing")
    assert status.text.startswith("Start the modem: ")
    ui.shot("firmware")


def test_the_live_preview_shows_frames(ui):
    ui.sign_in()
    ui.wait(lambda: ui.driver.current_url.endswith("/system.html"))
    ui.open("image.html")
    ui.find("#live-start").click()
    img = ui.find("#live")
    ui.wait(lambda: int(img.get_attribute("data-frames") or 0) >= 3, timeout=20, message="fewer than 3 frames")
    assert ui.driver.execute_script("return arguments[0].naturalWidth", img) > 0
    ui.shot("image-live")
    ui.find("button[data-preview=stop]").click()
