// The right-click MIDI menu: learn, forget or cancel a controller for a knob or a filter handle.
// The assignments live in the processor; the page only asks and shows.

import { knobs, fn, el } from "./base.js";

export let midiMap = {};
let sondage = null;
let ligneMidi = null;

const menu = () => document.getElementById("menu");

export function fermerMenu() {
  const m = menu();
  if (m) m.hidden = true;
}

function article(texte, action) {
  const b = el("button", { class: action ? "mitem" : "mitem dim", text: texte });
  if (action) {
    b.addEventListener("click", async () => {
      fermerMenu();
      try {
        await action();
        majMidi(await fn.vesprelMidiState());
      } catch (_) { /* the editor said nothing: the menu stays quiet */ }
    });
  } else {
    b.disabled = true;
  }
  return b;
}

export function menuMidi(id, element, x, y, cibles) {
  const m = menu();
  const surface = document.querySelector(".plugin");
  if (!m || !surface) return;
  m.textContent = "";
  for (const [cible, label] of cibles || [[id, ""]]) {
    const suffixe = label ? " → " + label : "";
    m.appendChild(article("Learn MIDI CC" + suffixe, () => fn.vesprelMidiLearn(cible)));
    const cc = midiMap[cible];
    if (typeof cc === "number" && cc >= 0) {
      m.appendChild(article("Forget MIDI CC " + cc + suffixe, () => fn.vesprelMidiForget(cible)));
    } else {
      m.appendChild(article("No MIDI CC" + suffixe, null));
    }
  }
  m.appendChild(article("Cancel learn", element.classList.contains("learn") ? () => fn.vesprelMidiLearn("") : null));

  // shown first, measured second: the labels make the width
  m.hidden = false;
  const LS = surface.offsetWidth;
  const HS = surface.offsetHeight;
  const r = surface.getBoundingClientRect();
  const s = r.width / LS || 1;
  const rm = m.getBoundingClientRect();
  const w = rm.width / s;
  const h = rm.height / s;
  m.style.left = Math.max(6, Math.min((x - r.left) / s, LS - w - 6)) + "px";
  m.style.top = Math.max(6, Math.min((y - r.top) / s, HS - h - 6)) + "px";
}

document.addEventListener("pointerdown", (e) => {
  const m = menu();
  if (m && !m.hidden && !m.contains(e.target)) fermerMenu();
}, true);
document.addEventListener("keydown", (e) => { if (e.key === "Escape") fermerMenu(); });

export function majMidi(etatMidi) {
  const st = etatMidi && typeof etatMidi === "object" ? etatMidi : {};
  midiMap = st.map && typeof st.map === "object" ? st.map : {};
  if ("devices" in st && ligneMidi) ligneMidi.peindre(!!st.devices);
  const apprend = typeof st.learning === "string" ? st.learning : "";

  // one element may carry several ids (a filter handle): group them
  const parElement = new Map();
  for (const [id, k] of Object.entries(knobs)) {
    if (!parElement.has(k.el)) parElement.set(k.el, []);
    parElement.get(k.el).push([id, k]);
  }
  const peintures = new Set();
  for (const [element, liste] of parElement) {
    element.classList.toggle("learn", liste.some(([id]) => id === apprend));
    element.title = liste.map(([id, k]) => {
      const cc = midiMap[id];
      return (k.aide || k.nom) + (typeof cc === "number" && cc >= 0 ? "\nMIDI CC " + cc : "");
    }).join("\n");
    for (const [, k] of liste) peintures.add(k.paint);
  }
  for (const p of peintures) p();
  for (const [id, k] of Object.entries(knobs)) if (id === apprend) k.txt.textContent = "MIDI…";

  if (apprend && !sondage) {
    sondage = setInterval(() => { fn.vesprelMidiState().then(majMidi, () => {}); }, 250);
  } else if (!apprend && sondage) {
    clearInterval(sondage);
    sondage = null;
  }
}

export function relireMidi() {
  return fn.vesprelMidiState().then(majMidi, () => {});
}

export function poserRowMidi(ligne) {
  ligneMidi = ligne;
}

const AIDE_MIDI = "<b>Host + devices</b> also listens to your MIDI controllers directly: the only way in Logic, "
  + "which sends no MIDI to an audio effect. <b>Host</b> takes MIDI from the host track only (Live, Cubase), "
  + "and is the default on Windows, where a plug-in that opens the MIDI inputs can take them from the DAW. "
  + "Right-click a knob, or a filter handle, to learn a CC.";

// The service page's "midi" row: where controllers are listened to.
export function rangeeMidi() {
  const ligne = el("div", { class: "srow", "data-param": "midi", "data-tab": "midi" });
  el("div", { class: "seg-cap", text: "MIDI learn" }, ligne);
  const corps = el("div", { class: "seg-corps" }, ligne);
  const boutons = el("div", { class: "seg" }, corps);
  el("div", { class: "seg-hint" }, corps).innerHTML = AIDE_MIDI;
  const marquer = (i) => { for (const b of boutons.children) b.classList.toggle("on", Number(b.dataset.i) === i); };
  ["Host + devices", "Host"].forEach((texte, i) => {
    const b = el("button", { "data-i": String(i), text: texte }, boutons);
    b.addEventListener("click", async () => {
      try { await fn.vesprelMidiDevices(i === 0); } catch (_) { return; }
      marquer(i);
    });
  });
  ligne.peindre = (ecoute) => marquer(ecoute ? 0 : 1);
  return ligne;
}
