// The sign-in page: the administrator password, sent once; a session cookie
// comes back.
"use strict";
(function () {
  const form = document.getElementById("sign-in-form");
  const error = document.getElementById("sign-in-error");
  let texts = window.consoleTexts("zh");

  fetch("/console/session", {credentials: "same-origin"})
    .then(function (answer) { return answer.json(); })
    .then(function (session) {
      if (session.signedIn) { window.location.replace("/"); return; }
      texts = window.consoleTexts(session.language);
      window.applyConsoleTexts(texts, session.language);
    })
    .catch(function () {});

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    const password = document.getElementById("password");
    const button = document.getElementById("sign-in-button");
    button.disabled = true;
    error.hidden = true;
    fetch("/console/sign-in", {
      method: "POST",
      credentials: "same-origin",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({password: password.value})
    }).then(function (answer) {
      if (answer.ok) { window.location.replace("/"); return; }
      return answer.json().then(function (problem) {
        error.textContent = problem.code === "wrong-password"
          ? texts.wrongPassword : texts.signInFailed + (problem.detail || answer.status);
        error.hidden = false;
        password.value = "";
        password.focus();
      });
    }).catch(function (failure) {
      error.textContent = texts.signInFailed + failure;
      error.hidden = false;
    }).finally(function () { button.disabled = false; });
  });
})();
