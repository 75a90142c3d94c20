// The orb: a canvas that swells, glows and shimmers with three sound levels
// (size, glow, shimmer; each 0..1) that the host sends up to 60 times a
// second. It animates only while a level is above zero or still fading; once
// everything is silent it draws one idle frame and stops asking for frames.

const SETTLED = 0.002;
// The orb's colour until the look gives one.
export const ORB_RGB = Object.freeze([70, 150, 245]);
const FRAME_WAIT_MS = 20;
const STEPS_PER_FRAME = 2;

// The orb's drawing settings ("orbPunch", "orbSmooth", "orbGlowGain",
// "orbShimmerGain", "orbRimGain") with their defaults, as drawing factors:
// attack and release are the shares of the distance to a rising and a
// falling level covered per frame.
export function orbTuning(settings) {
  const num = (key, fallback, lo, hi) => {
    const v = settings && settings[key];
    return typeof v === 'number' && Number.isFinite(v) ? Math.max(lo, Math.min(hi, v)) : fallback;
  };
  const punch = num('orbPunch', 0.75, 0, 1);
  const smooth = num('orbSmooth', 0.5, 0, 1);
  return {
    attack: 0.25 + 0.4 * punch,
    release: 0.04 + 0.2 * (1 - smooth),
    glowGain: num('orbGlowGain', 0.85, 0, 3),
    shimmerGain: num('orbShimmerGain', 1, 0, 3),
    rimGain: num('orbRimGain', 0.2, 0, 1),
  };
}

function level(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.max(0, Math.min(1, n)) : 0;
}

// One animation step from the shown levels toward the target levels.
export function stepLevels(shown, target, tuning = orbTuning(null)) {
  return shown.map((s, i) => {
    const t = target[i];
    const next = s + (t - s) * (t > s ? tuning.attack : tuning.release);
    return t === 0 && next < SETTLED ? 0 : next;
  });
}

export function createOrb(canvas, { requestFrame, devicePixelRatio } = {}) {
  const ctx = canvas.getContext('2d');
  // About 30 frames a second: each frame waits a little before asking for
  // an animation frame, which halves the drawing work where the page is
  // painted on the CPU; the levels move two 60 Hz steps per frame.
  const frameFn = requestFrame || ((fn) => setTimeout(() => window.requestAnimationFrame(fn), FRAME_WAIT_MS));
  let target = [0, 0, 0];
  let shown = [0, 0, 0];
  let running = false;
  let width = 0;
  let height = 0;
  let tuning = orbTuning(null);
  let rgb = ORB_RGB;
  const tone = (a, lighten = 0) => {
    const [r, g, b] = rgb.map((c) => Math.round(c + (255 - c) * lighten));
    return `rgba(${r}, ${g}, ${b}, ${a})`;
  };

  function draw(time) {
    if (!ctx || width === 0 || height === 0) return;
    const size = shown[0];
    const glow = Math.min(1, shown[1] * tuning.glowGain);
    const shimmer = Math.min(1, shown[2] * tuning.shimmerGain);
    const cx = width / 2;
    const cy = height / 2;
    const room = Math.min(width, height) / 2;
    const r = room * 0.42 * (1 + 0.3 * size);
    const live = Math.max(size, glow, shimmer) > 0;
    ctx.clearRect(0, 0, width, height);

    // halo
    const halo = ctx.createRadialGradient(cx, cy, r * 0.7, cx, cy, room);
    halo.addColorStop(0, tone(0.1 + 0.45 * glow));
    halo.addColorStop(1, tone(0));
    ctx.fillStyle = halo;
    ctx.fillRect(0, 0, width, height);

    // body
    const body = ctx.createRadialGradient(cx - r * 0.35, cy - r * 0.4, r * 0.05, cx, cy, r);
    const lift = live ? 1 : 0.6;
    body.addColorStop(0, tone(0.85 * lift, 0.75));
    body.addColorStop(0.45, tone(0.8 * lift));
    body.addColorStop(1, `rgba(${rgb.map((c) => Math.round(c * 0.2)).join(', ')}, ${0.95 * lift})`);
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
    ctx.strokeStyle = tone(tuning.rimGain + 0.6 * shimmer, 0.7);
    ctx.stroke();
  }

  function frame(time) {
    for (let i = 0; i < STEPS_PER_FRAME; i++) shown = stepLevels(shown, target, tuning);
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
    // New drawing settings and colour; an idle orb is drawn again at once.
    tune(settings, colour) {
      tuning = orbTuning(settings);
      if (Array.isArray(colour) && colour.length === 3 && colour.every(Number.isFinite)) rgb = colour;
      if (!running) draw(0);
    },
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
