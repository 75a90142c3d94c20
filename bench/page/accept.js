// Injected into a copy of the page for the benchmark: accepts the agreement
// once, so the dashboard itself is measured.
const timer = setInterval(() => {
  const agree = [...document.querySelectorAll('button')].find((b) => b.textContent === 'I agree');
  if (agree && !agree.disabled) agree.click();
  if (!document.body.classList.contains('screen-open') && document.querySelector('.panel')) clearInterval(timer);
}, 200);
setTimeout(() => clearInterval(timer), 20000);
