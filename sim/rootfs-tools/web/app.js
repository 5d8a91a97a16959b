// The camera's web UI, shared by every page: the signed-in user (kept for this browser tab only), API
// requests with HTTP Basic credentials and raw JSON bodies, forms bound to a get and a set route, the
// navigation, and the live preview (snapshots or the MJPEG stream). Pages need no credentials; the API does.
"use strict";

const PAGES = [
  ["system.html", "System"], ["network.html", "Network"], ["image.html", "Image & capture"],
  ["area.html", "Detection area"], ["mqtt.html", "MQTT & schedule"], ["time.html", "Time & position"],
  ["options.html", "Device options"], ["pictures.html", "Pictures"], ["firmware.html", "Firmware & commands"],
];

const session = {
  get() {
    try { return JSON.parse(sessionStorage.getItem("qz.auth")); } catch (e) { return null; }
  },
  set(user, password) { sessionStorage.setItem("qz.auth", JSON.stringify({ user, password })); },
  clear() { sessionStorage.removeItem("qz.auth"); },
};

function authHeader() {
  const a = session.get();
  if (!a) return {};
  const bytes = new TextEncoder().encode(a.user + ":" + a.password);
  return { Authorization: "Basic " + btoa(String.fromCharCode(...bytes)) };
}

// One API request. body: an object (sent as its JSON text), a Blob or ArrayBuffer (sent as it is), or
// nothing. The answer: {status, text, json (null when the text is no JSON)}. A 401 ends the session unless
// options.keep401 says that the route answers 401 for a refusal of its own.
async function request(method, path, body, options) {
  const init = { method, headers: authHeader(), cache: "no-store" };
  if (body !== undefined && body !== null) {
    init.body = (body instanceof Blob || body instanceof ArrayBuffer) ? body : JSON.stringify(body);
  }
  let r;
  try {
    r = await fetch(path, init);
  } catch (e) {
    return { status: 0, text: "", json: null, error: "the camera does not answer" };
  }
  const text = await r.text();
  let json = null;
  try { json = JSON.parse(text); } catch (e) { json = null; }
  if (r.status === 401 && !path.startsWith("/login/") && !(options && options.keep401)) {
    session.clear();
    location.href = "index.html?expired=1";
  }
  return { status: r.status, text, json };
}

// What a reply says to the user: "" for success, else the reply's own error text.
function replyError(answer) {
  if (answer.error) return answer.error;
  if (answer.status === 200 && answer.json && typeof answer.json === "object") {
    if (!("code" in answer.json) || answer.json.code === 0) return "";
    return String(answer.json.result || ("error " + answer.json.code));
  }
  if (answer.json && answer.json.result) return String(answer.json.result);
  const title = /<TITLE>([^<]*)<\/TITLE>/i.exec(answer.text);
  return title ? title[1] : "HTTP " + answer.status;
}

function showStatus(el, text, ok) {
  if (!el) return;
  el.textContent = text;
  el.className = "status " + (ok ? "ok" : "error");
}

// ---- Forms bound to a resource ---------------------------------------------------------------------------
// <form data-get="/api/x" data-set="/api/x"> with fields named after the resource's keys. A field's
// data-kind: "number" (default for type=number and select), "flag" (a checkbox: 1 or 0), "secret" (sent only
// when something was typed; the camera never shows a secret), "text". A readonly field is shown only.

function fieldKind(el) {
  if (el.dataset.kind) return el.dataset.kind;
  if (el.type === "checkbox") return "flag";
  if (el.type === "number" || el.tagName === "SELECT") return "number";
  return "text";
}

function fillForm(form, values) {
  for (const el of form.querySelectorAll("[name]")) {
    if (!(el.name in values)) continue;
    const v = values[el.name];
    const kind = fieldKind(el);
    if (kind === "flag") el.checked = Number(v) !== 0;
    else if (kind === "secret") { el.value = ""; el.placeholder = "(unchanged)"; }
    else el.value = String(v);
  }
}

// The form's values as the set takes them; throws with the field's label when a number is not one.
function collectForm(form) {
  const out = {};
  for (const el of form.querySelectorAll("[name]")) {
    if (el.readOnly || el.disabled || el.dataset.noset !== undefined) continue;
    const kind = fieldKind(el);
    if (kind === "flag") out[el.name] = el.checked ? 1 : 0;
    else if (kind === "secret") { if (el.value !== "") out[el.name] = el.value; }
    else if (kind === "number") {
      if (el.value.trim() === "" || !Number.isFinite(Number(el.value))) {
        throw new Error((el.labels && el.labels[0] ? el.labels[0].textContent.trim() : el.name) + ": not a number");
      }
      out[el.name] = Number(el.value);
    } else out[el.name] = el.value;
  }
  return out;
}

async function loadForm(form) {
  const status = form.querySelector(".status");
  const answer = await request("GET", form.dataset.get);
  if (answer.json && typeof answer.json === "object" && !("code" in answer.json)) {
    fillForm(form, answer.json);
    if (form.onloaded) form.onloaded(answer.json);
    form.dataset.loaded = String(Number(form.dataset.loaded || 0) + 1);
    return answer.json;
  }
  showStatus(status, "Cannot read: " + replyError(answer), false);
  return null;
}

async function saveForm(form, values) {
  const status = form.querySelector(".status");
  showStatus(status, "Saving…", true);
  const answer = await request("POST", form.dataset.set, values);
  const error = replyError(answer);
  if (error) {
    showStatus(status, "Not saved: " + error, false);
    return false;
  }
  showStatus(status, "Saved", true);
  if (form.dataset.get) await loadForm(form);
  return true;
}

function bindForm(form) {
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    let values;
    try {
      values = form.collect ? form.collect() : collectForm(form);
    } catch (e) {
      showStatus(form.querySelector(".status"), e.message, false);
      return;
    }
    if (form.dataset.confirm && !confirm(form.dataset.confirm)) return;
    await saveForm(form, values);
  });
  if (form.dataset.get) loadForm(form);
}

// ---- Page frame --------------------------------------------------------------------------------------------

function buildNav() {
  const nav = document.createElement("nav");
  const here = location.pathname.split("/").pop();
  for (const [href, title] of PAGES) {
    const a = Object.assign(document.createElement("a"), { href, textContent: title });
    if (href === here) a.className = "here";
    nav.append(a);
  }
  const out = Object.assign(document.createElement("button"), { type: "button", id: "logout", textContent: "Sign out" });
  out.addEventListener("click", () => { session.clear(); location.href = "index.html"; });
  nav.append(out);
  document.body.prepend(nav);
}

// Every page but the login: signed in, navigation, its forms bound. Returns false when redirected.
function startPage() {
  if (!session.get()) {
    location.href = "index.html";
    return false;
  }
  buildNav();
  for (const form of document.querySelectorAll("form[data-get], form[data-set]")) bindForm(form);
  return true;
}

// ---- Live preview -------------------------------------------------------------------------------------------

class Preview {
  constructor(img) {
    this.img = img;
    this.abort = null;
    this.frames = 0;
  }

  show(blob) {
    const old = this.img.src;
    this.img.src = URL.createObjectURL(blob);
    if (old.startsWith("blob:")) URL.revokeObjectURL(old);
    this.frames++;
    this.img.dataset.frames = String(this.frames);
  }

  async snapshot() {
    this.stop();
    const r = await fetch("/live/snapshot", { headers: authHeader(), cache: "no-store" });
    if (!r.ok) throw new Error("snapshot: HTTP " + r.status);
    this.show(await r.blob());
  }

  // The MJPEG stream: parts "--foo\r\nContent-Type: image/jpeg\r\nContent-Length: N\r\n\r\n" + N bytes.
  async live() {
    this.stop();
    const abort = new AbortController();
    this.abort = abort;
    const r = await fetch("/live/mjpeg", { headers: authHeader(), cache: "no-store", signal: abort.signal });
    if (!r.ok || !r.body) throw new Error("live: HTTP " + r.status);
    const reader = r.body.getReader();
    let buf = new Uint8Array(0);
    const ascii = new TextDecoder("latin1");
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(buf.length + value.length);
        joined.set(buf);
        joined.set(value, buf.length);
        buf = joined;
        for (;;) {
          const head = ascii.decode(buf.subarray(0, Math.min(buf.length, 256)));
          const m = /Content-Length: (\d+)\r\n\r\n/.exec(head);
          if (!m) break;
          const start = m.index + m[0].length, length = Number(m[1]);
          if (buf.length < start + length) break;
          this.show(new Blob([buf.slice(start, start + length)], { type: "image/jpeg" }));
          buf = buf.slice(start + length);
        }
      }
    } catch (e) {
      if (e.name !== "AbortError") throw e;
    }
  }

  stop() {
    if (this.abort) this.abort.abort();
    this.abort = null;
  }
}

// Buttons of a preview block: <div class="preview"><img> <button data-preview="snapshot|live|stop">.
function bindPreview(block) {
  const preview = new Preview(block.querySelector("img"));
  const status = block.querySelector(".status");
  for (const b of block.querySelectorAll("button[data-preview]")) {
    b.addEventListener("click", async () => {
      try {
        showStatus(status, "", true);
        if (b.dataset.preview === "snapshot") await preview.snapshot();
        else if (b.dataset.preview === "live") await preview.live();
        else preview.stop();
      } catch (e) {
        showStatus(status, e.message, false);
      }
    });
  }
  return preview;
}

// A local time text "YYYY-MM-DD hh:mm:ss" of a Date.
function localStamp(d) {
  const p = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " + p(d.getHours()) + ":" +
    p(d.getMinutes()) + ":" + p(d.getSeconds());
}
