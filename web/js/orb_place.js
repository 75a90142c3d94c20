// Where the page keeps the orb, for a window that draws the orb over the
// page itself (it sets window.hudOrbByHost before the page loads; it does
// so where the page is painted on the CPU). The canvas then stays empty and
// the page posts "orbPlace" with the canvas's box, whether the canvas is on
// top there (no sheet or screen over it), the colour and the tuning, each
// time one of them changes.

import { ORB_RGB, orbTuning } from './orb.js';

// The command for the canvas's box (CSS pixels of the viewport).
export function placeCommand(rect, onTop, look) {
  const tenth = (v) => Math.round(v * 10) / 10;
  return {
    cmd: 'orbPlace',
    shown: Boolean(onTop) && rect.width > 0 && rect.height > 0,
    x: tenth(rect.left),
    y: tenth(rect.top),
    width: tenth(rect.width),
    height: tenth(rect.height),
    colour: look.colour,
    tuning: look.tuning,
  };
}

// Stands in for the orb (same calls as createOrb's) and keeps the host told.
export function watchOrbPlace(canvas, post) {
  let look = { colour: ORB_RGB, tuning: orbTuning(null) };
  let sent = '';
  let queued = false;

  function check() {
    queued = false;
    const rect = canvas.getBoundingClientRect();
    const onTop = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2) === canvas;
    const command = placeCommand(rect, onTop, look);
    const text = JSON.stringify(command);
    if (text === sent) return;
    sent = text;
    post(command);
  }

  // Checked once after the task that did anything that can move or cover
  // the orb: layout changes, scrolling, sheets opening and their animations.
  // A timer and not an animation frame: the box is measured at once either
  // way, and asking for a frame keeps the display's frame clock running for
  // a good while after, which at rest costs more than the check itself.
  function soon() {
    if (queued) return;
    queued = true;
    setTimeout(check, 0);
  }
  window.addEventListener('resize', soon);
  document.addEventListener('scroll', soon, { capture: true, passive: true });
  document.addEventListener('transitionend', soon, true);
  document.addEventListener('animationend', soon, true);
  new ResizeObserver(soon).observe(canvas);
  new MutationObserver(soon).observe(document.body, { subtree: true, childList: true, attributes: true });

  return {
    resize: soon,
    tune(settings, colour) {
      const valid = Array.isArray(colour) && colour.length === 3 && colour.every(Number.isFinite);
      look = { colour: valid ? colour : look.colour, tuning: orbTuning(settings) };
      soon();
    },
    bands() {}, // the window reads the levels itself
    get running() {
      return false;
    },
  };
}
