// The start page's one call: the running version, through the window's
// message channel or, in a bridge test, the bridge's WebSocket.
(function () {
  "use strict";
  function show(text) {
    document.getElementById("version").textContent = text;
  }
  function fromReply(text) {
    var answer = JSON.parse(text);
    if ("ok" in answer) show(answer.ok);
    else show("unknown (" + answer.err + ")");
  }
  var message = { cmd: "plugin:app|version" };
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.zr) {
    handlers.zr.postMessage(JSON.stringify(message)).then(fromReply, function (e) { show("unknown (" + e + ")"); });
    return;
  }
  var token = new URLSearchParams(location.search).get("token") || "";
  var socket = new WebSocket("ws://" + location.host + "/ws?token=" + encodeURIComponent(token));
  socket.onopen = function () {
    message.id = 1;
    socket.send(JSON.stringify(message));
  };
  socket.onmessage = function (e) {
    var answer = JSON.parse(e.data);
    if (answer.id === 1) {
      fromReply(e.data);
      socket.close();
    }
  };
})();
