// The agent bridge, as every host puts it on the page before any page script runs (the
// program's webview, the development web harness, the tests). A host evaluates
//
//   (<this function>)(<bridge_contract.json>, <its transport>);
//
// The transport carries messages and nothing else:
//   send(text)  → Promise of the answer text, {"ok":true,"value":…} or {"ok":false,"error":…},
//                 to the message text {"cmd":…,"args":{…}} (the contract's emit_command with
//                 {"event":…,"payload":…} sends an event to every window)
//   version()   → the application version text (or a Promise of it)
//   events()    → optional, called at the first listen: a host that does not push events
//                 starts fetching them; either way they arrive through
//                 window[contract.deliver]({event, payload})
//
// The page sees window[contract.global], frozen, with exactly contract.members:
//   revision                → the contract's revision
//   invoke(cmd, args)       → Promise of the command's value; rejects with its error value
//   listen(event, handler)  → Promise of an unsubscribe function; handler(payload)
//   emit(event, payload)    → Promise of null; the event reaches every window, this one included
//   version()               → Promise of the application version text
//   isFullscreen()          → Promise of a boolean
//   onResized(handler)      → Promise of an unsubscribe function; handler({width, height})
(contract, transport) => {
  "use strict";
  const listeners = new Map();
  let next = 1;
  let fetching = false;
  const send = (cmd, args) =>
    Promise.resolve()
      .then(() => transport.send(JSON.stringify({ cmd, args: args == null ? {} : args })))
      .then((text) => {
        const m = JSON.parse(text);
        if (m.ok) return m.value === undefined ? null : m.value;
        throw m.error;
      });
  const bridge = {
    revision: contract.revision,
    invoke: (cmd, args) => send(cmd, args),
    listen(event, handler) {
      if (!fetching) {
        fetching = true;
        if (transport.events) transport.events();
      }
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => {
        const m = listeners.get(event);
        if (m) m.delete(id);
      });
    },
    emit: (event, payload) => send(contract.emit_command, { event, payload: payload === undefined ? null : payload }),
    version: () => Promise.resolve().then(() => transport.version()),
    isFullscreen: () => Promise.resolve(document.fullscreenElement != null),
    onResized(handler) {
      const h = () => handler({ width: window.innerWidth, height: window.innerHeight });
      window.addEventListener("resize", h);
      return Promise.resolve(() => window.removeEventListener("resize", h));
    },
  };
  Object.defineProperty(window, contract.global, { value: Object.freeze(bridge) });
  Object.defineProperty(window, contract.deliver, {
    value: (m) => {
      const l = m && listeners.get(m.event);
      if (!l) return;
      for (const h of [...l.values()]) {
        try {
          h(m.payload === undefined ? null : m.payload);
        } catch (err) {
          setTimeout(() => {
            throw err;
          });
        }
      }
    },
  });
}
