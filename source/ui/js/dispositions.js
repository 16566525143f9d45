// Wide layouts of the touch form: which arrangement a view gets, and putting it on the plate.

import { borne } from "./base.js";

export const SMAX = 1.25;
export const DMIN = 132;
export const KH = 0.9044;
export const MINI = { colonne: [440, 620], equerre: [456, 611], socle: [620, 487], volets: [722, 350] };
export const NOMS = ["colonne", "equerre", "socle", "volets", "rangee"];

// Wider than the 440 × 760 column (the cross product keeps 330 × 570 a column).
export const estLarge = (W, H) => H * 440 < W * 760;

// A pure function of the view size: no memory, no hysteresis.
export function disposition(W, H) {
  const r = W / H;
  const Dr = r > 1.2 ? borne((764 - 104 * r) / (KH * r - 1), DMIN, 272) : 272;
  const minis = { ...MINI, rangee: [Dr + 764, 104 + KH * Dr] };
  let nom = NOMS[0];
  let s = -Infinity;
  for (const n of NOMS) {
    const [w, h] = minis[n];
    const sn = Math.min(W / w, H / h);
    if (sn > s) { s = sn; nom = n; }
  }
  s = Math.min(s, Math.max(SMAX, H / 760));
  const ls = W / s;
  const hs = H / s;
  if (nom === "volets" && hs >= 536) nom = "socle";
  else if (nom === "equerre" && hs >= 700 && ls <= 640) nom = "colonne";
  const D = nom === "rangee" ? borne(Math.min((hs - 104) / KH, ls - 764), DMIN, 272) : 272;
  const air = { colonne: hs - 680, equerre: hs - 611, socle: hs - 487 }[nom] ?? hs - 153 - KH * D;
  const titre = air >= 0;
  const pied = nom !== "colonne" && air >= ({ equerre: 86, socle: 84 }[nom] ?? 78);
  const et = nom === "equerre" ? 52 : borne(20 + air - (pied ? 46 : 24), 20, 52);
  return { nom, s, ls, hs, D, et, titre, pied };
}

const CLASSES = ["large", ...NOMS, "sans-titre", "pied", "basse", "haut"];
const VARIABLES = ["--ls", "--hs", "--D", "--et"];

// Puts a layout on the surface and fits the graph and the waves to the boxes the grid made.
export function appliquerDisposition(d, { surface, graphe, vagues }) {
  surface.classList.remove(...CLASSES);
  surface.classList.add("large", d.nom);
  document.body.classList.add("large");
  if (!d.titre) surface.classList.add("sans-titre");
  if (d.pied) surface.classList.add("pied");
  if (d.nom === "volets" || d.nom === "rangee") surface.classList.add("basse");
  const plafond = (v) => Math.ceil(v * 100) / 100 + "px";
  surface.style.width = plafond(d.ls);
  surface.style.height = plafond(d.hs);
  surface.style.transform = `scale(${d.s})`;
  surface.style.setProperty("--ls", d.ls.toFixed(2) + "px");
  surface.style.setProperty("--hs", d.hs.toFixed(2) + "px");
  surface.style.setProperty("--D", d.D.toFixed(2) + "px");
  surface.style.setProperty("--et", d.et.toFixed(2) + "px");

  const plaque = surface.querySelector(".plate");
  const rp = plaque.getBoundingClientRect();
  const boite = (e) => {
    const r = e.getBoundingClientRect();
    return { x: (r.left - rp.left) / d.s, y: (r.top - rp.top) / d.s, w: r.width / d.s, h: r.height / d.s };
  };
  const cadre = boite(graphe.querySelector(".graphe-cadre"));
  graphe.tailler(cadre.w, cadre.h);
  const dial = boite(surface.querySelector("#hero .dial"));
  const voisins = { colonne: [], equerre: ["#row"], socle: ["#filters"], volets: ["#row", "#filters"],
    rangee: ["#row", "#filters"] }[d.nom];
  const gauches = voisins.map((sel) => boite(surface.querySelector(sel)).x);
  const cx = dial.x + dial.w / 2;
  const x1 = gauches.length ? Math.min(...gauches) : rp.width / d.s;
  vagues.poser({ cx, cy: dial.y + dial.h / 2, k: dial.w / 272, x0: 0, x1,
    fondu: gauches.length ? [cx + 0.47 * dial.w, x1 - 2] : undefined });
}

export function defaireDisposition({ surface, graphe, vagues }) {
  surface.classList.remove(...CLASSES.filter((c) => c !== "haut"));
  document.body.classList.remove("large");
  for (const v of VARIABLES) surface.style.removeProperty(v);
  surface.style.removeProperty("width");
  graphe.tailler(340, 104);
  vagues.poser(null);
}

// The native side of the touch form may announce the view size.
let annoncee = null;
let rappel = null;
export const tailleAnnoncee = () => annoncee;
export function surAnnonce(f) { rappel = f; }
window.vesprelTaille = (W, H) => {
  annoncee = W > 0 && H > 0 ? { W, H } : null;
  if (rappel) rappel();
};
