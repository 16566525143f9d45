// Everything that is not a knob or the graph: presets, save dialog, delete and power buttons,
// the service page with its tabs, the latency line, the About tab and the update banner.

import { FORME, fn, etat, bascule, surEvenement, el } from "./base.js";
import { seg } from "./controles.js";
import { fermerMenu } from "./menu.js";

let factory = {};
let user = {};
let courant = "Init";
let stab = "engine";
let ptab = "factory";
let UPD = {};

const $ = (id) => document.getElementById(id);
// Preset names are the user's own text: "constructor" or "__proto__" must not reach Object.prototype.
const aPropre = (objet, cle) => Object.prototype.hasOwnProperty.call(objet, cle);
const propre = (objet, cle) => (aPropre(objet, cle) ? objet[cle] : undefined);
const estUser = (nom) => aPropre(user, nom);
const liste = () => [...Object.keys(factory), ...Object.keys(user)];

// ---------------------------------------------------------------- start-up

export async function demarrer() {
  const r = (await fn.vesprelInit()) || {};
  factory = r.factory && typeof r.factory === "object" ? r.factory : {};
  user = r.user && typeof r.user === "object" ? r.user : {};
  courant = typeof r.presetName === "string" && r.presetName ? r.presetName : "Init";
  if (r.version) $("sver").textContent = "Vesprel " + r.version;
  montrerNom();
  FORME.standalone = !!r.standalone;
  document.body.classList.toggle("standalone", FORME.standalone);
  const indices = r.indices && typeof r.indices === "object" ? r.indices : {};
  for (const e of document.querySelectorAll("[data-param]")) {
    const id = e.getAttribute("data-param");
    if (aPropre(indices, id)) e.setAttribute("data-parameter-index", String(indices[id]));
  }
}

// ---------------------------------------------------------------- presets

function montrerNom() {
  $("pname").textContent = courant.toUpperCase();
  $("pdel").classList.toggle("dim", !estUser(courant));
}

async function appliquer(nom) {
  const valeurs = propre(factory, nom) ?? propre(user, nom);
  if (valeurs === undefined) return;
  courant = nom;
  await fn.vesprelApplyPreset(valeurs);
  await fn.vesprelSetPresetName(nom);
  montrerNom();
}

function pas(d) {
  const noms = liste();
  const n = noms.length;
  if (n === 0) return;
  const i = noms.indexOf(courant);
  appliquer(noms[(i + d + n) % n]);
}

function ouvrirPanneau(panneau) {
  panneau.hidden = false;
  $("scrim").hidden = false;
}

function construireListe() {
  const panneau = $("ppanel");
  panneau.textContent = "";
  const onglets = el("div", { id: "ptabs", class: "tabs" }, panneau);
  for (const [t, texte] of [["factory", "Factory"], ["user", "Yours"]]) {
    const b = el("button", { "data-t": t, text: texte, class: t === ptab ? "on" : "" }, onglets);
    b.addEventListener("click", () => { ptab = t; construireListe(); centrer(); });
  }
  const colonne = el("div", { class: "plist" }, panneau);
  const carte = ptab === "user" ? user : factory;
  const noms = Object.keys(carte);
  if (noms.length === 0 && ptab === "user") {
    el("div", { class: "pvide", text: "No user preset yet. Save one with the disk button." }, colonne);
  }
  for (const nom of noms) {
    const b = el("button", { class: nom === courant ? "pitem cur" : "pitem", text: nom }, colonne);
    b.addEventListener("click", () => { fermerTout(); appliquer(nom); });
  }
}

function centrer() {
  const cur = $("ppanel").querySelector(".pitem.cur");
  if (cur) cur.scrollIntoView({ block: "center" });
}

function basculerListe() {
  const ouverte = !$("ppanel").hidden;
  fermerTout();
  if (ouverte) return;
  ptab = estUser(courant) ? "user" : "factory";
  construireListe();
  ouvrirPanneau($("ppanel"));
  centrer();
}

// ---------------------------------------------------------------- save dialog

function valider() {
  const v = $("pdlg-name").value.trim();
  if (v === "") return { ok: false, hint: "Type a name." };
  const vmin = v.toLowerCase();
  if (Object.keys(factory).some((n) => n.toLowerCase() === vmin)) return { ok: false, hint: "That name is a factory preset." };
  if (estUser(v) && v !== courant) return { ok: true, hint: "Replaces your preset of that name." };
  return { ok: true, hint: "" };
}

function majHint(enSaisie) {
  const champ = $("pdlg-name");
  const hint = $("pdlg-hint");
  const { ok, hint: texte } = valider();
  const vide = champ.value.trim() === "";
  hint.textContent = enSaisie && vide ? "" : texte;
  hint.classList.toggle("invalide", !ok && !vide);
}

function ouvrirDialogue() {
  fermerTout();
  const champ = $("pdlg-name");
  const renommable = estUser(courant);
  champ.value = renommable ? courant : "";
  $("pdlg-rename").hidden = !renommable;
  majHint(true);
  ouvrirPanneau($("pdlg"));
  setTimeout(() => { champ.focus(); champ.select(); }, 0);
}

function valeursActuelles() {
  const v = {};
  for (const id of ["vesprel", "pulsation", "shimmer", "mix", "lowcuthz", "highcuthz"]) v[id] = etat(id).getScaledValue();
  for (const id of ["lowcuton", "highcuton"]) v[id] = bascule(id).getValue() ? 1 : 0;
  return v;
}

// Whether the user map holds these values under this name (numbers compared to within rounding).
function tient(nom, valeurs) {
  const stocke = propre(user, nom);
  if (!stocke || typeof stocke !== "object") return false;
  return Object.keys(valeurs).every((id) => {
    const a = Number(propre(stocke, id));
    const b = valeurs[id];
    return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
  });
}

async function enregistrer(renommer) {
  const { ok } = valider();
  if (!ok) { majHint(false); return; }
  const nom = $("pdlg-name").value.trim();
  const ancien = renommer && estUser(courant) && nom !== courant ? courant : null;
  // A rename saves under the new name first and deletes the old one only once the store answers
  // with these values under the new name: a save that failed (store locked, disk full) must not
  // cost the preset, even when the new name was already taken.
  const valeurs = valeursActuelles();
  user = (await fn.vesprelSaveUserPreset(nom, valeurs)) || {};
  if (ancien !== null) {
    if (!tient(nom, valeurs)) {
      $("pdlg-hint").textContent = "Could not save. Your preset is unchanged.";
      $("pdlg-hint").classList.add("invalide");
      return;
    }
    user = (await fn.vesprelDeleteUserPreset(ancien)) || {};
  }
  courant = nom;
  await fn.vesprelSetPresetName(nom);
  montrerNom();
  fermerTout();
}

async function supprimer() {
  if (!estUser(courant)) return;
  user = (await fn.vesprelDeleteUserPreset(courant)) || {};
  courant = "Init";
  await appliquer("Init");
  montrerNom();
}

// ---------------------------------------------------------------- service page

export function fermerTout() {
  for (const id of ["ppanel", "pdlg", "service", "scrim"]) $(id).hidden = true;
  $("logo").classList.remove("ouvert");
  fermerMenu();
}

export function montrer(on) {
  if (!on) { fermerTout(); return; }
  fermerTout();
  montrerOnglet(stab);
  ouvrirPanneau($("service"));
  $("logo").classList.add("ouvert");
}

function montrerOnglet(t) {
  stab = t;
  for (const b of $("stabs").children) b.classList.toggle("on", b.dataset.t === t);
  for (const r of $("service").querySelectorAll("[data-tab]")) r.hidden = r.dataset.tab !== t;
  if (t === "about") rafraichirAbout();
}

const AIDES = {
  latence: "<b>Normal</b> gives finer separation and uses less CPU. <b>Short</b> is for playing live: coarser masks, "
    + "more CPU. Switching pauses the audio for a moment while the engine rebuilds.<span id=\"latms\"></span>",
  fondu: "<b>Continuous</b> is the reference sound. <b>Short</b> saves about 15 % CPU.",
  depart: "<b>Fade</b>: the pad rises over about six seconds as the response fills, at the start and after any "
    + "silence. <b>Full</b>: full level from the first second. Applies at the next start.",
};

let relance = null;
// The rows of the "engine" tab, in order.
export function lignesMoteur() {
  const changementLatence = (proprietes) => {
    ecrireLat();
    if (proprietes) return;
    clearTimeout(relance);
    relance = setTimeout(ecrireLat, 400); // again once the engine has rebuilt
  };
  return [
    seg({ id: "latence", nom: "Latency", hint: AIDES.latence, auChangement: changementLatence }),
    seg({ id: "fondu", nom: "Crossfade", hint: AIDES.fondu }),
    seg({ id: "depart", nom: "Start", hint: AIDES.depart }),
  ].map((ligne) => { ligne.dataset.tab = "engine"; return ligne; });
}

export async function ecrireLat() {
  try {
    const r = await fn.vesprelLatency();
    const sr = Number(r && r.sampleRate);
    if (!(sr > 0)) return;
    const ms = (v) => Math.round((1000 * v) / sr);
    const cible = $("latms");
    if (cible) cible.textContent = "At " + Math.round(sr / 100) / 10 + " kHz: normal " + ms(r.normal)
      + " ms, short " + ms(r.short) + " ms.";
  } catch (_) { /* a failure leaves the line as it was */ }
}

// ---------------------------------------------------------------- About tab and updates

const dateCourte = (t) => {
  if (!t) return "";
  const d = new Date(t);
  return isNaN(d) ? String(t) : d.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
};
const heureCourte = (t) => {
  if (!t) return "";
  const d = new Date(t);
  return isNaN(d) ? String(t) : d.toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
};

export function hintMaj(u) {
  if (u.checking) return "Checking…";
  if (!u.done && !u.checkedAt) {
    return u.enabled
      ? "Checked once per session, a few seconds after this window opens. A single request for one small file; "
        + "nothing about you or your system is sent."
      : "Off: nothing is ever requested. Check now asks once.";
  }
  if (u.done && !u.ok) {
    return "Could not check (" + (u.error || "no answer") + ")" + (u.checkedAt ? " · " + heureCourte(u.checkedAt) : "")
      + ". Nothing is sent, nothing is retried on its own.";
  }
  if (u.available) {
    return "Vesprel " + u.latest + " is available" + (u.date ? " (" + dateCourte(u.date) + ")" : "")
      + (u.notes ? ": " + u.notes : "") + ". Download opens the site in your browser; nothing is downloaded by the plug-in.";
  }
  return "Up to date" + (u.latest ? " (latest: " + u.latest + ")" : "")
    + (u.checkedAt ? " · checked " + heureCourte(u.checkedAt) : "") + ".";
}

let about = null;

function construireAbout() {
  const ligne = $("aboutrow");
  ligne.textContent = "";
  const cap = el("div", { class: "seg-cap about-cap" }, ligne);
  el("span", { text: "About" }, cap);
  const version = el("span", { class: "aver", text: "Vesprel" }, cap);
  const corps = el("div", { class: "seg-corps" }, ligne);
  const carte = el("div", { class: "carte" }, corps);
  const liens = el("div", { class: "liens" }, corps);
  el("button", { class: "lien", text: "Website" }, liens).addEventListener("click", () => fn.vesprelOpen("site"));
  if (FORME.ios) liens.hidden = true;

  const ctl = el("div", { class: "maj-ctl" }, corps);
  el("span", { class: "maj-cap", text: "Check for updates" }, ctl);
  const onOff = el("div", { class: "seg" }, ctl);
  const bOn = el("button", { "data-i": "0", text: "On" }, onOff);
  const bOff = el("button", { "data-i": "1", text: "Off" }, onOff);
  const hint = el("div", { class: "seg-hint maj-hint" }, corps);
  const btns = el("div", { class: "maj-btns" }, corps);
  const bCheck = el("button", { class: "lien", text: "Check now" }, btns);
  const bDl = el("button", { class: "lien plein", text: "Download" }, btns);

  const avec = (promesse) => promesse.then((u) => { UPD = u || {}; peindreMaj(); }, () => {});
  bOn.addEventListener("click", () => avec(fn.vesprelUpdateEnable(true)));
  bOff.addEventListener("click", () => avec(fn.vesprelUpdateEnable(false)));
  bCheck.addEventListener("click", () => avec(fn.vesprelUpdateCheck()));
  bDl.addEventListener("click", () => fn.vesprelOpen("update"));

  about = { version, carte, bOn, bOff, hint, bCheck, bDl };
}

function peindreMaj() {
  if (about) {
    const u = UPD || {};
    about.bOn.classList.toggle("on", u.enabled === true);
    about.bOff.classList.toggle("on", u.enabled !== true);
    about.bCheck.disabled = !!u.checking;
    about.bDl.hidden = u.available !== true;
    about.hint.textContent = hintMaj(u);
  }
  peindreBandeau();
}

async function rafraichirAbout() {
  if (!about) construireAbout();
  let a = {};
  try { a = (await fn.vesprelAbout()) || {}; } catch (_) { a = {}; }
  about.version.textContent = "Vesprel " + (a.version ?? "");
  const rangs = [];
  rangs.push(["Format", (a.format ?? "") + (a.host && a.host !== "Standalone" && a.host !== "Unknown" ? " · " + a.host : "")]);
  const sr = Number(a.sampleRate);
  const os = a.os ?? "";
  rangs.push(["Session", sr > 0
    ? Math.round(sr / 100) / 10 + " kHz · " + (FORME.ios ? "up to " : "") + (a.blockSize ?? "?") + " samples · " + os
    : os]);
  const lat = Number(a.latency);
  rangs.push(["Latency", sr > 0 && Number.isFinite(lat) && a.latency !== undefined
    ? Math.round((1000 * lat) / sr) + " ms · " + lat + " samples" : ""]);
  about.carte.textContent = "";
  for (const [k, v] of rangs) {
    el("div", { class: "ck", text: k }, about.carte);
    el("div", { class: "cv", text: v }, about.carte);
  }
  if (!FORME.ios) {
    try { UPD = (await fn.vesprelUpdateState()) || {}; } catch (_) { /* keep the last state */ }
  }
  peindreMaj();
}

function peindreBandeau() {
  const u = UPD || {};
  const montre = u.available === true && !!u.latest && u.latest !== u.dismissed;
  $("upd").hidden = !montre;
  $("updtxt").textContent = montre ? "Vesprel " + u.latest + " is available" : "";
}

// ---------------------------------------------------------------- wiring

export function brancherPanneaux() {
  $("pprev").addEventListener("click", (e) => { e.stopPropagation(); pas(-1); });
  $("pnext").addEventListener("click", (e) => { e.stopPropagation(); pas(+1); });
  document.querySelector(".preset").addEventListener("click", basculerListe);

  $("save").addEventListener("click", ouvrirDialogue);
  $("pdlg-name").addEventListener("input", () => majHint(true));
  $("pdlg-name").addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); enregistrer(false); } });
  $("pdlg-save").addEventListener("click", () => enregistrer(false));
  $("pdlg-rename").addEventListener("click", () => enregistrer(true));
  $("pdlg-cancel").addEventListener("click", fermerTout);
  $("pdel").addEventListener("click", supprimer);

  const bypass = bascule("bypass");
  const peindrePower = () => $("pwr").classList.toggle("on", !bypass.getValue());
  bypass.valueChangedEvent.addListener(peindrePower);
  $("pwr").addEventListener("click", () => { bypass.setValue(!bypass.getValue()); peindrePower(); });
  peindrePower();

  const onglets = $("stabs");
  for (const [t, texte] of [["engine", "Engine"], ["midi", "MIDI"], ["about", "About"]]) {
    el("button", { "data-t": t, text: texte }, onglets).addEventListener("click", () => montrerOnglet(t));
  }
  construireAbout();
  $("logo").addEventListener("click", () => montrer($("service").hidden));
  $("sclose").addEventListener("click", fermerTout);
  $("scrim").addEventListener("click", fermerTout);
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") fermerTout(); });

  $("updgo").addEventListener("click", () => fn.vesprelOpen("update"));
  $("updx").addEventListener("click", () => {
    fn.vesprelUpdateDismiss((UPD && UPD.latest) || "").then((u) => { UPD = u || {}; peindreMaj(); }, () => {});
  });
  surEvenement("vesprelUpdate", (u) => { UPD = u || {}; peindreMaj(); });

  setInterval(ecrireLat, 2000); // the host's sample rate can change while the window is open
}
