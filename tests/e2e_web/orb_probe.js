// A page that counts the orb levels the host sends and reports, through the
// host's own "log" command, when the orb starts moving and when it rests.
(function () {
  const host = window.webkit.messageHandlers.host;
  const report = (msg) => host.postMessage({ cmd: "log", msg: msg });
  let frames = 0;
  let moving = false;
  window.hud = {
    fromHost() {},
    bands(size, glow, shimmer) {
      if (size > 0.2) {
        frames += 1;
        if (!moving && frames >= 30) {
          moving = true;
          report("probe orb moving after " + frames + " frames");
        }
      } else if (moving && size === 0 && glow === 0 && shimmer === 0) {
        moving = false;
        frames = 0;
        report("probe orb rests");
      }
    },
  };
  host.postMessage({ cmd: "ready" });
  report("probe orb ready");
})();
