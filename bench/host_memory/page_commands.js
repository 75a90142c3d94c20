// Loaded by the page for bench/host_memory.sh (see page_web in host_memory.sh):
// hands the host each command the bench puts beside the page, e2e/command-1.json,
// then -2 and so on, as the page's own controls send them.
const host = window.webkit.messageHandlers.host;

async function handOver() {
  for (let next = 1; ;) {
    try {
      const r = await fetch(`e2e/command-${next}.json`, { cache: 'no-store' });
      if (r.ok) {
        host.postMessage(await r.json());
        next += 1;
        continue;
      }
    } catch (e) {
      // Not there yet.
    }
    await new Promise((done) => { setTimeout(done, 250); });
  }
}

handOver();
