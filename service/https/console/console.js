// The console's pages over the JSON API. Every value from the service goes
// into the page as text (textContent), never as markup.
"use strict";
(function () {
  const StatusPollMs = 3000;
  let texts = window.consoleTexts("zh");
  let csrfToken = "";
  let statusTimer = null;

  function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined && text !== null) made.textContent = String(text);
    if (className) made.className = className;
    return made;
  }

  function cell(row, text, label, className) {
    const td = element("td", text === null || text === undefined ? "" : text, className);
    if (label) td.setAttribute("data-label", label);
    row.appendChild(td);
    return td;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function today() {
    const now = new Date();
    const pad = function (n) { return String(n).padStart(2, "0"); };
    return now.getFullYear() + "-" + pad(now.getMonth() + 1) + "-" + pad(now.getDate());
  }

  // One request of the API with the session; a state-changing one carries
  // the session's token. Gone back to sign-in when the session has ended.
  function api(method, path, body) {
    const headers = {};
    if (method !== "GET") headers["X-Console-Token"] = csrfToken;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    return fetch(path, {
      method: method,
      credentials: "same-origin",
      headers: headers,
      body: body === undefined ? undefined : JSON.stringify(body)
    }).then(function (answer) {
      if (answer.status === 401) {
        window.location.replace("/sign-in");
        throw new Error("signed out");
      }
      if (answer.status === 204) return {status: 204, ok: true, body: {}};
      return answer.json().then(function (json) {
        return {status: answer.status, ok: answer.ok, body: json};
      });
    });
  }

  function showError(id, answer) {
    const node = document.getElementById(id);
    node.textContent = (answer.body && (answer.body.detail || answer.body.title)) || String(answer.status);
    node.hidden = false;
  }

  // Status: the service and its encoders, polled while the page is shown.
  function fact(list, name, value) {
    list.appendChild(element("dt", name));
    list.appendChild(element("dd", value));
  }

  function lastText(last) {
    if (!last) return texts.none;
    let text = last.time.replace("T", " ") + " " + last.operation + " " + last.outcome;
    if (last.cardNo !== null && last.cardNo !== undefined) text += " #" + last.cardNo;
    if (last.reason) text += ": " + last.reason;
    return text;
  }

  function loadStatus() {
    return api("GET", "/console/status").then(function (answer) {
      if (!answer.ok) return;
      const status = answer.body;
      const service = document.getElementById("service");
      clear(service);
      fact(service, texts.startTime, status.startTime.replace("T", " "));
      fact(service, texts.version, status.version);
      fact(service, texts.cardsToday, status.cardsToday);
      fact(service, texts.cardTally, status.cards);
      fact(service, texts.store, status.store === "shared" ? texts.storeShared : status.store);
      const faults = document.getElementById("faults");
      clear(faults);
      status.faults.forEach(function (fault) { faults.appendChild(element("li", fault)); });
      const rows = document.querySelector("#encoders tbody");
      clear(rows);
      status.encoders.forEach(function (encoder) {
        const row = element("tr");
        row.setAttribute("data-encoder", encoder.label);
        cell(row, encoder.label + (encoder["default"] ? " *" : ""), texts.encoder);
        cell(row, encoder.device, texts.device);
        cell(row, encoder.busy ? texts.yes : texts.no, texts.busy, encoder.busy ? "busy" : "");
        const last = encoder.last;
        cell(row, lastText(last), texts.lastResult,
             last ? (last.outcome === "done" ? "ok" : "bad") : "");
        rows.appendChild(row);
      });
      document.getElementById("status-time").textContent = new Date().toLocaleTimeString();
    }).catch(function () {});
  }

  // Today's cards, or another day's, from the card history.
  function loadCards() {
    const form = document.getElementById("cards-form");
    const day = form.date.value || today();
    const query = new URLSearchParams();
    if (form.room.value) query.set("room", form.room.value.trim());
    if (form.cardNo.value) query.set("cardNo", form.cardNo.value.trim());
    query.set("since", day);
    if (form.failed.checked) query.set("failed", "true");
    document.getElementById("cards-error").hidden = true;
    return api("GET", "/v1/cards?" + query.toString()).then(function (answer) {
      const rows = document.querySelector("#cards tbody");
      clear(rows);
      if (!answer.ok) { showError("cards-error", answer); return; }
      const cards = answer.body.cards.filter(function (card) { return card.time.slice(0, 10) === day; });
      cards.sort(function (a, b) { return a.time < b.time ? 1 : a.time > b.time ? -1 : 0; });
      if (cards.length === 0) {
        const row = element("tr");
        cell(row, texts.noCards).colSpan = 8;
        rows.appendChild(row);
      }
      cards.forEach(function (card) {
        const row = element("tr", undefined, card.outcome === "done" ? "" : "failed");
        cell(row, card.time.replace("T", " "), texts.time);
        cell(row, card.operation, texts.operation);
        cell(row, card.encoder, texts.encoder);
        cell(row, card.lockNumber, texts.room);
        cell(row, card.cardNo, texts.cardNo);
        cell(row, card.checkOut ? card.checkOut.replace("T", " ") : "", texts.checkOut);
        cell(row, card.outcome, texts.outcome);
        let reason = card.reason || "";
        if (card.outcome !== "done" && card.libraryResult !== null && card.libraryResult !== undefined) reason += " (r=" + card.libraryResult + ")";
        cell(row, reason, texts.reason, "reason");
        rows.appendChild(row);
      });
    }).catch(function () {});
  }

  // A card by hand on a chosen encoder.
  function loadEncoders() {
    return api("GET", "/v1/encoders").then(function (answer) {
      if (!answer.ok) return;
      const select = document.getElementById("card-encoder");
      const chosen = select.value;
      clear(select);
      answer.body.encoders.forEach(function (encoder) {
        const option = element("option", (encoder.name || encoder.device) + " (" + encoder.device + ")");
        option.value = encoder.name;
        select.appendChild(option);
      });
      if (chosen) select.value = chosen;
    }).catch(function () {});
  }

  function showCardResult(answer, done) {
    const result = document.getElementById("card-result");
    clear(result);
    result.className = "result " + (answer.ok ? "ok" : "bad");
    if (answer.ok) {
      result.appendChild(element("div", done(answer.body)));
    } else {
      const problem = answer.body || {};
      result.appendChild(element("div", texts.failed + ": " + (problem.title || answer.status)));
      if (problem.detail) result.appendChild(element("div", problem.detail, "reason"));
      let code = problem.code || "";
      if (problem.libraryResult !== undefined) code += " r=" + problem.libraryResult;
      result.appendChild(element("div", code, "note"));
    }
    result.hidden = false;
  }

  function cardFields(card) {
    const parts = [];
    ["card", "cardNo", "kind", "hotelId", "lockNumber", "checkOut"].forEach(function (name) {
      if (card[name] !== undefined && card[name] !== null) parts.push(name + ": " + card[name]);
    });
    return parts.join("\n");
  }

  function encoderCardPath() {
    const select = document.getElementById("card-encoder");
    return "/v1/encoders/" + encodeURIComponent(select.value || "default") + "/card";
  }

  function issueCard(event) {
    event.preventDefault();
    const form = document.getElementById("card-form");
    const request = {lockNumber: form.lockNumber.value.trim(), checkOut: form.checkOut.value};
    if (request.checkOut.length === 16) request.checkOut += ":00";
    if (form.encoder.value) request.encoder = form.encoder.value;
    if (form.guestName.value) request.guestName = form.guestName.value;
    api("POST", "/v1/keys", request).then(function (answer) {
      showCardResult(answer, function (body) {
        return texts.cardWritten + body.cards.map(function (card) { return card.cardNo; }).join(", ");
      });
      loadEncoders();
    }).catch(function () {});
  }

  function readCard() {
    api("GET", encoderCardPath()).then(function (answer) {
      showCardResult(answer, function (body) { return texts.cardRead + "\n" + cardFields(body); });
    }).catch(function () {});
  }

  function eraseCard() {
    api("DELETE", encoderCardPath()).then(function (answer) {
      showCardResult(answer, function (body) {
        return texts.cardErased + "\n" + cardFields(body.erased || {});
      });
    }).catch(function () {});
  }

  // The day's log, newest first.
  function loadLog() {
    const form = document.getElementById("log-form");
    const day = form.day.value || today();
    const contains = form.contains.value.toLowerCase();
    document.getElementById("log-error").hidden = true;
    return api("GET", "/v1/log?day=" + encodeURIComponent(day)).then(function (answer) {
      const list = document.getElementById("log-lines");
      clear(list);
      if (!answer.ok) { showError("log-error", answer); return; }
      const lines = answer.body.lines.filter(function (line) {
        return !contains || line.text.toLowerCase().indexOf(contains) >= 0;
      });
      if (lines.length === 0) list.appendChild(element("li", texts.noLines, "note"));
      lines.forEach(function (line) {
        const item = element("li");
        item.appendChild(element("time", line.time));
        item.appendChild(document.createTextNode(line.text));
        list.appendChild(item);
      });
    }).catch(function () {});
  }

  // Option.ini, read only, with what each key means.
  function loadOptions() {
    return api("GET", "/console/options").then(function (answer) {
      if (!answer.ok) return;
      document.getElementById("options-file").textContent = answer.body.file;
      const holder = document.getElementById("options");
      clear(holder);
      answer.body.sections.forEach(function (section) {
        holder.appendChild(element("h3", "[" + section.section + "]"));
        const table = element("table", undefined, "options-table");
        const body = element("tbody");
        section.keys.forEach(function (key) {
          const row = element("tr");
          cell(row, key.key, "");
          if (key.hidden) cell(row, texts.hiddenValue, "", "hidden-value");
          else cell(row, key.value, "");
          const meaning = texts.meanings[section.section + "." + key.key] ||
                          texts.meanings[section.section + ".*"] || "";
          cell(row, meaning, "", "note");
          body.appendChild(row);
        });
        table.appendChild(body);
        holder.appendChild(table);
      });
    }).catch(function () {});
  }

  const pages = {status: loadStatus, cards: loadCards, card: loadEncoders, log: loadLog, options: loadOptions};

  function show() {
    const name = pages[window.location.hash.slice(1)] ? window.location.hash.slice(1) : "status";
    document.querySelectorAll(".page").forEach(function (page) { page.hidden = page.id !== "page-" + name; });
    document.querySelectorAll("nav a").forEach(function (link) {
      link.classList.toggle("current", link.getAttribute("data-page") === name);
    });
    clearInterval(statusTimer);
    statusTimer = null;
    if (name === "status") statusTimer = setInterval(loadStatus, StatusPollMs);
    pages[name]();
  }

  function signOut() {
    api("POST", "/console/sign-out").then(function () {
      window.location.replace("/sign-in");
    }).catch(function () {});
  }

  fetch("/console/session", {credentials: "same-origin"})
    .then(function (answer) { return answer.json(); })
    .then(function (session) {
      if (!session.signedIn) { window.location.replace("/sign-in"); return; }
      csrfToken = session.csrfToken;
      texts = window.consoleTexts(session.language);
      window.applyConsoleTexts(texts, session.language);
      document.getElementById("cards-form").date.value = today();
      document.getElementById("log-form").day.value = today();
      document.getElementById("cards-form").addEventListener("submit", function (event) {
        event.preventDefault(); loadCards();
      });
      document.getElementById("log-form").addEventListener("submit", function (event) {
        event.preventDefault(); loadLog();
      });
      document.getElementById("card-form").addEventListener("submit", issueCard);
      document.getElementById("read-card").addEventListener("click", readCard);
      document.getElementById("erase-card").addEventListener("click", eraseCard);
      document.getElementById("sign-out").addEventListener("click", signOut);
      window.addEventListener("hashchange", show);
      show();
    });
})();
