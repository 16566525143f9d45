// Knobs, segmented choices and the wet-filter graph. Every control reads and writes its
// parameter only through the framework's relay state and redraws from the relay's events.

import {
  Juce, FORME, knobs, etat, bascule, surEvenement, A0, A1, C, pol, arc, borne,
  normDepuisScalee, svgEl, el, pc,
} from "./base.js";
import { menuMidi } from "./menu.js";

const CORAIL = "#ff5e5b";
const IVOIRE_TRAIT = "#fffff0";
const SEGMENTS = 60;

const fini = (v) => (Number.isFinite(v) ? v : 0);
const enLecture = (el) => el.classList.contains("learn");

// ---------------------------------------------------------------- knobs

function glyphe(id, g) {
  const trait = { fill: "none", stroke: "var(--encre-2)", "stroke-linecap": "round" };
  if (id === "pulsation") {
    const paires = [[35.5, 24], [38.5, 17], [41, 10]];
    for (const [r, demi] of paires) {
      for (const centre of [-90, 90]) {
        svgEl("path", { ...trait, d: arc(centre - demi, centre + demi, r), "stroke-width": 1.2, opacity: 0.85 }, g);
      }
    }
  } else if (id === "shimmer") {
    for (let j = 0; j < 9; j++) {
      const a = -44 + 11 * j;
      const [x0, y0] = pol(a, 33);
      const [x1, y1] = pol(a, 33 + (j % 2 ? 5 : 9));
      svgEl("path", { ...trait, d: `M${x0.toFixed(2)} ${y0.toFixed(2)}L${x1.toFixed(2)} ${y1.toFixed(2)}`,
        "stroke-width": 1.2, opacity: 0.85 }, g);
    }
  } else if (id === "mix") {
    svgEl("path", { ...trait, d: arc(-135, -45, 34), "stroke-width": 1.1, opacity: 0.8 }, g);
    svgEl("path", { ...trait, d: arc(45, 135, 34), "stroke-width": 1.1, opacity: 0.8,
      "stroke-dasharray": "2 2.5" }, g);
  }
}

// Drop shadows in the dial's drawing units (the hero's dial is 272 px for 74 units, a small one 96).
function ombreCapuchon(defs, id, hero) {
  const u = hero ? 272 / 74 : 96 / 74;
  const couches = hero
    ? [[1, 1, 0.25], [4, 6, 0.22], [10, 14, 0.14]]
    : [[1, 1, 0.25], [3, 5, 0.2]];
  const f = svgEl("filter", { id, x: "-40%", y: "-40%", width: "180%", height: "180%" }, defs);
  couches.forEach(([dy, flou, alpha], i) => {
    svgEl("feDropShadow", { dx: 0, dy: (dy / u).toFixed(3), stdDeviation: (flou / 2 / u).toFixed(3),
      "flood-color": "#2a1d12", "flood-opacity": alpha, in: i ? `o${i - 1}` : "SourceGraphic", result: `o${i}` }, f);
  });
}

let compteurKnob = 0;

export function knob(spec) {
  const { id, nom, hero, format = pc, defaut = 0, aide = "" } = spec;
  const st = etat(id);
  const R = hero ? 33 : 31;
  const rc = hero ? 28.2 : 23;
  const uid = `k${compteurKnob++}`;

  const racine = el("div", { class: hero ? "knob hero" : "knob", title: aide, "data-param": id });
  const dial = el("div", { class: "dial", tabindex: "0", role: "slider", "aria-label": nom,
    "aria-valuemin": "0", "aria-valuemax": "100" }, racine);
  const svg = svgEl("svg", { viewBox: "0 0 74 74", "aria-hidden": "true" }, dial);
  const defs = svgEl("defs", {}, svg);

  let arcValeur = null;
  const segments = [];
  if (!hero) {
    glyphe(id, svgEl("g", { class: "glyphe" }, svg));
    svgEl("path", { d: arc(A0, A1, R), fill: "none", stroke: IVOIRE_TRAIT, "stroke-width": 2.4,
      "stroke-linecap": "round" }, svg);
    arcValeur = svgEl("path", { d: "", fill: "none", stroke: "var(--encre)", "stroke-width": 2.4,
      "stroke-linecap": "round", class: "valeur" }, svg);
  } else {
    const g = svgEl("g", { class: "segments" }, svg);
    for (let i = 0; i < SEGMENTS; i++) {
      const a = A0 + ((i + 0.5) * 270) / SEGMENTS;
      const [x0, y0] = pol(a, R - 1.6);
      const [x1, y1] = pol(a, R + 1.6);
      segments.push(svgEl("path", { d: `M${x0.toFixed(2)} ${y0.toFixed(2)}L${x1.toFixed(2)} ${y1.toFixed(2)}`,
        stroke: IVOIRE_TRAIT, "stroke-width": 1.9 }, g));
    }
  }

  // the cap and its shadow
  ombreCapuchon(defs, `${uid}-ombre`, hero);
  svgEl("circle", { cx: C, cy: C, r: rc, fill: "url(#capG)", filter: `url(#${uid}-ombre)` }, svg);

  // clipped group: the cap again (the backdrop of the blends), then the turning grain and cursor
  const clipCap = svgEl("clipPath", { id: `${uid}-cap` }, defs);
  svgEl("circle", { cx: C, cy: C, r: rc }, clipCap);
  const yCurseur = C - rc + 1.9;
  const clipCur = svgEl("clipPath", { id: `${uid}-cur` }, defs);
  svgEl("rect", { x: 35.9, y: yCurseur, width: 2.2, height: 8.2, rx: 1.1 }, clipCur);

  // hollow shadow: the cursor's alpha moved toward the light, blurred, cut out of itself
  const creux = svgEl("filter", { id: `${uid}-creux`, x: "-100%", y: "-50%", width: "300%", height: "200%" }, defs);
  const decalage = svgEl("feOffset", { in: "SourceAlpha", dx: 0, dy: 0, result: "dec" }, creux);
  svgEl("feGaussianBlur", { in: "dec", stdDeviation: 0.28, result: "flou" }, creux);
  svgEl("feComposite", { in: "SourceAlpha", in2: "flou", operator: "out", result: "bord" }, creux);
  svgEl("feFlood", { "flood-color": "#000", "flood-opacity": 0.38, result: "noir" }, creux);
  svgEl("feComposite", { in: "noir", in2: "bord", operator: "in", result: "ombre" }, creux);
  const fusion = svgEl("feMerge", {}, creux);
  svgEl("feMergeNode", { in: "SourceGraphic" }, fusion);
  svgEl("feMergeNode", { in: "ombre" }, fusion);

  const groupeCap = svgEl("g", { "clip-path": `url(#${uid}-cap)`, class: "isole" }, svg);
  svgEl("circle", { cx: C, cy: C, r: rc, fill: "url(#capG)" }, groupeCap);
  const tourne = svgEl("g", { class: "tourne" }, groupeCap);
  const cote = 2 * rc + 8;
  svgEl("rect", { x: C - cote / 2, y: C - cote / 2, width: cote, height: cote, filter: "url(#capGrain)",
    class: "grain-cap" }, tourne);
  const curseur = svgEl("g", { filter: `url(#${uid}-creux)`, class: "curseur" }, tourne);
  const dansCurseur = svgEl("g", { "clip-path": `url(#${uid}-cur)`, class: "isole" }, curseur);
  svgEl("rect", { x: 35.9, y: yCurseur, width: 2.2, height: 8.2, rx: 1.1, fill: CORAIL }, dansCurseur);
  svgEl("rect", { x: 34, y: C - rc, width: 6, height: 12, filter: "url(#curGrain)", class: "grain-cur" }, dansCurseur);

  svgEl("ellipse", { cx: C - 0.22 * rc, cy: C - 0.38 * rc, rx: 0.5 * rc, ry: 0.3 * rc, fill: "#fff",
    opacity: 0.05, filter: "url(#doux)" }, svg);
  svgEl("circle", { cx: C, cy: C, r: rc - 0.35, fill: "none", stroke: "url(#rimL)", "stroke-width": 0.7 }, svg);

  el("div", { class: "knob-name", text: nom }, racine);
  const txt = el("div", { class: "knob-val", text: "—" }, racine);

  function paint() {
    const n = borne(fini(st.getNormalisedValue()), 0, 1);
    const angle = A0 + n * 270;
    if (hero) {
      const allumes = Math.round(n * SEGMENTS);
      segments.forEach((s, i) => s.setAttribute("stroke", i < allumes ? CORAIL : IVOIRE_TRAIT));
    } else {
      arcValeur.setAttribute("d", n > 0.004 ? arc(A0, angle, R) : "");
    }
    tourne.setAttribute("transform", `rotate(${angle.toFixed(2)} ${C} ${C})`);
    const t = (angle * Math.PI) / 180;
    const lx = -0.6 * Math.cos(t) - 0.8 * Math.sin(t);
    const ly = 0.6 * Math.sin(t) - 0.8 * Math.cos(t);
    decalage.setAttribute("dx", (-0.5 * lx).toFixed(3));
    decalage.setAttribute("dy", (-0.5 * ly).toFixed(3));
    const v = st.getScaledValue();
    const texte = Number.isFinite(v) ? format(v) : "—";
    if (!edition) txt.textContent = enLecture(racine) ? "MIDI…" : texte;
    dial.setAttribute("aria-valuenow", String(Math.round(n * 100)));
    dial.setAttribute("aria-valuetext", texte);
  }

  function changer(n) {
    st.sliderDragStarted();
    st.setNormalisedValue(borne(n, 0, 1));
    st.sliderDragEnded();
    paint();
  }
  const normActuel = () => borne(fini(st.getNormalisedValue()), 0, 1);
  const normDefaut = () => normDepuisScalee(st, defaut);

  // keyboard
  dial.addEventListener("keydown", (e) => {
    const fin = e.shiftKey ? 0.002 : 0.02;
    const pas = { ArrowUp: fin, ArrowRight: fin, ArrowDown: -fin, ArrowLeft: -fin, PageUp: 0.1, PageDown: -0.1 };
    if (e.key in pas) changer(normActuel() + pas[e.key]);
    else if (e.key === "Home") changer(0);
    else if (e.key === "End") changer(1);
    else return;
    e.preventDefault();
  });

  // vertical drag
  let glisse = null;
  const finirGlisse = (pointeur) => {
    if (!glisse) return;
    try { dial.releasePointerCapture(pointeur ?? glisse.pointeur); } catch (_) { /* already released */ }
    glisse = null;
    st.sliderDragEnded();
  };
  let derniereTape = 0;
  let appui = null;
  dial.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    if (FORME.ios) {
      // touch: two taps reset, a long still press opens the menu (standalone only)
      const maintenant = performance.now();
      if (maintenant - derniereTape < 320) { derniereTape = 0; changer(normDefaut()); return; }
      derniereTape = maintenant;
      clearTimeout(appui);
      const x0 = e.clientX, y0 = e.clientY;
      appui = setTimeout(() => {
        if (!glisse || Math.abs(glisse.dernierX - x0) + Math.abs(glisse.dernierY - y0) > 6) return;
        if (!FORME.standalone) return;
        finirGlisse();
        menuMidi(id, racine, x0, y0);
      }, 550);
    }
    dial.focus({ preventScroll: true });
    try { dial.setPointerCapture(e.pointerId); } catch (_) { /* pointer gone */ }
    glisse = { pointeur: e.pointerId, y: e.clientY, n: normActuel(), dernierX: e.clientX, dernierY: e.clientY };
    st.sliderDragStarted();
  });
  dial.addEventListener("pointermove", (e) => {
    if (!glisse || e.pointerId !== glisse.pointeur) return;
    glisse.dernierX = e.clientX; glisse.dernierY = e.clientY;
    const k = (e.shiftKey ? 0.0012 : 0.006) * (hero ? 0.6 : 1);
    st.setNormalisedValue(borne(glisse.n + (glisse.y - e.clientY) * k, 0, 1));
    paint();
  });
  const relache = (e) => {
    if (!glisse || e.pointerId !== glisse.pointeur) return;
    clearTimeout(appui);
    finirGlisse(e.pointerId);
    dial.blur();
  };
  dial.addEventListener("pointerup", relache);
  dial.addEventListener("pointercancel", relache);
  dial.addEventListener("dblclick", (e) => { if (!FORME.ios) { e.preventDefault(); changer(normDefaut()); } });

  // right click: the web view sends a press first, so the drag it began must end here
  racine.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    clearTimeout(appui);
    finirGlisse();
    if (FORME.ios) return;
    menuMidi(id, racine, e.clientX, e.clientY);
  });

  // value entry
  let edition = null;
  txt.addEventListener("click", () => {
    if (edition) return;
    const pourcent = format === pc;
    const v = fini(st.getScaledValue());
    const champ = el("input", { type: "text", class: "valedit", spellcheck: "false", autocomplete: "off" });
    champ.value = pourcent ? String(Math.round(v * 100)) : v.toFixed(2);
    edition = champ;
    let fini_ = false;
    const terminer = (valider) => {
      if (fini_) return;
      fini_ = true;
      if (valider) {
        const x = parseFloat(champ.value.replace(",", ".").replace("%", ""));
        if (Number.isFinite(x)) {
          st.sliderDragStarted();
          st.setNormalisedValue(borne(normDepuisScalee(st, pourcent ? x / 100 : x), 0, 1));
          st.sliderDragEnded();
        }
      }
      edition = null;
      champ.remove();
      txt.hidden = false;
      paint();
    };
    champ.addEventListener("keydown", (e) => {
      if (e.key === "Enter") { e.preventDefault(); terminer(true); }
      else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); terminer(false); }
    });
    champ.addEventListener("blur", () => terminer(true));
    txt.hidden = true;
    txt.after(champ);
    champ.focus();
    champ.select();
  });

  st.valueChangedEvent.addListener(paint);
  st.propertiesChangedEvent.addListener(paint);
  knobs[id] = { el: racine, txt, nom, aide, paint };
  paint();
  return racine;
}

// ---------------------------------------------------------------- segmented choice

export function seg({ id, nom, hint, auChangement }) {
  const st = Juce.getComboBoxState(id);
  const ligne = el("div", { class: "srow", "data-param": id });
  el("div", { class: "seg-cap", text: nom }, ligne);
  const corps = el("div", { class: "seg-corps" }, ligne);
  const boutons = el("div", { class: "seg" }, corps);
  if (hint) el("div", { class: "seg-hint" }, corps).innerHTML = hint;

  const marquer = () => {
    const i = st.getChoiceIndex();
    for (const b of boutons.children) b.classList.toggle("on", Number(b.dataset.i) === i);
  };
  const construire = () => {
    boutons.textContent = "";
    (st.properties.choices || []).forEach((choix, i) => {
      const b = el("button", { "data-i": String(i), text: choix }, boutons);
      b.addEventListener("click", () => {
        st.setChoiceIndex(i);
        marquer();
        if (auChangement) auChangement();
      });
    });
    marquer();
  };
  st.propertiesChangedEvent.addListener(() => { construire(); if (auChangement) auChangement(true); });
  st.valueChangedEvent.addListener(() => { marquer(); if (auChangement) auChangement(); });
  construire();
  return ligne;
}

// ---------------------------------------------------------------- filter graph

const F_MIN = 20;
const DECADES = 1000;
const POINTS = 170;
export const AIDE_GRAPHE = "WET FILTERS — drag a handle to set its frequency, click it to switch that filter on or off. "
  + "They shape the wet signal only, 12 dB/oct; the dry is untouched, and off costs nothing at all.";

export function hertz(f) {
  if (f < 1000) return Math.round(f) + " Hz";
  return (f / 1000).toFixed(f < 10000 ? 2 : 1) + " kHz";
}

// Power gain of the engine's second-order Butterworth high-pass and low-pass (12 dB/oct).
export function puissance(f, bas, haut) {
  let p = 0;
  if (bas) { const u4 = (f / bas) ** 4; p += Math.log10(u4 / (1 + u4)); }
  if (haut) { const u4 = (f / haut) ** 4; p += Math.log10(1 / (1 + u4)); }
  return p;
}

export function grapheFiltres() {
  let W = 340;
  let H = 104;
  const poignees = {
    bas: { hz: etat("lowcuthz"), on: bascule("lowcuton"), idHz: "lowcuthz", idOn: "lowcuton", nom: "Low cut",
      off: "low cut off" },
    haut: { hz: etat("highcuthz"), on: bascule("highcuton"), idHz: "highcuthz", idOn: "highcuton", nom: "High cut",
      off: "high cut off" },
  };

  const racine = el("div", { class: "graphe" });
  const cadre = el("div", { class: "graphe-cadre", title: AIDE_GRAPHE }, racine);
  const svg = svgEl("svg", { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: "none", "aria-hidden": "true" }, cadre);
  const grille = svgEl("g", { class: "grille" }, svg);
  const spectre = svgEl("path", { class: "spectre", d: "", fill: "var(--encre)" }, svg);
  spectre.style.opacity = "0";
  const bande = svgEl("path", { class: "bande", d: "", fill: "var(--encre)", opacity: 0.07 }, svg);
  const courbe = svgEl("path", { class: "courbe", d: "", fill: "none", stroke: "var(--encre)", "stroke-width": 2,
    "stroke-linejoin": "round", "stroke-linecap": "round" }, svg);

  const pied = el("div", { class: "graphe-pied" }, racine);
  for (const cle of ["bas", "haut"]) {
    const p = poignees[cle];
    p.g = svgEl("g", { class: "poignee", "data-param": p.idOn }, svg);
    p.halo = svgEl("circle", { r: 11, fill: "var(--corail)", opacity: 0, class: "halo" }, p.g);
    p.point = svgEl("circle", { r: 5.5, stroke: "var(--corail)", "stroke-width": 2, class: "point" }, p.g);
    if (cle === "haut") el("div", { class: "graphe-legende", text: "wet filters" }, pied);
    p.txt = el("div", { class: "graphe-val " + cle, "data-param": p.idHz }, pied);
  }

  const x = (f) => (Math.log(f / F_MIN) / Math.log(DECADES)) * W;
  const y = (d) => H - ((borne(d, -24, 3) + 24) / 27) * H;
  const fDe = (px) => F_MIN * DECADES ** borne(px / W, 0, 1);
  const sy = (d) => H - ((borne(d, -78, -6) + 78) / 72) * H;
  const f2 = (v) => v.toFixed(2);

  function tracerGrille() {
    grille.textContent = "";
    const attrs = { stroke: "var(--encre-2)", "stroke-width": 0.7, opacity: 0.22, "vector-effect": "non-scaling-stroke" };
    for (const f of [100, 1000, 10000]) svgEl("path", { ...attrs, d: `M${f2(x(f))} 0V${H}` }, grille);
    svgEl("path", { ...attrs, d: `M0 ${f2(y(0))}H${W}`, "stroke-dasharray": "2 3" }, grille);
  }

  let derniersNiveaux = null;
  let minuterie = null;
  function dessinerSpectre() {
    const N = derniersNiveaux.length;
    let d = `M0 ${H}`;
    derniersNiveaux.forEach((niv, i) => { d += `L${f2(((i + 0.5) / N) * W)} ${f2(sy(Number(niv)))}`; });
    spectre.setAttribute("d", d + `L${W} ${H}Z`);
  }
  function tracerSpectre(niveaux) {
    if (!Array.isArray(niveaux) || niveaux.length === 0) return;
    derniersNiveaux = niveaux.slice();
    dessinerSpectre();
    spectre.style.opacity = "0.16";
    clearTimeout(minuterie);
    minuterie = setTimeout(() => { spectre.style.opacity = "0"; }, 400);
  }

  const etatDe = (p) => ({ on: !!p.on.getValue(), f: p.hz.getScaledValue() });

  function paint() {
    const bas = etatDe(poignees.bas);
    const haut = etatDe(poignees.haut);
    const pts = [];
    for (let i = 0; i <= POINTS; i++) {
      const f = F_MIN * DECADES ** (i / POINTS);
      const p = puissance(f, bas.on ? bas.f : 0, haut.on ? haut.f : 0);
      pts.push([x(f), y(10 * p)]);
    }
    const d = pts.map(([px, py], i) => `${i ? "L" : "M"}${f2(px)} ${f2(py)}`).join("");
    courbe.setAttribute("d", d);
    courbe.setAttribute("opacity", bas.on || haut.on ? 1 : 0.3);
    bande.setAttribute("d", d + `L${W} ${H}L0 ${H}Z`);
    for (const p of [poignees.bas, poignees.haut]) {
      const { on, f } = etatDe(p);
      const fx = Number.isFinite(f) && f > 0 ? borne(x(f), 0, W) : 0;
      const idx = borne(Math.round((fx / W) * POINTS), 0, POINTS);
      p.g.setAttribute("transform", `translate(${f2(fx)} ${f2(pts[idx][1])})`);
      p.point.style.fill = on ? "var(--corail)" : "var(--fond)";
      p.g.setAttribute("opacity", on ? 1 : 0.45);
      p.txt.classList.toggle("off", !on);
      p.txt.textContent = enLecture(p.g) ? "MIDI…" : on ? (Number.isFinite(f) ? hertz(f) : "—") : p.off;
    }
  }

  // one gesture for both handles, on the whole frame
  let geste = null;
  const enUnites = (clientX) => {
    const r = cadre.getBoundingClientRect();
    return r.width > 0 ? ((clientX - r.left) / r.width) * W : 0;
  };
  const plusProche = (px) => {
    const xb = x(poignees.bas.hz.getScaledValue());
    const xh = x(poignees.haut.hz.getScaledValue());
    return Math.abs(px - xb) <= Math.abs(px - xh) ? poignees.bas : poignees.haut;
  };
  const lacher = () => {
    if (!geste) return;
    try { cadre.releasePointerCapture(geste.pointeur); } catch (_) { /* already released */ }
    geste.p.hz.sliderDragEnded();
    geste.p.halo.setAttribute("opacity", 0);
    geste = null;
  };

  cadre.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const px = enUnites(e.clientX);
    const p = plusProche(px);
    try { cadre.setPointerCapture(e.pointerId); } catch (_) { /* pointer gone */ }
    geste = { p, pointeur: e.pointerId, x0: px, bouge: false };
    p.hz.sliderDragStarted();
    p.halo.setAttribute("opacity", 0.18);
  });
  cadre.addEventListener("pointermove", (e) => {
    if (!geste || e.pointerId !== geste.pointeur) return;
    const px = enUnites(e.clientX);
    if (!geste.bouge && Math.abs(px - geste.x0) <= 4) return;
    geste.bouge = true;
    const pr = geste.p.hz.properties;
    const f = fDe(px);
    geste.p.hz.setNormalisedValue(borne((f - pr.start) / (pr.end - pr.start), 0, 1) ** (pr.skew || 1));
    paint();
  });
  const fin = (e) => {
    if (!geste || e.pointerId !== geste.pointeur) return;
    const { p, bouge } = geste;
    if (!bouge) p.on.setValue(!p.on.getValue());
    else if (!p.on.getValue()) p.on.setValue(true);
    lacher();
    paint();
  };
  cadre.addEventListener("pointerup", fin);
  cadre.addEventListener("pointercancel", fin);
  // the pointer capture re-targets the context menu to the frame, so it is heard here
  cadre.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    const p = geste ? geste.p : plusProche(enUnites(e.clientX));
    lacher();
    paint();
    menuMidi(p.idHz, p.g, e.clientX, e.clientY,
      [[p.idHz, p.nom + " frequency"], [p.idOn, p.nom + " on/off"]]);
  });

  for (const p of [poignees.bas, poignees.haut]) {
    for (const s of [p.hz, p.on]) {
      s.valueChangedEvent.addListener(paint);
      s.propertiesChangedEvent.addListener(paint);
    }
    knobs[p.idHz] = { el: p.g, txt: p.txt, nom: p.nom + " frequency", aide: "", paint };
    knobs[p.idOn] = { el: p.g, txt: p.txt, nom: p.nom + " on/off", aide: "", paint };
  }

  surEvenement("vesprelSpectre", tracerSpectre);

  racine.tailler = (w, h) => {
    w = Math.round(w * 10) / 10;
    h = Math.round(h * 10) / 10;
    if (!(w > 0 && h > 0) || (w === W && h === H)) return;
    W = w; H = h;
    svg.setAttribute("viewBox", `0 0 ${W} ${H}`);
    tracerGrille();
    if (derniersNiveaux) dessinerSpectre();
    paint();
  };
  racine.tracerSpectre = tracerSpectre;

  tracerGrille();
  paint();
  return racine;
}
