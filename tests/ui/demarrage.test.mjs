// Boot report, error reporting, a page without a bridge, and the scaling of the surface.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { banc, ouvrir, calmer, proche } from "./outils.mjs";

let b;
before(async () => { b = await banc(); });
after(async () => { await b.fermer(); });

const evenements = (page, id) => page.evaluate((i) => window.__faux.evenements(i), id);

test("the boot event carries the user agent and the four engine probes", async () => {
  const { page, fermer } = await ouvrir(b);
  const boot = await evenements(page, "vesprelBoot");
  assert.equal(boot.length, 1);
  assert.equal(boot[0].ua, await page.evaluate(() => navigator.userAgent));
  for (const s of ["s15", "s154", "s16", "s164"]) assert.equal(typeof boot[0][s], "boolean", s);
  // this engine is newer than every bracket
  assert.deepEqual([boot[0].s15, boot[0].s154, boot[0].s16, boot[0].s164], [true, true, true, true]);
  await fermer();
});

test("a module that does not load is reported with its path", async () => {
  const { page, fermer } = await ouvrir(b, { routes: { "**/js/app.js": "abort" } });
  await page.waitForFunction(() => window.__faux.evenements("vesprelUiError").length > 0);
  assert.deepEqual(await evenements(page, "vesprelUiError"), [{ message: "script did not load: js/app.js" }]);
  await fermer();
});

test("a missing image is no failure", async () => {
  const { page, fermer } = await ouvrir(b);
  const charge = await page.evaluate(() => new Promise((ok) => {
    const img = document.createElement("img");
    img.addEventListener("error", () => ok("error"));
    img.addEventListener("load", () => ok("load"));
    document.body.appendChild(img);
    img.src = "absent.png";
  }));
  assert.equal(charge, "error");
  await calmer(page);
  assert.deepEqual(await evenements(page, "vesprelUiError"), []);
  await fermer();
});

test("unhandled rejections are reported", async () => {
  const cas = [
    ["() => { Promise.resolve().then(() => { throw new Error('dans un gestionnaire'); }); }", "dans un gestionnaire"],
    ["() => { Promise.reject('une raison'); }", "une raison"],
    ["() => { Promise.reject(); }", "promise"],
  ];
  const { page, fermer } = await ouvrir(b);
  for (const [code, message] of cas) {
    await page.evaluate(() => window.__faux.vider());
    await page.evaluate(`(${code})()`);
    await page.waitForFunction(() => window.__faux.evenements("vesprelUiError").length > 0);
    assert.deepEqual(await evenements(page, "vesprelUiError"), [{ message }], code);
  }
  await fermer();
});

test("without any bridge the page loads and draws without an exception", async () => {
  const { page, exceptions, fermer } = await ouvrir(b, { faux: false });
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  assert.deepEqual(exceptions.map(String), []);
  const dessin = await page.evaluate(() => ({
    knobs: document.querySelectorAll(".knob").length,
    segments: document.querySelectorAll("#hero .segments path").length,
    valeur: document.querySelector("#hero .knob-val").textContent,
    points: (document.querySelector(".graphe .courbe").getAttribute("d").match(/[ML]/g) || []).length,
    lignes: document.querySelector("#srow").children.length,
    echelle: document.querySelector(".plugin").getBoundingClientRect().width / 440,
  }));
  assert.deepEqual(dessin, { knobs: 4, segments: 60, valeur: "0 %", points: 171, lignes: 4, echelle: 1 });
  await fermer();
});

test("the surface scales to the window", async () => {
  const cas = [[440, 760, 1], [660, 1140, 1.5], [330, 570, 0.75], [880, 1000, 1000 / 760]];
  for (const [w, h, s] of cas) {
    const { page, fermer } = await ouvrir(b, { taille: { width: w, height: h } });
    const r = await page.evaluate(() => {
      const r = document.querySelector(".plugin").getBoundingClientRect();
      return { w: r.width, h: r.height, cx: r.left + r.width / 2, cy: r.top + r.height / 2 };
    });
    assert.ok(proche(r.w, 440 * s, 1e-3) && proche(r.h, 760 * s, 1e-3), `${w}×${h}: ${r.w}×${r.h}`);
    assert.ok(proche(r.cx, w / 2, 1e-3) && proche(r.cy, h / 2, 1e-3), `${w}×${h} is centred`);
    await fermer();
  }
});

test("a view with no size yet retries at the next frames and scales once it has one", async () => {
  // the window reports the size the test chooses
  const avantScript = `
    window.__vue = { w: 0, h: 0 };
    Object.defineProperty(window, "innerWidth", { get: () => window.__vue.w });
    Object.defineProperty(window, "innerHeight", { get: () => window.__vue.h });`;
  const { page, exceptions, fermer } = await ouvrir(b, { taille: { width: 660, height: 1140 }, avantScript });
  const transformee = () => page.evaluate(() => document.querySelector(".plugin").style.transform);
  const images = (n) => page.evaluate((k) => new Promise((ok) => {
    const pas = () => (k-- > 0 ? requestAnimationFrame(pas) : ok());
    pas();
  }), n);
  await images(3);
  assert.equal(await transformee(), "");
  // no resize event follows: only the pending retry can notice the size
  await page.evaluate(() => { window.__vue = { w: 660, h: 1140 }; });
  await images(2);
  assert.equal(await transformee(), "scale(1.5)");
  assert.deepEqual(exceptions.map(String), []);
  await fermer();
});
