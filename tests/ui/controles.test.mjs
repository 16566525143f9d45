// The knobs (painting, drag, keys, double click, value entry, right click) and the filter graph
// (click, drag, right click, curve, live spectrum).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { banc, ouvrir, proche, arreterHorloge, menuContextuel } from "./outils.mjs";

let b;
before(async () => { b = await banc(); });
after(async () => { await b.fermer(); });

const vider = (page) => page.evaluate(() => window.__faux.vider());
const relais = (page, id) => page.evaluate((i) => window.__faux.relais(i), id);
const valeurs = async (page, id) => (await relais(page, "__juce__slider" + id))
  .filter((e) => e.eventType === "valueChanged").map((e) => e.value);
const gestes = async (page, id) => {
  const ev = await relais(page, "__juce__slider" + id);
  return [ev.filter((e) => e.eventType === "sliderDragStarted").length, ev.filter((e) => e.eventType === "sliderDragEnded").length];
};
const bascules = async (page, id) => (await relais(page, "__juce__toggle" + id))
  .filter((e) => e.eventType === "valueChanged").map((e) => e.value);
const centre = async (page, sel) => {
  const r = await page.locator(sel).boundingBox();
  return [r.x + r.width / 2, r.y + r.height / 2];
};
const sel = (id) => `.knob[data-param="${id}"]`;

// ---------------------------------------------------------------- knobs

test("a knob paints the relay's value: segments, arc, text and accessible value", async () => {
  const cas = [[0, 0, "0 %"], [0.5, 30, "50 %"], [0.26, 16, "26 %"], [1, 60, "100 %"]];
  const { page, fermer } = await ouvrir(b);
  for (const [v, allumes, texte] of cas) {
    await page.evaluate((x) => { window.__faux.slider("vesprel", x); window.__faux.slider("mix", x); }, v);
    const vu = await page.evaluate(() => ({
      allumes: [...document.querySelectorAll("#hero .segments path")].filter((p) => p.getAttribute("stroke") === "#ff5e5b").length,
      texte: document.querySelector("#hero .knob-val").textContent,
      aria: document.querySelector("#hero .dial").getAttribute("aria-valuenow"),
      arc: document.querySelector('.knob[data-param="mix"] .valeur').getAttribute("d"),
    }));
    assert.equal(vu.allumes, allumes, `segments at ${v}`);
    assert.equal(vu.texte, texte);
    assert.equal(vu.aria, String(Math.round(v * 100)));
    assert.equal(vu.arc === "", v === 0, `value arc at ${v}`);
  }
  await fermer();
});

test("a vertical drag on the big knob moves it by 0.006 × 0.6 per pixel, Shift for fine, in one gesture", async () => {
  for (const [shift, attendu] of [[false, 0.36], [true, 0.072]]) {
    const { page, fermer } = await ouvrir(b, { faux: { sliders: { vesprel: { start: 0, end: 1, skew: 1, interval: 0, value: 0 } } } });
    const [x, y] = await centre(page, "#hero .dial");
    await vider(page);
    if (shift) await page.keyboard.down("Shift");
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let d = 20; d <= 100; d += 20) await page.mouse.move(x, y - d);
    await page.mouse.up();
    if (shift) await page.keyboard.up("Shift");
    const v = await valeurs(page, "vesprel");
    assert.ok(proche(v.at(-1), attendu, 1e-9), `shift ${shift}: ${v.at(-1)}`);
    assert.deepEqual(await gestes(page, "vesprel"), [1, 1]);
    assert.notEqual(await page.evaluate(() => document.activeElement.className), "dial", "the focus is dropped");
    await fermer();
  }
});

test("keys step the knob, each change in its own gesture", async () => {
  const cas = [["ArrowUp", 0.52], ["ArrowRight", 0.52], ["ArrowDown", 0.48], ["ArrowLeft", 0.48], ["Shift+ArrowUp", 0.502],
    ["Shift+ArrowLeft", 0.498], ["PageUp", 0.6], ["PageDown", 0.4], ["Home", 0], ["End", 1]];
  const { page, fermer } = await ouvrir(b);
  await page.focus(`${sel("shimmer")} .dial`);
  for (const [touche, attendu] of cas) {
    await page.evaluate(() => window.__faux.slider("shimmer", 0.5));
    await vider(page);
    await page.keyboard.press(touche);
    const v = await valeurs(page, "shimmer");
    assert.equal(v.length, 1, touche);
    assert.ok(proche(v[0], attendu, 1e-9), `${touche}: ${v[0]}`);
    assert.deepEqual(await gestes(page, "shimmer"), [1, 1], touche);
  }
  await fermer();
});

test("a double click puts the knob back to its default", async () => {
  const cas = [["vesprel", 0.5], ["mix", 1], ["pulsation", 0]];
  const { page, fermer } = await ouvrir(b);
  for (const [id, defaut] of cas) {
    await page.evaluate((i) => window.__faux.slider(i, 0.3), id);
    await page.dblclick(`${sel(id)} .dial`);
    assert.equal((await valeurs(page, id)).at(-1), defaut, id);
    assert.equal(await page.locator(`${sel(id)} .knob-val`).textContent(), Math.round(defaut * 100) + " %");
  }
  await fermer();
});

test("value entry: typed numbers, percent sign, comma, a non-number and Escape", async () => {
  const cas = [["75", "Enter", 0.75], ["75 %", "Enter", 0.75], ["0,75", "Enter", 0.0075], ["beaucoup", "Enter", null],
    ["", "Enter", null], ["20", "Escape", null]];
  const { page, fermer } = await ouvrir(b);
  const val = `${sel("pulsation")} .knob-val`;
  for (const [texte, touche, attendu] of cas) {
    await page.evaluate(() => window.__faux.slider("pulsation", 0.4));
    await vider(page);
    await page.click(val);
    const champ = page.locator(`${sel("pulsation")} .valedit`);
    assert.equal(await champ.inputValue(), "40", "prefilled in the displayed unit");
    await champ.fill(texte);
    await champ.press(touche);
    const v = await valeurs(page, "pulsation");
    assert.deepEqual(v.length, attendu === null ? 0 : 1, `"${texte}" ${touche}`);
    if (attendu !== null) assert.ok(proche(v[0], attendu, 1e-9), `"${texte}": ${v[0]}`);
    assert.equal(await page.locator(".valedit").count(), 0, "the entry is gone");
    assert.equal(await page.locator(val).isVisible(), true);
  }
  await fermer();
});

test("clicking the value and then elsewhere commits the displayed value once", async () => {
  const { page, fermer } = await ouvrir(b);
  await page.evaluate(() => window.__faux.slider("mix", 0.62));
  await vider(page);
  await page.click(`${sel("mix")} .knob-val`);
  await page.mouse.click(20, 300);
  assert.deepEqual(await valeurs(page, "mix"), [0.62]);
  assert.deepEqual(await gestes(page, "mix"), [1, 1]);
  assert.equal(await page.locator(`${sel("mix")} .knob-val`).textContent(), "62 %");
  await fermer();
});

test("a right click ends the drag its press began and opens the MIDI menu", async () => {
  const { page, fermer } = await ouvrir(b);
  const [x, y] = await centre(page, `${sel("mix")} .dial`);
  await vider(page);
  // the web view delivers a right click as a main-button press, then the context menu
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 10);
  await menuContextuel(page, `${sel("mix")} .dial`, x, y - 10);
  assert.deepEqual(await gestes(page, "mix"), [1, 1]);
  const avant = (await valeurs(page, "mix")).length;
  await page.mouse.move(x, y - 40);
  assert.equal((await valeurs(page, "mix")).length, avant, "the knob no longer follows the mouse");
  assert.equal(await page.locator("#menu").isVisible(), true);
  await page.mouse.up();
  await fermer();
});

// ---------------------------------------------------------------- filter graph

const W = 340;
const H = 104;
const xDe = (f) => (Math.log(f / 20) / Math.log(1000)) * W;
const fDe = (px) => 20 * 1000 ** Math.min(1, Math.max(0, px / W));

// |H(jω)|² of the second-order Butterworth high-pass s²/(s² + √2 s + 1) and low-pass 1/(s² + √2 s + 1)
function butterworth2(u, passeHaut) {
  const re = 1 - u * u;
  const im = Math.SQRT2 * u;
  const den = re * re + im * im;
  return passeHaut ? (u ** 4) / den : 1 / den;
}

async function poigneeEcran(page, f) {
  const r = await page.locator(".graphe-cadre").boundingBox();
  return [r.x + (xDe(f) / W) * r.width, r.y + r.height / 2, r];
}

test("a click on a handle toggles its filter; a drag beyond 4 px moves its frequency and switches it on", async () => {
  const cas = [
    // [handle, initially on, horizontal move in px, expected switch events, frequency moves]
    ["low", false, 0, [true], false],
    ["low", true, 0, [false], false],
    ["high", false, 3, [true], false],
    ["low", false, 40, [true], true],
    ["high", true, -30, [], true],
  ];
  for (const [cle, on, dx, bascs, bouge] of cas) {
    const id = cle === "low" ? "lowcut" : "highcut";
    const { page, fermer } = await ouvrir(b, { faux: { toggles: { [id + "on"]: on } } });
    const f0 = cle === "low" ? 130 : 6500;
    const [x, y, r] = await poigneeEcran(page, f0);
    await vider(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    if (dx) { await page.mouse.move(x + dx / 2, y); await page.mouse.move(x + dx, y); }
    await page.mouse.up();
    assert.deepEqual(await bascules(page, id + "on"), bascs, `${cle} ${on} ${dx}`);
    const v = await valeurs(page, id + "hz");
    assert.equal(v.length > 0, bouge, `${cle} ${dx}: frequency events`);
    if (bouge) {
      const attendu = fDe(((x + dx - r.x) / r.width) * W);
      assert.ok(Math.abs(v.at(-1) - attendu) <= 0.006, `${v.at(-1)} against ${attendu}`);
    }
    assert.deepEqual(await gestes(page, id + "hz"), [1, 1]);
    await fermer();
  }
});

test("a right click on a handle never toggles and offers its frequency and its switch", async () => {
  const { page, fermer } = await ouvrir(b);
  for (const [f, id, nom] of [[130, "lowcut", "Low cut"], [6500, "highcut", "High cut"]]) {
    const [x, y] = await poigneeEcran(page, f);
    await vider(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await menuContextuel(page, ".graphe-cadre", x, y);
    await page.mouse.up();
    assert.deepEqual(await bascules(page, id + "on"), [], "no toggle");
    assert.deepEqual(await gestes(page, id + "hz"), [1, 1]);
    const items = await page.locator("#menu .mitem").allTextContents();
    assert.deepEqual(items, [`Learn MIDI CC → ${nom} frequency`, `No MIDI CC → ${nom} frequency`,
      `Learn MIDI CC → ${nom} on/off`, `No MIDI CC → ${nom} on/off`, "Cancel learn"]);
    await page.keyboard.press("Escape");
  }
  await fermer();
});

const points = (d) => [...d.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
const lire = (page) => page.evaluate(() => {
  const c = document.querySelector(".graphe .courbe");
  return { d: c.getAttribute("d"), opacite: c.getAttribute("opacity"),
    textes: [...document.querySelectorAll(".graphe-val")].map((e) => [e.textContent, e.classList.contains("off")]) };
});

test("with both filters off the curve is flat at 0 dB, faint, and the texts say off", async () => {
  const { page, fermer } = await ouvrir(b);
  const { d, opacite, textes } = await lire(page);
  const ys = new Set(points(d).map(([, y]) => y));
  assert.deepEqual([...ys], [Number((H - (24 / 27) * H).toFixed(2))]);
  assert.equal(opacite, "0.3");
  assert.deepEqual(textes, [["low cut off", true], ["high cut off", true]]);
  await page.evaluate(() => window.__faux.toggle("highcuton", true));
  const apres = await lire(page);
  assert.equal(apres.opacite, "1");
  assert.deepEqual(apres.textes, [["low cut off", true], ["6.50 kHz", false]]);
  await fermer();
});

test("the curve follows the exact magnitude of the two Butterworth filters", async () => {
  const cas = [[200, 5000, true, true], [35, 12000, true, false], [400, 1500, false, true]];
  const { page, fermer } = await ouvrir(b);
  for (const [bas, haut, onBas, onHaut] of cas) {
    await page.evaluate(([a, b2, c, d]) => {
      window.__faux.slider("lowcuthz", a); window.__faux.slider("highcuthz", b2);
      window.__faux.toggle("lowcuton", c); window.__faux.toggle("highcuton", d);
    }, [bas, haut, onBas, onHaut]);
    const pts = points((await lire(page)).d);
    assert.equal(pts.length, 171);
    pts.forEach(([x, y], i) => {
      const f = 20 * 1000 ** (i / 170);
      let g = 1;
      if (onBas) g *= butterworth2(f / bas, true);
      if (onHaut) g *= butterworth2(f / haut, false);
      const db = Math.min(3, Math.max(-24, 10 * Math.log10(g)));
      assert.ok(proche(x, (i / 170) * W, 0.006), `x ${i}`);
      assert.ok(proche(y, H - ((db + 24) / 27) * H, 0.006), `point ${i} at ${f.toFixed(1)} Hz: ${y}`);
    });
    const textes = (await lire(page)).textes.map(([t]) => t);
    const hz = (f) => (f < 1000 ? Math.round(f) + " Hz" : (f / 1000).toFixed(f < 10000 ? 2 : 1) + " kHz");
    assert.deepEqual(textes, [onBas ? hz(bas) : "low cut off", onHaut ? hz(haut) : "high cut off"]);
  }
  await fermer();
});

test("the live spectrum draws each frame and fades 0.4 s + 0.5 s after the last one", async () => {
  const { page, fermer } = await ouvrir(b, { horloge: true });
  await arreterHorloge(page);
  const spectre = () => page.evaluate(() => {
    const p = document.querySelector(".graphe .spectre");
    return { d: p.getAttribute("d"), opacite: p.style.opacity, transition: getComputedStyle(p).transition };
  });
  const niveaux = Array.from({ length: 120 }, (_, i) => -78 + (72 * i) / 119);
  niveaux[60] = -42;
  await page.evaluate(() => window.__faux.pousser("vesprelSpectre", []));
  assert.deepEqual(await spectre(), { d: "", opacite: "0", transition: "opacity 0.5s linear" });

  await page.evaluate((n) => window.__faux.pousser("vesprelSpectre", n), niveaux);
  const trace = await spectre();
  const pts = points(trace.d);
  assert.equal(pts.length, 122);
  assert.deepEqual(pts[0], [0, H]);
  assert.deepEqual(pts[61], [Number(((60.5 / 120) * W).toFixed(2)), H / 2]);
  assert.deepEqual(pts.at(-1), [W, H]);
  assert.equal(trace.opacite, "0.16");

  await page.clock.runFor(399);
  await page.evaluate(() => window.__faux.pousser("vesprelSpectre", [])); // an empty frame changes nothing
  assert.equal((await spectre()).opacite, "0.16");
  await page.clock.runFor(1);
  assert.equal((await spectre()).opacite, "0");
  // each frame restarts the timer
  await page.evaluate((n) => window.__faux.pousser("vesprelSpectre", n), niveaux);
  await page.clock.runFor(200);
  await page.evaluate((n) => window.__faux.pousser("vesprelSpectre", n), niveaux);
  await page.clock.runFor(399);
  assert.equal((await spectre()).opacite, "0.16");
  await page.clock.runFor(1);
  assert.equal((await spectre()).opacite, "0");
  await fermer();
});
