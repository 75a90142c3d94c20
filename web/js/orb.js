// The orb: a canvas that swells, glows and shimmers with three sound levels
// (size, glow, shimmer; each 0..1) that the host sends up to 60 times a
// second. It animates only while a level is above zero or still fading; once
// everything is silent it draws one idle frame and stops asking for frames.

const ATTACK = 0.55; // share of the distance to a rising level covered per frame
const RELEASE = 0.14; // the same for a falling level
const SETTLED = 0.002;

function level(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.max(0, Math.min(1, n)) : 0;
}

// One animation step from the shown levels toward the target levels.
export function stepLevels(shown, target) {
  return shown.map((s, i) => {
    const t = target[i];
    const next = s + (t - s) * (t > s ? ATTACK : RELEASE);
    return t === 0 && next < SETTLED ? 0 : next;
  });
}

export function createOrb(canvas, { requestFrame, devicePixelRatio } = {}) {
  const ctx = canvas.getContext('2d');
  const frameFn = requestFrame || ((fn) => window.requestAnimationFrame(fn));
  let target = [0, 0, 0];
  let shown = [0, 0, 0];
  let running = false;
  let width = 0;
  let height = 0;

  function draw(time) {
    if (!ctx || width === 0 || height === 0) return;
    const [size, glow, shimmer] = shown;
    const cx = width / 2;
    const cy = height / 2;
    const room = Math.min(width, height) / 2;
    const r = room * 0.42 * (1 + 0.3 * size);
    const live = Math.max(size, glow, shimmer) > 0;
    ctx.clearRect(0, 0, width, height);

    // halo
    const halo = ctx.createRadialGradient(cx, cy, r * 0.7, cx, cy, room);
    halo.addColorStop(0, `rgba(70, 160, 255, ${0.1 + 0.45 * glow})`);
    halo.addColorStop(1, 'rgba(70, 160, 255, 0)');
    ctx.fillStyle = halo;
    ctx.fillRect(0, 0, width, height);

    // body
    const body = ctx.createRadialGradient(cx - r * 0.35, cy - r * 0.4, r * 0.05, cx, cy, r);
    const lift = live ? 1 : 0.6;
    body.addColorStop(0, `rgba(200, 235, 255, ${0.85 * lift})`);
    body.addColorStop(0.45, `rgba(70, 140, 235, ${0.8 * lift})`);
    body.addColorStop(1, `rgba(12, 30, 80, ${0.95 * lift})`);
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fillStyle = body;
    ctx.fill();

    // rim, rippling with the shimmer level
    ctx.beginPath();
    const steps = 96;
    for (let i = 0; i <= steps; i++) {
      const a = (i / steps) * Math.PI * 2;
      const wave = Math.sin(a * 6 + time * 0.004) * 0.6 + Math.sin(a * 11 - time * 0.006) * 0.4;
      const rr = r * (1.04 + 0.07 * shimmer * wave);
      const x = cx + Math.cos(a) * rr;
      const y = cy + Math.sin(a) * rr;
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = `rgba(190, 235, 255, ${0.18 + 0.6 * shimmer})`;
    ctx.stroke();
  }

  function frame(time) {
    shown = stepLevels(shown, target);
    if (shown.every((v) => v === 0) && target.every((v) => v === 0)) {
      running = false;
      draw(0); // the idle frame
      return;
    }
    draw(time);
    frameFn(frame);
  }

  function resize() {
    const rect = canvas.getBoundingClientRect();
    const dpr = devicePixelRatio || (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
    width = rect.width;
    height = rect.height;
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
    if (ctx) ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (!running) draw(0);
  }

  return {
    resize,
    bands(size, glow, shimmer) {
      target = [level(size), level(glow), level(shimmer)];
      const active = target.some((v) => v > 0) || shown.some((v) => v > 0);
      if (active && !running) {
        running = true;
        frameFn(frame);
      }
    },
    get running() {
      return running;
    },
  };
}
