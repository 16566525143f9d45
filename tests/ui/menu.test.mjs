// The right-click MIDI menu: its items, learning with polling, the learned state, its placement.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { banc, ouvrir, calmer, arreterHorloge, proche, menuContextuel } from "./outils.mjs";

let b;
before(async () => { b = await banc(); });
after(async () => { await b.fermer(); });

const CARTE = { vesprel: -1, mix: -1, pulsation: -1, shimmer: -1, lowcuthz: -1, lowcuton: -1, highcuthz: -1, highcuton: -1 };
const appels = (page, nom) => page.evaluate((n) => window.__faux.appels(n), nom);
const vider = (page) => page.evaluate(() => window.__faux.vider());

async function clicDroit(page, selecteur, ou) {
  const r = await page.locator(selecteur).boundingBox();
  const [x, y] = ou ? ou(r) : [r.x + r.width / 2, r.y + r.height / 2];
  await menuContextuel(page, selecteur, x, y);
  return [x, y];
}
const articles = (page) => page.evaluate(() => [...document.querySelectorAll("#menu .mitem")]
  .map((e) => [e.textContent, e.classList.contains("dim")]));

test("the menu's items for a knob and for a filter handle", async () => {
  const bas = (r) => [r.x + (Math.log(130 / 20) / Math.log(1000)) * r.width, r.y + r.height / 2];
  const cas = [
    [{}, '.knob[data-param="mix"] .dial', null,
      [["Learn MIDI CC", false], ["No MIDI CC", true], ["Cancel learn", true]]],
    [{ mix: 21 }, '.knob[data-param="mix"] .dial', null,
      [["Learn MIDI CC", false], ["Forget MIDI CC 21", false], ["Cancel learn", true]]],
    [{ lowcuton: 64 }, ".graphe-cadre", bas,
      [["Learn MIDI CC → Low cut frequency", false], ["No MIDI CC → Low cut frequency", true],
        ["Learn MIDI CC → Low cut on/off", false], ["Forget MIDI CC 64 → Low cut on/off", false], ["Cancel learn", true]]],
  ];
  for (const [cc, cible, ou, attendu] of cas) {
    const { page, fermer } = await ouvrir(b, { faux: { donnees: { midi: { learning: "", map: { ...CARTE, ...cc }, devices: true } } } });
    await clicDroit(page, cible, ou);
    assert.deepEqual(await articles(page), attendu, cible);
    // dimmed items do nothing and leave the menu open
    await page.locator("#menu .mitem.dim").first().click({ force: true });
    assert.equal(await page.locator("#menu").isVisible(), true);
    // a press outside closes it
    await page.mouse.click(20, 300);
    assert.equal(await page.locator("#menu").isVisible(), false);
    await fermer();
  }
});

test("forgetting a controller asks the editor and rereads the state", async () => {
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { midi: { learning: "", map: { ...CARTE, mix: 21 }, devices: true } } } });
  assert.match(await page.locator('.knob[data-param="mix"]').getAttribute("title"), /\nMIDI CC 21$/);
  await clicDroit(page, '.knob[data-param="mix"] .dial');
  await vider(page);
  await page.click('#menu .mitem:text-is("Forget MIDI CC 21")');
  await calmer(page);
  assert.deepEqual(await appels(page, "vesprelMidiForget"), [["mix"]]);
  assert.equal((await appels(page, "vesprelMidiState")).length, 1);
  assert.equal(await page.locator('.knob[data-param="mix"]').getAttribute("title"), "MIX — dry (delayed to stay aligned) to wet.");
  assert.equal(await page.locator("#menu").isVisible(), false);
  await fermer();
});

test("learning shows MIDI…, polls every 250 ms until done, then shows the controller", async () => {
  const { page, fermer } = await ouvrir(b, { horloge: true });
  await arreterHorloge(page);
  const shimmer = '.knob[data-param="shimmer"]';
  const etatsLus = async () => (await appels(page, "vesprelMidiState")).length;
  await clicDroit(page, `${shimmer} .dial`);
  await vider(page);
  await page.click('#menu .mitem:text-is("Learn MIDI CC")');
  await calmer(page);
  assert.deepEqual(await appels(page, "vesprelMidiLearn"), [["shimmer"]]);
  assert.equal(await etatsLus(), 1);
  assert.equal(await page.locator(`${shimmer} .knob-val`).textContent(), "MIDI…");
  assert.equal(await page.locator(`${shimmer}.learn`).count(), 1);
  assert.equal(await page.locator(".knob.learn").count(), 1, "only the learned knob");
  assert.equal(await page.locator(`${shimmer} .knob-val`).evaluate((e) => getComputedStyle(e).color), "rgb(95, 203, 116)");

  // while learning the menu offers to cancel
  await clicDroit(page, `${shimmer} .dial`);
  assert.deepEqual((await articles(page)).at(-1), ["Cancel learn", false]);
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#menu").isVisible(), false);

  for (let n = 2; n <= 4; n++) {
    await page.clock.runFor(249);
    assert.equal(await etatsLus(), n - 1);
    await page.clock.runFor(1);
    assert.equal(await etatsLus(), n);
  }
  // a controller moves: the next answer ends the learning
  await page.evaluate(() => { const m = window.__faux.donnees.midi; m.learning = ""; m.map.shimmer = 21; });
  await page.clock.runFor(250);
  assert.equal(await page.locator(`${shimmer} .knob-val`).textContent(), "0 %");
  assert.equal(await page.locator(`${shimmer}.learn`).count(), 0);
  assert.equal(await page.locator(shimmer).getAttribute("title"),
    "SHIMMER — a loop fed back one octave up before the smear: one more register, always in key.\nMIDI CC 21");
  const apres = await etatsLus();
  await page.clock.runFor(2000);
  assert.equal(await etatsLus(), apres, "polling has stopped");
  await fermer();
});

test("the menu opens at the pointer and stays 6 px inside the surface at any scale", async () => {
  const tailles = [[440, 760, 1], [880, 1520, 2], [330, 570, 0.75]];
  for (const [w, h, s] of tailles) {
    const { page, fermer } = await ouvrir(b, { faux: { donnees: { midi: { learning: "", map: { ...CARTE, lowcuthz: 7 }, devices: true } } },
      taille: { width: w, height: h } });
    const surface = await page.locator(".plugin").boundingBox();
    const coins = [
      ["middle", (r) => [surface.x + 100 * s, surface.y + 200 * s]],
      ["bottom right", () => [surface.x + surface.width - 2, surface.y + surface.height - 2]],
      ["top left", () => [surface.x + 1, surface.y + 1]],
    ];
    for (const cible of ['.knob[data-param="mix"] .dial', ".graphe-cadre"]) {
      for (const [nom, ou] of coins) {
        const [x, y] = await clicDroit(page, cible, ou);
        const m = await page.locator("#menu").boundingBox();
        const attenduX = Math.max(surface.x + 6 * s, Math.min(x, surface.x + surface.width - m.width - 6 * s));
        const attenduY = Math.max(surface.y + 6 * s, Math.min(y, surface.y + surface.height - m.height - 6 * s));
        assert.ok(proche(m.x, attenduX, 0.01) && proche(m.y, attenduY, 0.01), `${w}×${h} ${cible} ${nom}: ${m.x},${m.y}`);
        await page.keyboard.press("Escape");
      }
    }
    await fermer();
  }
});
