// Screenshots for a person to look at, in tests/ui/artifacts/. Each one also checks that
// what it shows is on screen.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { banc, ouvrir, capture, menuContextuel } from "./outils.mjs";

let b;
before(async () => { b = await banc(); });
after(async () => { await b.fermer(); });

const SON = { faux: {
  sliders: { vesprel: { start: 0, end: 1, skew: 1, interval: 0, value: 0.62 },
    shimmer: { start: 0, end: 1, skew: 1, interval: 0, value: 0.35 },
    pulsation: { start: 0, end: 1, skew: 1, interval: 0, value: 0.2 } },
  toggles: { lowcuton: true },
  donnees: { presetName: "Pad", user: { Pad: { vesprel: 0.62 }, "Night Bus": { vesprel: 0.8 } },
    midi: { learning: "", map: { vesprel: 1, mix: -1, pulsation: -1, shimmer: -1, lowcuthz: 74, lowcuton: -1,
      highcuthz: -1, highcuton: -1 }, devices: true },
    maj: { enabled: true, checking: false, done: true, ok: true, error: "", checkedAt: "2026-03-04T09:30:00Z",
      available: true, latest: "1.2.0", date: "2026-02-20", notes: "Smoother shimmer", dismissed: "" } },
} };

const spectre = Array.from({ length: 120 }, (_, i) => -30 - 0.3 * i - 8 * Math.sin(i / 6));

async function surface(nom, taille) {
  const { page, exceptions, fermer } = await ouvrir(b, { ...SON, taille });
  await page.evaluate((n) => window.__faux.pousser("vesprelSpectre", n), spectre);
  await capture(page, nom);
  assert.deepEqual(exceptions.map(String), []);
  return { page, fermer };
}

test("main surface at 440 × 760 and 880 × 1520", async () => {
  for (const [nom, w, h] of [["surface-440x760", 440, 760], ["surface-880x1520", 880, 1520]]) {
    const { page, fermer } = await surface(nom, { width: w, height: h });
    assert.equal(await page.locator("#hero .knob-val").textContent(), "62 %");
    await fermer();
  }
});

test("service page on each tab", async () => {
  const { page, fermer } = await ouvrir(b, SON);
  await page.click("#logo");
  for (const onglet of ["engine", "midi", "about"]) {
    await page.click(`#stabs button[data-t="${onglet}"]`);
    await page.evaluate(() => 0);
    assert.equal(await page.locator("#stabs button.on").getAttribute("data-t"), onglet);
    await capture(page, "service-" + onglet);
  }
  await fermer();
});

test("preset list, save dialog, MIDI menu", async () => {
  const { page, fermer } = await ouvrir(b, SON);
  await page.evaluate(() => window.__faux.pousser("vesprelUpdate", window.__faux.donnees.maj));
  await page.click("#pname");
  assert.equal(await page.locator("#ppanel").isVisible(), true);
  await capture(page, "preset-list");
  await page.keyboard.press("Escape");
  await page.click("#save");
  await page.fill("#pdlg-name", "init");
  assert.equal(await page.locator("#pdlg-hint").textContent(), "That name is a factory preset.");
  await capture(page, "save-dialog");
  await page.keyboard.press("Escape");
  const r = await page.locator(".graphe-cadre").boundingBox();
  await menuContextuel(page, ".graphe-cadre", r.x + 60, r.y + 40);
  assert.equal(await page.locator("#menu").isVisible(), true);
  await capture(page, "midi-menu");
  await fermer();
});

test("touch form in a wide view", async () => {
  for (const [w, h] of [[1024, 768], [2000, 400]]) {
    const { page, exceptions, fermer } = await ouvrir(b, { faux: { ...SON.faux, plateforme: "ios" }, taille: { width: w, height: h } });
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    await capture(page, `touch-${w}x${h}`);
    assert.deepEqual(exceptions.map(String), []);
    await fermer();
  }
});
