// Shared pieces of the page tests: a tiny static server for the page, the browser, fresh pages
// with the stand-in bridge, and screenshots.

import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ICI = path.dirname(fileURLToPath(import.meta.url));
export const RACINE = path.resolve(ICI, "../..");
const PAGE = path.join(RACINE, "source/ui");
const JUCE_JS = path.join(RACINE, process.env.VESPREL_JUCE_JS
  || ".deps/juce/usr/share/juce/modules/juce_gui_extra/native/javascript");
// The two fonts, as the build embeds them (see source/ui/fonts/README.md).
const POLICES = {
  "jost.woff2": path.join(RACINE, "node_modules/@fontsource/jost/files/jost-latin-500-normal.woff2"),
  "inter.woff2": path.join(RACINE, "node_modules/@fontsource/inter/files/inter-latin-600-normal.woff2"),
};
export const ARTEFACTS = path.join(ICI, "artifacts");
const FAUX = fs.readFileSync(path.join(ICI, "faux-juce.js"), "utf8");

const TYPES = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".jpg": "image/jpeg",
  ".woff2": "font/woff2", ".json": "application/json", ".png": "image/png" };

function fichierPour(url) {
  const p = decodeURIComponent(new URL(url, "http://x").pathname);
  if (p.startsWith("/juce/")) return path.join(JUCE_JS, p.slice(6));
  if (p.startsWith("/fonts/")) return POLICES[p.slice(7)];
  const f = path.join(PAGE, p === "/" ? "index.html" : p);
  return f.startsWith(PAGE) ? f : null;
}

export function servir() {
  const serveur = http.createServer((req, res) => {
    const f = fichierPour(req.url);
    if (!f || !fs.existsSync(f) || !fs.statSync(f).isFile()) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { "content-type": TYPES[path.extname(f)] || "application/octet-stream", "cache-control": "no-store" });
    fs.createReadStream(f).pipe(res);
  });
  return new Promise((ok) => serveur.listen(0, "127.0.0.1", () => ok({
    adresse: `http://127.0.0.1:${serveur.address().port}/`,
    fermer: () => new Promise((f) => serveur.close(f)),
  })));
}

export function lancer() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// One browser and one server for a test file.
export async function banc() {
  const [navigateur, serveur] = await Promise.all([lancer(), servir()]);
  return {
    navigateur,
    adresse: serveur.adresse,
    fermer: async () => { await navigateur.close(); await serveur.fermer(); },
  };
}

// A fresh page. Options: faux (stand-in configuration, or false for no bridge at all), taille,
// horloge (a fake clock from the first script on), routes (url globs to abort), avantScript.
export async function ouvrir(b, { faux = {}, taille = { width: 440, height: 760 }, horloge = false, routes = {},
  avantScript = "" } = {}) {
  const contexte = await b.navigateur.newContext({ viewport: taille, deviceScaleFactor: 1, locale: "en-US", timezoneId: "UTC" });
  const page = await contexte.newPage();
  const exceptions = [];
  page.on("pageerror", (e) => exceptions.push(e));
  for (const [motif] of Object.entries(routes)) await page.route(motif, (r) => r.abort());
  if (horloge) await page.clock.install({ time: new Date("2026-03-04T09:30:00Z") });
  if (avantScript) await page.addInitScript({ content: avantScript });
  if (faux !== false) await page.addInitScript({ content: `window.__FAUX_CFG__ = ${JSON.stringify(faux)};\n${FAUX}` });
  await page.goto(b.adresse + "index.html");
  const fermer = () => contexte.close();
  return { page, exceptions, fermer };
}

// Lets the page's promise chains settle (the stand-in answers in microtasks).
// (each evaluation is a task of its own, so the microtasks before it have run).
export async function calmer(page) {
  await page.evaluate(() => 0);
}

// The installed clock still follows real time: stop it a minute later, from then on only runFor moves it.
export async function arreterHorloge(page) {
  await page.clock.pauseAt(new Date("2026-03-04T09:31:00Z"));
}

// A context menu event at a window point, as the web view sends it after its press.
export function menuContextuel(page, selecteur, x, y) {
  return page.locator(selecteur).evaluate((e, [cx, cy]) => e.dispatchEvent(new MouseEvent("contextmenu",
    { bubbles: true, cancelable: true, clientX: cx, clientY: cy, button: 2 })), [x, y]);
}

export const faux = (page, f, ...args) => page.evaluate(f, ...args);

export async function capture(page, nom) {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(ARTEFACTS, nom + ".png") });
}

export const proche = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
