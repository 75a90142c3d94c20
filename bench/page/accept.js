// Injected into a copy of the page for the benchmark: accepts the agreement
// once, so the dashboard itself is measured.
const timer = setInterval(() => {
  const agree = [...document.querySelectorAll('button')].find((b) => b.textContent === 'I agree');
  if (agree && !agree.disabled) agree.click();
  if (!document.body.classList.contains('screen-open') && document.querySelector('.panel')) clearInterval(timer);
}, 200);
setTimeout(() => clearInterval(timer), 20000);

// Orb frames per second, counted by the orb canvas's clears and reported
// through the host's log every 5 s ("page: bench orb fps <n>"). Where the
// window draws the orb itself, it reports the frames it drew.
if (!window.hudOrbByHost) {
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  let frames = 0;
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    if (this.canvas.classList.contains('orb')) frames++;
    return clear.apply(this, args);
  };
  setInterval(() => {
    window.webkit?.messageHandlers?.host?.postMessage({ cmd: 'log', msg: `bench orb fps ${(frames / 5).toFixed(1)}` });
    frames = 0;
  }, 5000);
}
