// Mounts the controls and panels, then scales the fixed surface to the window.

import { Juce, FORME, etat, fn, pc } from "./base.js";
import { knob, grapheFiltres } from "./controles.js";
import { demarrer, ecrireLat, lignesMoteur, brancherPanneaux } from "./panneaux.js";
import { relireMidi, poserRowMidi, rangeeMidi } from "./menu.js";
import { ondes } from "./ondes.js";
import { estLarge, disposition, appliquerDisposition, defaireDisposition, tailleAnnoncee, surAnnonce } from "./dispositions.js";

const LARGEUR = 440;
const HAUTEUR = 760;

const KNOBS = [
  { id: "vesprel", nom: "Vesprel", hero: true, format: pc, defaut: 0.5,
    aide: "VESPREL — how far back you go. Drag up/down, Shift for fine, arrows, double-click resets to 50 %, click the value to type." },
  { id: "pulsation", nom: "Pulsation", format: pc, defaut: 0,
    aide: "PULSATION — a slow, irregular swell of the wet level: troughs every 8 to 20 s, never the same twice, no oscillator. 0 = none." },
  { id: "shimmer", nom: "Shimmer", format: pc, defaut: 0,
    aide: "SHIMMER — a loop fed back one octave up before the smear: one more register, always in key." },
  { id: "mix", nom: "Mix", format: pc, defaut: 1,
    aide: "MIX — dry (delayed to stay aligned) to wet." },
];

const surface = document.querySelector(".plugin");
const plaque = surface.querySelector(".plate");

// Older engines ignore the gap of flex containers: margins stand in for it.
(() => {
  const essai = document.createElement("div");
  essai.style.cssText = "display:flex;flex-direction:column;gap:1px;position:absolute;visibility:hidden";
  essai.append(document.createElement("div"), document.createElement("div"));
  document.body.appendChild(essai);
  if (essai.getBoundingClientRect().height !== 1) document.body.classList.add("sans-gap");
  essai.remove();
})();
if (FORME.ios) document.body.classList.add("ios");

// 1. the waves, first in the plate, following the big knob
const vagues = ondes({ px: 440, ecart: 7.74, opacite: 0.14, opaciteMax: 0.35, suivi: etat("vesprel") });
plaque.prepend(vagues);

// 2. the knobs and the graph
const [hero, ...petits] = KNOBS;
document.getElementById("hero").appendChild(knob(hero));
const rangee = document.getElementById("row");
for (const k of petits) rangee.appendChild(knob(k));
const graphe = grapheFiltres();
document.getElementById("filters").appendChild(graphe);

// 3. the service rows
brancherPanneaux();
const conteneur = document.getElementById("srow");
for (const ligne of lignesMoteur()) conteneur.appendChild(ligne);
const ligneMidi = rangeeMidi();
conteneur.appendChild(ligneMidi);
poserRowMidi(ligneMidi);

// 4. what needs everything mounted
demarrer().catch(() => {});
relireMidi();
ecrireLat();

// the host parameter under the mouse
const sousLaSouris = new Juce.ControlParameterIndexUpdater("data-parameter-index");
document.addEventListener("mousemove", (e) => sousLaSouris.handleMouseMove(e));

// 5. scaling
const elements = { surface, graphe, vagues };
let jetonPeint = 0;
let reessai = 0;

function signalerPeint(W, H) {
  const jeton = ++jetonPeint;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (jeton === jetonPeint) fn.vesprelPeint(W, H).catch(() => {});
  }));
}

function hauteurColonne(W, H) {
  return H / W > HAUTEUR / LARGEUR ? Math.min(960, Math.floor((H * LARGEUR) / W)) : HAUTEUR;
}

function echelle() {
  const cs = getComputedStyle(document.body);
  const px = (p) => parseFloat(cs[p]) || 0;
  let W = window.innerWidth - px("paddingLeft") - px("paddingRight");
  let H = window.innerHeight - px("paddingTop") - px("paddingBottom");
  const annonce = FORME.ios ? tailleAnnoncee() : null;
  if (annonce) ({ W, H } = annonce);
  if (!(W > 0 && H > 0)) {
    // a web view may run the page before it has a size: one retry pending at a time
    if (!reessai) reessai = requestAnimationFrame(() => { reessai = 0; echelle(); });
    return;
  }
  if (!FORME.ios) {
    surface.style.transform = `scale(${Math.min(W / LARGEUR, H / HAUTEUR)})`;
    return;
  }
  if (estLarge(W, H)) {
    try {
      appliquerDisposition(disposition(W, H), elements);
    } catch (err) {
      // a layout fault must not reach the page's error report: fall back to the column
      console.error(err);
      defaireDisposition(elements);
      colonne(W, H);
    }
  } else {
    defaireDisposition(elements);
    colonne(W, H);
  }
  signalerPeint(W, H);
}

function colonne(W, H) {
  const h = hauteurColonne(W, H);
  surface.style.height = h + "px";
  surface.classList.toggle("haut", h > HAUTEUR);
  surface.style.transform = `scale(${Math.min(W / LARGEUR, H / h)})`;
}

echelle();
window.addEventListener("resize", echelle);
window.addEventListener("pageshow", echelle);
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") echelle(); });
if (typeof ResizeObserver === "function") new ResizeObserver(() => echelle()).observe(document.documentElement);
if (FORME.ios) {
  surAnnonce(echelle);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(echelle, () => {});
}
