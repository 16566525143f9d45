// Bridge client, drawing helpers and the page's few shared registries.
// Draws nothing and listens to nothing, except the keyboard workaround at the end.

import * as Juce from "../juce/index.js";

export { Juce };

const init = window.__JUCE__.initialisationData || {};
const plateforme = (init.__juce__platform || [])[0] || "";

// A real bridge names its platform and its functions; the framework's placeholder names neither.
export const pont = plateforme !== "" || (init.__juce__functions || []).length > 0;

export const FORME = {
  ios: plateforme === "ios",
  standalone: false,
};

// id → { el, txt, nom, aide, paint }, filled by the controls, read by the MIDI menu.
export const knobs = {};

const etats = new Map();
const bascules = new Map();

export function etat(id) {
  if (!etats.has(id)) etats.set(id, Juce.getSliderState(id));
  return etats.get(id);
}

export function bascule(id) {
  if (!bascules.has(id)) bascules.set(id, Juce.getToggleState(id));
  return bascules.get(id);
}

const NOMS_FN = [
  "vesprelInit", "vesprelApplyPreset", "vesprelSetPresetName", "vesprelSaveUserPreset",
  "vesprelDeleteUserPreset", "vesprelMidiLearn", "vesprelMidiForget", "vesprelMidiState",
  "vesprelMidiDevices", "vesprelLatency", "vesprelOpen", "vesprelAbout", "vesprelPeint",
  "vesprelUpdateState", "vesprelUpdateEnable", "vesprelUpdateCheck", "vesprelUpdateDismiss",
  "vesprelAltGr",
];
const FN_MAJ = ["vesprelUpdateState", "vesprelUpdateEnable", "vesprelUpdateCheck", "vesprelUpdateDismiss"];

export const fn = {};
for (const nom of NOMS_FN) {
  // The touch form has no update service: its four functions answer at once.
  fn[nom] = FORME.ios && FN_MAJ.includes(nom) ? () => Promise.resolve({}) : Juce.getNativeFunction(nom);
}

export function surEvenement(nom, gestionnaire) {
  if (!pont) return null;
  return window.__JUCE__.backend.addEventListener(nom, gestionnaire);
}

// ---- helpers ----

export const pc = (v) => Math.round(v * 100) + " %";

export const A0 = -135;
export const A1 = 135;
export const C = 37;

export function pol(angle, r) {
  const a = ((angle - 90) * Math.PI) / 180;
  return [C + r * Math.cos(a), C + r * Math.sin(a)];
}

export function arc(a0, a1, r) {
  const [x0, y0] = pol(a0, r);
  const [x1, y1] = pol(a1, r);
  const grand = a1 - a0 > 180 ? 1 : 0;
  return `M${x0.toFixed(2)} ${y0.toFixed(2)}A${r} ${r} 0 ${grand} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

export const borne = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// From the parameter's own units to the relay's normalised position.
export function normDepuisScalee(state, v) {
  const p = state && state.properties;
  if (!p || typeof p.start !== "number" || typeof p.end !== "number" || p.start === p.end) return v;
  const skew = typeof p.skew === "number" ? p.skew : 1;
  return Math.pow(borne((v - p.start) / (p.end - p.start), 0, 1), skew);
}

export const SVGNS = "http://www.w3.org/2000/svg";

// Presentation attributes do not take custom properties: those go through the style.
export function posAttr(e, k, v) {
  if (typeof v === "string" && v.includes("var(")) e.style.setProperty(k, v);
  else e.setAttribute(k, v);
}

export function svgEl(nom, attrs = {}, parent = null) {
  const e = document.createElementNS(SVGNS, nom);
  for (const [k, v] of Object.entries(attrs)) posAttr(e, k, v);
  if (parent) parent.appendChild(e);
  return e;
}

export function el(nom, attrs = {}, parent = null) {
  const e = document.createElement(nom);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "text") e.textContent = v;
    else if (k === "class") e.className = v;
    else e.setAttribute(k, v);
  }
  if (parent) parent.appendChild(e);
  return e;
}

// ---- keyboard workaround ----
// Some hosts keep the key-down of a key while Alt is held, so an AltGr character never reaches
// a text field: only its key-up arrives. The editor may then tell which character it was.

const CODES_SCAN = (() => {
  const t = { Backquote: 0x29, Minus: 0x0c, Equal: 0x0d, BracketLeft: 0x1a, BracketRight: 0x1b,
    Semicolon: 0x27, Quote: 0x28, Backslash: 0x2b, Comma: 0x33, Period: 0x34, Slash: 0x35,
    IntlBackslash: 0x56 };
  "1234567890".split("").forEach((c, i) => { t["Digit" + c] = 0x02 + i; });
  const rangees = [["QWERTYUIOP", 0x10], ["ASDFGHJKL", 0x1e], ["ZXCVBNM", 0x2c]];
  for (const [lettres, debut] of rangees) lettres.split("").forEach((c, i) => { t["Key" + c] = debut + i; });
  return t;
})();

const touchesVues = new Map();

window.addEventListener("keydown", (e) => { touchesVues.set(e.code, performance.now()); }, true);
window.addEventListener("blur", () => touchesVues.clear());
window.addEventListener("keyup", (e) => {
  const champ = e.target;
  if (!champ || !(champ.tagName === "TEXTAREA" || (champ.tagName === "INPUT" && champ.type === "text"))) return;
  if (!e.ctrlKey || !(e.code in CODES_SCAN)) return;
  const vu = touchesVues.get(e.code);
  if (vu !== undefined && performance.now() - vu < 3000) return;
  fn.vesprelAltGr(CODES_SCAN[e.code], e.shiftKey).then((texte) => {
    if (typeof texte !== "string" || texte === "" || document.activeElement !== champ) return;
    const a = champ.selectionStart ?? champ.value.length;
    const b = champ.selectionEnd ?? a;
    if (champ.maxLength >= 0 && champ.value.length - (b - a) + texte.length > champ.maxLength) return;
    champ.setRangeText(texte, a, b, "end");
    champ.dispatchEvent(new Event("input", { bubbles: true }));
  }, () => {});
}, true);
