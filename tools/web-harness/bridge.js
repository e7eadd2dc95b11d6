// The development web harness's transport for the one host script of the agent bridge
// (web/src/shell/host_bridge.js): messages go to the harness's loopback endpoint, events come
// by short polls (a request that stays open would hold a headless browser's virtual time).
// The harness serves (host script)(contract, (this function)(contract, version)).
(contract, version) => {
  "use strict";
  const token =
    (location.hash.match(/(?:^#|&)token=([0-9a-f]{64})(?:&|$)/) || [])[1] ||
    sessionStorage.getItem("tarvik.harness.token") ||
    "";
  if (token) sessionStorage.setItem("tarvik.harness.token", token);
  let since = null;
  const poll = () => {
    const q = since === null ? "" : "?since=" + since;
    fetch("/__bridge/poll" + q, { headers: { "X-Tarvik-Token": token }, cache: "no-store" })
      .then((res) => (res.ok ? res.json() : null))
      .then((batch) => {
        if (!batch) return;
        since = batch.next;
        for (const e of batch.events) window[contract.deliver](e);
      })
      .catch(() => {})
      .then(() => setTimeout(poll, 200));
  };
  return {
    send: (text) =>
      fetch("/__bridge/message", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tarvik-Token": token },
        body: text,
      }).then((res) => {
        if (res.status === 204) return new Promise(() => {});  // never answered
        if (!res.ok) throw "the harness refused the message (" + res.status + ")";
        return res.text();
      }),
    version: () => version,
    events: poll,
  };
}
