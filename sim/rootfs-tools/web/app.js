// The camera's web UI: sign in with the web user, then the live view (snapshots) and the device status.
// API requests carry HTTP Basic credentials; the pages themselves need none.
"use strict";

let auth = null;
let timer = null;

function headers() {
  return { Authorization: "Basic " + btoa(auth.user + ":" + auth.password) };
}

async function api(path) {
  const r = await fetch(path, { headers: headers(), cache: "no-store" });
  if (r.status === 401) throw new Error("user or password wrong");
  if (!r.ok) throw new Error(path + ": " + r.status);
  return r;
}

async function showStatus() {
  const table = document.getElementById("status");
  try {
    const s = await (await api("/api/status/device")).json();
    table.replaceChildren(...Object.entries(s).map(([k, v]) => {
      const tr = document.createElement("tr");
      tr.append(Object.assign(document.createElement("td"), { textContent: k }),
                Object.assign(document.createElement("td"), { textContent: String(v) }));
      return tr;
    }));
  } catch (e) {
    table.textContent = e.message;
  }
}

async function snapshot() {
  try {
    const blob = await (await api("/live/snapshot")).blob();
    const img = document.getElementById("live");
    const old = img.src;
    img.src = URL.createObjectURL(blob);
    if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  } catch (e) {
    document.getElementById("live").alt = e.message;
  }
}

function autoRefresh() {
  clearInterval(timer);
  timer = document.getElementById("auto").checked ? setInterval(snapshot, 1000) : null;
}

document.getElementById("login").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  auth = { user: document.getElementById("user").value, password: document.getElementById("password").value };
  const error = document.getElementById("login-error");
  try {
    await api("/api/status/device");
    error.textContent = "";
    document.getElementById("login").hidden = true;
    document.getElementById("panel").hidden = false;
    showStatus();
    snapshot();
    autoRefresh();
  } catch (e) {
    error.textContent = e.message;
  }
});
document.getElementById("refresh").addEventListener("click", snapshot);
document.getElementById("reload").addEventListener("click", showStatus);
document.getElementById("auto").addEventListener("change", autoRefresh);

fetch("/login/info").then((r) => (r.ok ? r.json() : null)).then((info) => {
  if (info && info.company) document.getElementById("device").textContent = info.company + " " + (info.software || "");
}).catch(() => {});
