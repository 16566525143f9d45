// The waves behind the big knob: a stack of sine lines that straighten at 0 and tangle at 1.

import { borne, svgEl } from "./base.js";

export const REGLAGES = {
  lignes: 33,
  largeur: 527,
  amplitude: 34.25,
  ecart: 5.92,
  f0: 2.25,
  f1: 3.75,
  fade: 0.25,
};
const ETALEMENT_PHASE = 0.8; // turns across the stack

const DEFAUTS = { px: 340, trait: 0.7, encre: "var(--encre-2)", opacite: 0.35, opaciteMax: 0.85, courbe: 2, suivi: null, pas: 180 };

let compteur = 0;

export function ondes(spec = {}) {
  const o = { ...DEFAUTS, ...spec };
  const R = { ...REGLAGES, ...(spec.ecart !== undefined ? { ecart: spec.ecart } : {}) };
  const H = (R.lignes - 1) * R.ecart + 2 * R.amplitude;
  const idFondu = `ondesFondu${compteur ? compteur : ""}`;
  compteur++;

  const svg = svgEl("svg", { class: "ondes", "aria-hidden": "true", preserveAspectRatio: "xMidYMid meet" });
  const defs = svgEl("defs", {}, svg);
  const chemin = svgEl("path", { fill: "none", "stroke-linecap": "round" }, svg);

  let u0 = 0;
  let u1 = 1;
  let a = 1;
  let dernierCadre = null;
  let largeurEcran = o.px;

  const epaisseur = () => ((o.trait * R.largeur) / largeurEcran).toFixed(3);

  function initial() {
    u0 = 0; u1 = 1; largeurEcran = o.px;
    svg.setAttribute("viewBox", `0 0 ${R.largeur} ${H}`);
    for (const p of ["left", "top", "height"]) svg.style.removeProperty(p);
    svg.style.width = o.px + "px";
    defs.textContent = "";
    chemin.style.stroke = o.encre;
    chemin.setAttribute("stroke-width", epaisseur());
  }

  function tracer(valeur) {
    a = valeur;
    const n = Math.max(2, Math.round(o.pas * (u1 - u0)));
    let d = "";
    for (let i = 0; i < R.lignes; i++) {
      const t = i / (R.lignes - 1);
      const f = R.f0 + (R.f1 - R.f0) * t * a;
      const phi = 2 * Math.PI * ETALEMENT_PHASE * t * a;
      const y0 = R.amplitude + i * R.ecart;
      for (let k = 0; k <= n; k++) {
        const u = u0 + ((u1 - u0) * k) / n;
        const A = a * R.amplitude * borne((u - R.fade) / (1 - R.fade), 0, 1);
        const yy = y0 + A * Math.sin(2 * Math.PI * f * u + phi);
        d += `${k ? "L" : "M"}${(u * R.largeur).toFixed(2)} ${yy.toFixed(2)}`;
      }
    }
    chemin.setAttribute("d", d);
    svg.style.opacity = (o.opacite + (o.opaciteMax - o.opacite) * Math.pow(a, o.courbe)).toFixed(4);
  }

  const valeurSuivie = () => {
    const n = o.suivi.getNormalisedValue();
    return Number.isFinite(n) ? borne(n, 0, 1) : 0;
  };
  const redessiner = () => tracer(o.suivi ? valeurSuivie() : 1);

  function poser(cadre) {
    const cle = cadre
      ? JSON.stringify(["cx", "cy", "k", "x0", "x1"].map((c) => Math.round(cadre[c] * 10) / 10)
        .concat((cadre.fondu || []).map((v) => Math.round(v * 10) / 10)))
      : null;
    if (cle === dernierCadre) return;
    dernierCadre = cle;
    if (!cadre) { initial(); redessiner(); return; }
    const { cx, cy, k, x0, x1, fondu } = cadre;
    const e = o.px * k;
    const u = (x) => 0.5 + (x - cx) / e;
    const h = (H * e) / R.largeur;
    u0 = u(x0); u1 = u(x1);
    largeurEcran = e;
    svg.setAttribute("viewBox", `${(u0 * R.largeur).toFixed(2)} 0 ${((u1 - u0) * R.largeur).toFixed(2)} ${H}`);
    Object.assign(svg.style, { left: x0 + "px", top: cy - h / 2 + "px", width: x1 - x0 + "px", height: h + "px" });
    defs.textContent = "";
    if (fondu) {
      const g = svgEl("linearGradient", { id: idFondu, gradientUnits: "userSpaceOnUse",
        x1: (u(fondu[0]) * R.largeur).toFixed(2), y1: 0, x2: (u(fondu[1]) * R.largeur).toFixed(2), y2: 0 }, defs);
      svgEl("stop", { offset: 0, "stop-color": o.encre, "stop-opacity": 1 }, g);
      svgEl("stop", { offset: 1, "stop-color": o.encre, "stop-opacity": 0 }, g);
      chemin.style.stroke = `url(#${idFondu})`;
    } else {
      chemin.style.stroke = o.encre;
    }
    chemin.setAttribute("stroke-width", epaisseur());
    redessiner();
  }

  initial();
  if (o.suivi) {
    o.suivi.valueChangedEvent.addListener(redessiner);
    o.suivi.propertiesChangedEvent.addListener(redessiner);
  }
  redessiner();

  svg.tracer = tracer;
  svg.poser = poser;
  return svg;
}
