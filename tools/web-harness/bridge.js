// The agent bridge of the development web harness: the same object the program's webview
// host puts on the page (window.__TARVIK_BRIDGE__), over the harness's loopback endpoints.
//
//   invoke(cmd, args)        → Promise of the command's JSON answer; rejects with its error value
//   listen(event, handler)   → Promise of an unsubscribe function; handler(payload)
//   emit(event, payload)     → Promise; the event reaches every window, this one included
//   version()                → Promise of the application version text
//   isFullscreen()           → Promise of a boolean
//   onResized(handler)       → Promise of an unsubscribe function
(function () {
  "use strict";
  var token = (location.hash.match(/(?:^#|&)token=([0-9a-f]{64})(?:&|$)/) || [])[1] ||
    sessionStorage.getItem("tarvik.harness.token") || "";
  if (token) sessionStorage.setItem("tarvik.harness.token", token);

  function call(path, body) {
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tarvik-Token": token },
      body: JSON.stringify(body),
    }).then(function (res) {
      return res.text().then(function (text) {
        var value = text === "" ? null : JSON.parse(text);
        if (!res.ok) throw value;
        return value;
      });
    });
  }

  var handlers = {};
  var nextId = 1;
  var polling = false;
  var since = null;
  // Events come by short polls: a request that stays open would hold a headless
  // browser's virtual time.
  function poll() {
    var q = since === null ? "" : "?since=" + since;
    fetch("/__bridge/poll" + q, { headers: { "X-Tarvik-Token": token }, cache: "no-store" })
      .then(function (res) { return res.ok ? res.json() : null; })
      .then(function (batch) {
        if (batch) {
          since = batch.next;
          batch.events.forEach(function (e) {
            var list = handlers[e.event] || {};
            Object.keys(list).forEach(function (id) {
              try { list[id](e.payload); } catch (err) { setTimeout(function () { throw err; }); }
            });
          });
        }
      })
      .catch(function () {})
      .then(function () { setTimeout(poll, 200); });
  }
  function subscribe(event, handler) {
    if (!polling) {
      polling = true;
      poll();
    }
    var id = nextId++;
    (handlers[event] = handlers[event] || {})[id] = handler;
    return Promise.resolve(function () { delete handlers[event][id]; });
  }

  window.__TARVIK_BRIDGE__ = Object.freeze({
    invoke: function (cmd, args) { return call("/__bridge/invoke", { cmd: cmd, args: args || {} }); },
    listen: subscribe,
    emit: function (event, payload) {
      return call("/__bridge/emit", { event: event, payload: payload === undefined ? null : payload });
    },
    version: function () { return call("/__bridge/app", {}).then(function (a) { return a.version; }); },
    isFullscreen: function () { return Promise.resolve(false); },
    onResized: function (handler) {
      function onResize() { handler({ width: window.innerWidth, height: window.innerHeight }); }
      window.addEventListener("resize", onResize);
      return Promise.resolve(function () { window.removeEventListener("resize", onResize); });
    },
  });
})();
