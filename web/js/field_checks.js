// What a settings field takes: each check gives the sentence that refuses a
// typed value, or '' when the field takes it (an empty field always: it
// clears the setting). Pure.

export function httpsAddressProblem(value) {
  const v = String(value || '').trim();
  if (v === '') return '';
  return /^https:\/\/[^\s/?#]+\.[^\s/?#]+/i.test(v) ? '' : 'Use an https:// address, such as https://example.com/hook.';
}

// A Cloudflare account ID: 32 hexadecimal digits.
export function cloudflareAccountProblem(value) {
  const v = String(value || '').trim();
  if (v === '' || /^[0-9a-f]{32}$/i.test(v)) return '';
  if (v.length !== 32) return `An account ID has 32 letters and digits; this one has ${[...v].length}.`;
  return 'An account ID holds only the digits 0 to 9 and the letters a to f.';
}

// A Meta ad account id: its digits, with or without the "act_" before them.
export function metaAccountProblem(value) {
  const v = String(value || '').trim();
  if (v === '' || /^(act_)?\d+$/.test(v)) return '';
  return 'Enter the digits of the ad account id, such as 1234567890.';
}
