// A page that reports, through the host's own "log" command, every host
// message it receives and what its probes of the page's limits found.
(function () {
  const host = window.webkit.messageHandlers.host;
  const report = (msg) => host.postMessage({ cmd: "log", msg: msg });
  let firstData = true;
  window.hud = {
    fromHost(m) {
      if (m.type === "data" && firstData) {
        firstData = false;
        report("probe first-data at " + Date.now());
      }
      if (m.type === "calendar") {
        const titles = (m.data.events || []).map((e) => e.title).join("|");
        report("probe calendar " + m.data.status + " " + titles);
      }
      if (m.type === "weather") report("probe weather " + (m.data.offline ? "offline" : "record " + m.data.city));
      if (m.type === "dataPatch") {
        report("probe got dataPatch " + JSON.stringify(m.data));
      } else {
        report("probe got " + m.type);
      }
    },
    bands() {},
  };
  // The page's files stay inside the web folder.
  fetch("vdb://app/%2e%2e/outside.txt")
    .then((r) => r.text())
    .then((t) => report("probe dotdot read " + t))
    .catch(() => report("probe dotdot refused"));
  fetch("vdb://app/inside.txt")
    .then((r) => r.text())
    .then((t) => report("probe inside read " + t.trim()))
    .catch(() => report("probe inside refused"));
  // Another origin cannot reach the host: neither a frame nor a navigation.
  const frame = document.createElement("iframe");
  frame.src = "data:text/html,<script>window.webkit.messageHandlers.host.postMessage({cmd:'log',msg:'probe EVIL frame'})</script>";
  document.body.appendChild(frame);
  host.postMessage({ cmd: "ready" });
  setTimeout(() => {
    location.href = "data:text/html,<script>window.webkit.messageHandlers.host.postMessage({cmd:'log',msg:'probe EVIL page'})</script>";
  }, 1500);
})();
