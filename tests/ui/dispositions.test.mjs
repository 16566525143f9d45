// The waves behind the big knob, and the layouts of the touch form.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { banc, ouvrir, proche } from "./outils.mjs";

let b;
before(async () => { b = await banc(); });
after(async () => { await b.fermer(); });

const sousChemins = (d) => d.split("M").filter(Boolean)
  .map((s) => [...("M" + s).matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]));
const ondes = (page) => page.evaluate(() => {
  const svg = document.querySelector(".plate > svg.ondes");
  return { d: svg.querySelector("path").getAttribute("d"), opacite: svg.style.opacity, premier: svg === svg.parentNode.firstElementChild };
});

test("the waves: straight at 0, tangled and at full opacity at 1", async () => {
  const { page, fermer } = await ouvrir(b);
  const cas = [[0, 0.14], [0.5, 0.14 + 0.21 * 0.25], [1, 0.35]];
  for (const [a, opacite] of cas) {
    await page.evaluate((x) => window.__faux.slider("vesprel", x), a);
    const o = await ondes(page);
    assert.ok(o.premier, "the waves are first in the plate");
    assert.ok(proche(Number(o.opacite), opacite, 5e-5), `opacity at ${a}: ${o.opacite}`);
    const lignes = sousChemins(o.d);
    assert.equal(lignes.length, 33);
    lignes.forEach((pts, i) => {
      assert.equal(pts.length, 181);
      const ys = new Set(pts.map(([, y]) => y));
      const base = 34.25 + i * 7.74;
      if (a === 0) assert.deepEqual([...ys], [Number(base.toFixed(2))], `line ${i} is straight`);
      else assert.ok(ys.size > 1, `line ${i} waves at ${a}`);
      // left of the fade the lines stay straight whatever the value
      pts.filter(([x]) => x <= 0.25 * 527).forEach(([, y]) => assert.ok(proche(y, base, 0.006)));
    });
    if (a === 1) {
      // the last line: frequency 3.75, phase 0.8 turn, full amplitude at the right edge
      const [x, y] = lignes[32].at(-1);
      assert.equal(x, 527);
      assert.ok(proche(y, 34.25 + 32 * 7.74 + 34.25 * Math.sin(2 * Math.PI * 3.75 + 2 * Math.PI * 0.8), 0.006));
    }
  }
  await fermer();
});

test("the waves redraw once per value change and never otherwise", async () => {
  const { page, fermer } = await ouvrir(b);
  await page.evaluate(() => {
    window.__traces = 0;
    new MutationObserver((l) => { window.__traces += l.length; })
      .observe(document.querySelector("svg.ondes path"), { attributes: true, attributeFilter: ["d"] });
  });
  const images = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  for (const v of [0.1, 0.2, 0.9]) await page.evaluate((x) => window.__faux.slider("vesprel", x), v);
  await images();
  assert.equal(await page.evaluate(() => window.__traces), 3);
  await images();
  assert.equal(await page.evaluate(() => window.__traces), 3, "nothing between changes");
  await page.evaluate(() => window.__faux.pousser("__juce__slidervesprel",
    { eventType: "propertiesChanged", start: 0, end: 1, skew: 1, interval: 0 }));
  assert.equal(await page.evaluate(() => window.__traces), 4, "one more for a change of properties");
  await fermer();
});

const dispositions = (page, tailles) => page.evaluate(async (t) => {
  const { disposition, estLarge } = await import("./js/dispositions.js");
  return t.map(([w, h]) => ({ large: estLarge(w, h), ...disposition(w, h) }));
}, tailles);

test("which layout a view gets", async () => {
  const cas = [
    // [W, H, wide, name, scale, surface, big knob, title, footer]
    [330, 570, false],
    [440, 760, false],
    [562, 204, true, "volets", 0.583, [964.2, 350], 272, false, false],
    [1024, 768, true, "socle", 1.25, [819.2, 614.4], 272, true, true],
    [768, 1024, true, "colonne", 1.347, [570, 760], 272, true, false],
    [2000, 400, true, "rangee", 1.25, [1600, 320], 238.8, false, false],
  ];
  const { page, fermer } = await ouvrir(b, { faux: { plateforme: "ios" } });
  const res = await dispositions(page, cas.map(([w, h]) => [w, h]));
  cas.forEach(([w, h, large, nom, s, [ls, hs] = [], D, titre, pied], i) => {
    const r = res[i];
    assert.equal(r.large, large, `${w}×${h} wide`);
    if (!nom) return;
    assert.equal(r.nom, nom, `${w}×${h}`);
    assert.ok(proche(r.s, s, 5e-4), `${w}×${h} scale ${r.s}`);
    assert.ok(proche(r.ls, ls, 0.05) && proche(r.hs, hs, 0.05), `${w}×${h} surface ${r.ls}×${r.hs}`);
    assert.ok(proche(r.D, D, 0.05), `${w}×${h} big knob ${r.D}`);
    assert.deepEqual([r.titre, r.pied], [titre, pied], `${w}×${h} title and footer`);
    assert.ok(r.et >= 20 && r.et <= 52);
  });
  // no memory: the same size gets the same answer whatever came before
  const suite = [[1024, 768], [562, 204], [2000, 400], [1024, 768], [900, 700], [562, 204], [900, 700]];
  const [a, b2, c, a2, d, b3, d2] = await dispositions(page, suite);
  assert.deepEqual(a2, a);
  assert.deepEqual(b3, b2);
  assert.deepEqual(d2, d);
  assert.notDeepEqual(c, a);
  await fermer();
});

test("the touch form puts a wide layout on the surface and takes it off again", async () => {
  const { page, exceptions, fermer } = await ouvrir(b, { faux: { plateforme: "ios" }, taille: { width: 1024, height: 768 } });
  const surface = () => page.evaluate(() => {
    const p = document.querySelector(".plugin");
    const r = p.getBoundingClientRect();
    return { classes: [...p.classList].sort(), transform: p.style.transform, w: r.width, h: r.height,
      D: p.style.getPropertyValue("--D"), vue: document.querySelector(".graphe svg").getAttribute("viewBox"),
      cadre: document.querySelector(".graphe-cadre").getBoundingClientRect().width / 1.25 };
  });
  const images = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(ok)))));
  await images();
  let s = await surface();
  assert.deepEqual(s.classes, ["large", "pied", "plugin", "socle"]);
  assert.equal(s.transform, "scale(1.25)");
  assert.ok(proche(s.w, 1024, 0.05) && proche(s.h, 768, 0.05), `${s.w}×${s.h}`);
  assert.equal(s.D, "272.00px");
  assert.equal(s.vue, `0 0 ${Math.round(s.cadre * 10) / 10} ${s.vue.split(" ")[3]}`, "the graph fits its frame");
  assert.notEqual(s.vue, "0 0 340 104");
  assert.deepEqual((await page.evaluate(() => window.__faux.appels("vesprelPeint"))).at(-1), [1024, 768]);

  await page.setViewportSize({ width: 440, height: 760 });
  await images();
  s = await surface();
  assert.deepEqual(s.classes, ["plugin"]);
  assert.equal(s.transform, "scale(1)");
  assert.equal(s.vue, "0 0 340 104");
  assert.deepEqual((await page.evaluate(() => window.__faux.appels("vesprelPeint"))).at(-1), [440, 760]);
  assert.deepEqual(exceptions.map(String), []);
  await fermer();
});
