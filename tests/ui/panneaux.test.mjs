// Presets (arrows, list, save dialog, rename, delete), power, closing the panels, the latency line,
// the About tab with its update part, and the update banner.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { banc, ouvrir, calmer, arreterHorloge } from "./outils.mjs";

let b;
before(async () => { b = await banc(); });
after(async () => { await b.fermer(); });

// the stand-in's factory presets, and the user presets of these tests
const FACTORY = { Init: { vesprel: 0.5, mix: 1, pulsation: 0, shimmer: 0 }, Dust: { vesprel: 0.3, mix: 0.8 },
  Glacier: { vesprel: 0.9, shimmer: 0.4 } };
const USER = { Pad: { vesprel: 0.7, mix: 0.5 }, Lune: { vesprel: 0.2 } };
const appels = (page, nom) => page.evaluate((n) => window.__faux.appels(n), nom);
// The page asks for the latency every 2 s on its own; on a loaded machine a test's steps can
// straddle that poll, which says nothing about the preset actions these tests look at.
const invocations = (page) => page.evaluate(() => window.__faux.journal
  .filter((e) => e.id === "__juce__invoke" && e.charge.name !== "vesprelLatency")
  .map((e) => [e.charge.name, ...e.charge.params]));
const vider = (page) => page.evaluate(() => window.__faux.vider());
const texte = (page, s) => page.locator(s).textContent();

test("the start-up exchange fills the name, the version and the parameter indices", async () => {
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Lune", user: USER, version: "2.0.0" } } });
  assert.equal(await texte(page, "#pname"), "LUNE");
  assert.equal(await texte(page, "#sver"), "Vesprel 2.0.0");
  const indices = await page.evaluate(() => [...document.querySelectorAll("[data-param]")]
    .map((e) => [e.getAttribute("data-param"), e.getAttribute("data-parameter-index")]));
  assert.deepEqual(Object.fromEntries(indices.filter(([id]) => ["vesprel", "bypass", "lowcuthz", "latence"].includes(id))),
    { vesprel: "0", bypass: "11", lowcuthz: "4", latence: "8" });
  assert.ok(indices.filter(([id]) => id === "midi").every(([, i]) => i === null), "an id without an index gets none");
  // the host learns which parameter is under the mouse
  const sous = () => page.evaluate(() => window.__faux.evenements("__juce__controlParameterIndexChanged").at(-1));
  await page.hover('.knob[data-param="mix"] .dial');
  assert.equal(await sous(), "1");
  await page.hover("#pwr");
  assert.equal(await sous(), "11");
  await page.hover(".title");
  assert.equal(await sous(), -1);
  await fermer();
});

test("a key-up alone with Control in a text field asks the editor for the character", async () => {
  const { page, fermer } = await ouvrir(b);
  await page.evaluate(() => { window.__faux.table.vesprelAltGr = ([code, shift]) => (code === 0x10 && !shift ? "@" : "~"); });
  await page.click("#save");
  await page.fill("#pdlg-name", "ab");
  const keyup = (code, opts = {}) => page.locator("#pdlg-name").evaluate((e, [c, o]) =>
    e.dispatchEvent(new KeyboardEvent("keyup", { code: c, ctrlKey: true, bubbles: true, ...o })), [code, opts]);
  const cas = [
    // [key code, options, key-down seen first, calls expected, field after]
    ["KeyQ", {}, false, [[0x10, false]], "ab@"],
    ["Digit2", { shiftKey: true }, false, [[0x03, true]], "ab@~"],
    ["KeyQ", {}, true, [], "ab@~"],
    ["KeyQ", { ctrlKey: false }, false, [], "ab@~"],
    ["Enter", {}, false, [], "ab@~"],
  ];
  for (const [code, opts, vu, attendus, champ] of cas) {
    await page.evaluate(() => window.__faux.vider());
    if (vu) await page.locator("#pdlg-name").evaluate((e, c) => e.dispatchEvent(new KeyboardEvent("keydown", { code: c, bubbles: true })), code);
    await keyup(code, opts);
    await page.evaluate(() => 0);
    assert.deepEqual(await appels(page, "vesprelAltGr"), attendus, code);
    assert.equal(await page.inputValue("#pdlg-name"), champ, code);
  }
  // a full field takes nothing more
  await page.fill("#pdlg-name", "x".repeat(28));
  await keyup("KeyW");
  await page.evaluate(() => 0);
  assert.equal(await page.inputValue("#pdlg-name"), "x".repeat(28));
  await fermer();
});

test("the arrows step through factory then user presets and wrap both ways", async () => {
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Lune", user: USER } } });
  const pas = [["#pnext", "Init"], ["#pprev", "Lune"], ["#pprev", "Pad"], ["#pprev", "Glacier"], ["#pnext", "Pad"],
    ["#pnext", "Lune"], ["#pnext", "Init"], ["#pprev", "Lune"]];
  for (const [bouton, nom] of pas) {
    await vider(page);
    await page.click(bouton);
    await calmer(page);
    assert.deepEqual(await invocations(page), [["vesprelApplyPreset", { ...FACTORY, ...USER }[nom]], ["vesprelSetPresetName", nom]], bouton);
    assert.equal(await texte(page, "#pname"), nom.toUpperCase());
    assert.equal(await page.locator("#ppanel").isVisible(), false, "the arrows do not open the list");
  }
  await fermer();
});

test("the preset list opens on the current preset's tab and applies a click", async () => {
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Pad", user: USER } } });
  await page.click("#pname");
  assert.equal(await page.locator("#ppanel").isVisible(), true);
  assert.equal(await page.locator("#scrim").isVisible(), true);
  assert.deepEqual(await page.locator("#ptabs button").allTextContents(), ["Factory", "Yours"]);
  assert.equal(await texte(page, "#ptabs button.on"), "Yours");
  assert.deepEqual(await page.locator(".plist .pitem").allTextContents(), ["Pad", "Lune"]);
  assert.equal(await texte(page, ".pitem.cur"), "Pad");
  await page.click('#ptabs button[data-t="factory"]');
  assert.deepEqual(await page.locator(".plist .pitem").allTextContents(), ["Init", "Dust", "Glacier"]);
  await vider(page);
  await page.click('.pitem:text-is("Dust")');
  assert.equal(await page.locator("#ppanel").isVisible(), false);
  assert.deepEqual((await invocations(page)).map(([n, a]) => [n, a]), [["vesprelApplyPreset", FACTORY.Dust],
    ["vesprelSetPresetName", "Dust"]]);
  await fermer();
});

test("an empty user tab says how to save one", async () => {
  const { page, fermer } = await ouvrir(b);
  await page.click("#pname");
  assert.equal(await texte(page, "#ptabs button.on"), "Factory");
  await page.click('#ptabs button[data-t="user"]');
  assert.equal(await texte(page, ".pvide"), "No user preset yet. Save one with the disk button.");
  await fermer();
});

test("the save dialog's hint follows the name typed", async () => {
  const cas = [
    // [name typed, hint, shown as invalid]
    ["iNiT", "That name is a factory preset.", true],
    ["  glacier ", "That name is a factory preset.", true],
    ["Pad", "Replaces your preset of that name.", false],
    ["Lune", "", false],
    ["Brume", "", false],
    ["", "", false],
  ];
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Lune", user: USER } } });
  await page.click("#save");
  await page.waitForFunction(() => document.activeElement.id === "pdlg-name");
  assert.equal(await page.inputValue("#pdlg-name"), "Lune", "a user preset's name is proposed");
  assert.equal(await page.locator("#pdlg-rename").isVisible(), true);
  for (const [nom, hint, invalide] of cas) {
    await page.fill("#pdlg-name", nom);
    assert.equal(await texte(page, "#pdlg-hint"), hint, `"${nom}"`);
    assert.equal(await page.locator("#pdlg-hint.invalide").count(), invalide ? 1 : 0, `"${nom}" flagged`);
  }
  // saving an empty name or a factory name is refused and says why
  for (const [nom, hint] of [["", "Type a name."], ["init", "That name is a factory preset."]]) {
    await page.fill("#pdlg-name", nom);
    await page.click("#pdlg-save");
    assert.equal(await texte(page, "#pdlg-hint"), hint);
    assert.equal(await page.locator("#pdlg").isVisible(), true);
  }
  assert.deepEqual(await appels(page, "vesprelSaveUserPreset"), []);
  await fermer();
});

test("saving a new name stores the current sound and makes it current", async () => {
  const { page, fermer } = await ouvrir(b, { faux: {
    sliders: { vesprel: { start: 0, end: 1, skew: 1, interval: 0, value: 0.25 } }, toggles: { highcuton: true } } });
  await page.click("#save");
  assert.equal(await page.inputValue("#pdlg-name"), "", "a factory preset proposes no name");
  assert.equal(await page.locator("#pdlg-rename").isVisible(), false);
  await page.fill("#pdlg-name", "Brume");
  await vider(page);
  await page.press("#pdlg-name", "Enter");
  await calmer(page);
  assert.deepEqual(await invocations(page), [
    ["vesprelSaveUserPreset", "Brume", { vesprel: 0.25, pulsation: 0, shimmer: 0, mix: 1, lowcuthz: 130, highcuthz: 6500,
      lowcuton: 0, highcuton: 1 }],
    ["vesprelSetPresetName", "Brume"]]);
  assert.equal(await texte(page, "#pname"), "BRUME");
  assert.equal(await page.locator("#pdlg").isVisible(), false);
  assert.equal(await page.locator("#pdel.dim").count(), 0, "a user preset can be deleted");
  await fermer();
});

test("renaming Pad to Pad 2 saves Pad 2, then deletes Pad and makes Pad 2 current", async () => {
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Pad", user: USER } } });
  await page.click("#save");
  await page.fill("#pdlg-name", "Pad 2");
  await vider(page);
  await page.click("#pdlg-rename");
  await calmer(page);
  const faits = await invocations(page);
  assert.deepEqual(faits.map(([n, a]) => [n, a]), [["vesprelSaveUserPreset", "Pad 2"], ["vesprelDeleteUserPreset", "Pad"],
    ["vesprelSetPresetName", "Pad 2"]]);
  assert.equal(await texte(page, "#pname"), "PAD 2");
  await page.click("#pname");
  assert.deepEqual(await page.locator(".plist .pitem").allTextContents(), ["Lune", "Pad 2"]);
  await fermer();
});

test("a rename whose save did not land keeps the old preset", async () => {
  const cas = [
    // [new name, what the store does with the save]
    ["Pad 2", "nothing"],        // locked or disk full: the map comes back unchanged
    ["Lune", "nothing"],         // the name was taken: holding it is not enough
    ["Pad 2", "no answer"],
  ];
  for (const [nom, magasin] of cas) {
    const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Pad", user: USER } } });
    await page.evaluate((m) => {
      const faux = window.__faux;
      faux.table.vesprelSaveUserPreset = () => (m === "no answer" ? undefined : JSON.parse(JSON.stringify(faux.donnees.user)));
    }, magasin);
    await page.click("#save");
    await page.fill("#pdlg-name", nom);
    await vider(page);
    await page.click("#pdlg-rename");
    await calmer(page);
    const etiquette = `${nom}, ${magasin}`;
    assert.deepEqual((await invocations(page)).map(([n]) => n), ["vesprelSaveUserPreset"], etiquette);
    assert.equal(await texte(page, "#pdlg-hint"), "Could not save. Your preset is unchanged.", etiquette);
    assert.equal(await page.locator("#pdlg").isVisible(), true, etiquette);
    assert.equal(await texte(page, "#pname"), "PAD", etiquette);
    assert.deepEqual(Object.keys(await page.evaluate(() => window.__faux.donnees.user)), ["Pad", "Lune"], etiquette);
    await fermer();
  }
});

test("user presets named like Object.prototype's members apply their own values", async () => {
  const noms = ["__proto__", "constructor", "toString", "hasOwnProperty", "valueOf", "isPrototypeOf"];
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Pad", user: USER } } });
  // Built from JSON text, as the bridge delivers it, so "__proto__" is an own key.
  await page.evaluate((n) => {
    const texteJson = "{" + n.map((nom, i) => `"${nom}": {"vesprel": ${(i + 1) / 10}, "mix": 0.5}`).join(", ") + "}";
    window.__faux.donnees.user = JSON.parse(texteJson);
  }, noms);
  // a save answers with the whole map, which the page then lists
  await page.click("#save");
  await page.fill("#pdlg-name", "Brume");
  await page.press("#pdlg-name", "Enter");
  await calmer(page);
  await page.click("#pname");
  assert.deepEqual(await page.locator(".plist .pitem").allTextContents(), [...noms, "Brume"]);
  await page.click("#pname");
  for (const [i, nom] of noms.entries()) {
    await page.click("#pname");
    await vider(page);
    await page.click(`.pitem:text-is("${nom}")`);
    await calmer(page);
    assert.deepEqual(await invocations(page), [["vesprelApplyPreset", { vesprel: (i + 1) / 10, mix: 0.5 }],
      ["vesprelSetPresetName", nom]], nom);
    assert.equal(await texte(page, "#pname"), nom.toUpperCase());
    assert.equal(await page.locator("#pdel.dim").count(), 0, `${nom} is a user preset`);
  }
  // the arrows reach them too, with their own values
  await vider(page);
  await page.click("#pnext");
  await calmer(page);
  assert.deepEqual((await invocations(page))[0], ["vesprelApplyPreset", JSON.parse(
    JSON.stringify(await page.evaluate(() => window.__faux.donnees.user.Brume)))]);
  await fermer();
});

test("deleting the current user preset applies Init and shows INIT", async () => {
  const { page, fermer } = await ouvrir(b, { faux: { donnees: { presetName: "Pad", user: USER } } });
  await vider(page);
  await page.click("#pdel");
  await calmer(page);
  assert.deepEqual(await invocations(page), [["vesprelDeleteUserPreset", "Pad"],
    ["vesprelApplyPreset", FACTORY.Init], ["vesprelSetPresetName", "Init"]]);
  assert.equal(await texte(page, "#pname"), "INIT");
  assert.equal(await page.locator("#pdel.dim").count(), 1);
  await vider(page);
  await page.click("#pdel");
  await calmer(page);
  assert.deepEqual(await invocations(page), [], "a factory preset cannot be deleted");
  await fermer();
});

test("the power button mirrors and toggles bypass", async () => {
  const { page, fermer } = await ouvrir(b);
  const allume = () => page.locator("#pwr.on").count();
  const bypass = () => page.evaluate(() => window.__faux.relais("__juce__togglebypass")
    .filter((e) => e.eventType === "valueChanged").map((e) => e.value));
  assert.equal(await allume(), 1);
  await page.click("#pwr");
  assert.deepEqual(await bypass(), [true]);
  assert.equal(await allume(), 0);
  await page.click("#pwr");
  assert.deepEqual(await bypass(), [true, false]);
  assert.equal(await allume(), 1);
  await page.evaluate(() => window.__faux.toggle("bypass", true)); // the host's own bypass
  assert.equal(await allume(), 0);
  await fermer();
});

test("Escape and the dimming layer close whatever panel is open", async () => {
  const ouvreurs = [["#logo", "#service"], ["#pname", "#ppanel"], ["#save", "#pdlg"]];
  const { page, fermer } = await ouvrir(b);
  for (const [ouvreur, panneau] of ouvreurs) {
    for (const fermeture of ["Escape", "scrim"]) {
      await page.click(ouvreur);
      assert.equal(await page.locator(panneau).isVisible(), true, ouvreur);
      assert.equal(await page.locator("#logo.ouvert").count(), panneau === "#service" ? 1 : 0);
      if (fermeture === "Escape") await page.keyboard.press("Escape");
      else await page.mouse.click(220, 740);
      const ouverts = await page.evaluate(() => ["#service", "#ppanel", "#pdlg", "#scrim"]
        .filter((s) => !document.querySelector(s).hidden));
      assert.deepEqual(ouverts, [], `${ouvreur} closed by ${fermeture}`);
      assert.equal(await page.locator("#logo.ouvert").count(), 0);
    }
  }
  await fermer();
});

test("the service page shows its tabs and their rows", async () => {
  const { page, fermer } = await ouvrir(b);
  await page.click("#logo");
  assert.deepEqual(await page.locator("#stabs button").allTextContents(), ["Engine", "MIDI", "About"]);
  const visibles = () => page.evaluate(() => [...document.querySelectorAll("#service [data-tab]")]
    .filter((e) => e.offsetParent !== null).map((e) => e.querySelector(".seg-cap").textContent));
  assert.deepEqual(await visibles(), ["Latency", "Crossfade", "Start"]);
  assert.deepEqual(await page.locator('.srow[data-param="latence"] .seg button').allTextContents(), ["Normal", "Short"]);
  await page.click('#stabs button[data-t="midi"]');
  assert.deepEqual(await visibles(), ["MIDI learn"]);
  assert.equal(await texte(page, '.srow[data-param="midi"] .seg button.on'), "Host + devices");
  await page.click('.srow[data-param="midi"] .seg button[data-i="1"]');
  assert.deepEqual(await appels(page, "vesprelMidiDevices"), [[false]]);
  assert.equal(await texte(page, '.srow[data-param="midi"] .seg button.on'), "Host");
  await page.keyboard.press("Escape");
  await page.click("#logo");
  assert.equal(await texte(page, "#stabs button.on"), "MIDI", "the last tab comes back");
  await fermer();
});

test("the latency line and its refreshes", async () => {
  const { page, fermer } = await ouvrir(b, { horloge: true });
  await arreterHorloge(page);
  const ligne = () => texte(page, "#latms");
  assert.equal(await ligne(), "At 44.1 kHz: normal 325 ms, short 186 ms.");
  // the host's rate changes: the line follows within 2 s
  await page.evaluate(() => { window.__faux.donnees.latence = { normal: 14336, short: 8192, current: 14336, sampleRate: 48000 }; });
  await page.clock.runFor(2000);
  assert.equal(await ligne(), "At 48 kHz: normal 299 ms, short 171 ms.");
  // a change of the latency choice asks at once and again 400 ms later
  await page.click("#logo");
  await vider(page);
  await page.click('.srow[data-param="latence"] .seg button[data-i="1"]');
  assert.equal((await appels(page, "vesprelLatency")).length, 1);
  await page.clock.runFor(400);
  assert.equal((await appels(page, "vesprelLatency")).length, 2);
  await fermer();
});

test("the About card", async () => {
  const cas = [
    [{ version: "1.1.1", format: "VST3", host: "Bitwig Studio", os: "Linux", sampleRate: 48000, blockSize: 256, latency: 14336 },
      [["Format", "VST3 · Bitwig Studio"], ["Session", "48 kHz · 256 samples · Linux"], ["Latency", "299 ms · 14336 samples"]]],
    [{ version: "1.1.1", format: "Standalone", host: "Standalone", os: "Linux", sampleRate: 44100, latency: 8192 },
      [["Format", "Standalone"], ["Session", "44.1 kHz · ? samples · Linux"], ["Latency", "186 ms · 8192 samples"]]],
    [{ version: "1.1.1", format: "LV2", host: "Unknown", os: "Linux" },
      [["Format", "LV2"], ["Session", "Linux"], ["Latency", ""]]],
  ];
  for (const [about, rangs] of cas) {
    const { page, fermer } = await ouvrir(b, { faux: { donnees: { about } } });
    await page.click("#logo");
    await page.click('#stabs button[data-t="about"]');
    await calmer(page);
    assert.equal(await texte(page, "#aboutrow .aver"), "Vesprel 1.1.1");
    const cles = await page.locator("#aboutrow .ck").allTextContents();
    const vals = await page.locator("#aboutrow .cv").allTextContents();
    assert.deepEqual(cles.map((k, i) => [k, vals[i]]), rangs);
    await vider(page);
    await page.click('#aboutrow .liens button:text-is("Website")');
    assert.deepEqual(await appels(page, "vesprelOpen"), [["site"]]);
    await fermer();
  }
});

const MAJ = { enabled: true, checking: false, done: false, ok: false, error: "", checkedAt: "", available: false,
  latest: "", date: "", notes: "", dismissed: "" };
const QUAND = "2026-03-04T09:30:00Z";

test("the update hint, the On/Off choice and the buttons follow the update state", async () => {
  const cas = [
    [{ checking: true, done: true, ok: true }, "Checking…"],
    [{}, "Checked once per session, a few seconds after this window opens. A single request for one small file; nothing about you or your system is sent."],
    [{ enabled: false }, "Off: nothing is ever requested. Check now asks once."],
    [{ done: true, error: "timeout", checkedAt: QUAND }, "Could not check (timeout) · Mar 4, 09:30 AM. Nothing is sent, nothing is retried on its own."],
    [{ done: true }, "Could not check (no answer). Nothing is sent, nothing is retried on its own."],
    [{ done: true, ok: true, available: true, latest: "1.2.0", date: "2026-02-20", notes: "Smoother shimmer", checkedAt: QUAND },
      "Vesprel 1.2.0 is available (Feb 20, 2026): Smoother shimmer. Download opens the site in your browser; nothing is downloaded by the plug-in."],
    [{ done: true, ok: true, available: true, latest: "1.2.0" },
      "Vesprel 1.2.0 is available. Download opens the site in your browser; nothing is downloaded by the plug-in."],
    [{ done: true, ok: true, available: true, latest: "1.2.0", date: "soon" },
      "Vesprel 1.2.0 is available (soon). Download opens the site in your browser; nothing is downloaded by the plug-in."],
    [{ done: true, ok: true, latest: "1.1.1", checkedAt: QUAND }, "Up to date (latest: 1.1.1) · checked Mar 4, 09:30 AM."],
    [{ done: true, ok: true }, "Up to date."],
    [{ checkedAt: QUAND, ok: true }, "Up to date · checked Mar 4, 09:30 AM."],
  ];
  const { page, fermer } = await ouvrir(b);
  await page.click("#logo");
  for (const [etat, hint] of cas) {
    const u = { ...MAJ, ...etat };
    await page.evaluate((x) => { window.__faux.donnees.maj = x; }, u);
    await page.click('#stabs button[data-t="engine"]');
    await page.click('#stabs button[data-t="about"]');
    await calmer(page);
    assert.equal(await texte(page, "#aboutrow .maj-hint"), hint, JSON.stringify(etat));
    assert.equal(await texte(page, "#aboutrow .maj-ctl .seg button.on"), u.enabled ? "On" : "Off");
    assert.equal(await page.locator('#aboutrow button:text-is("Check now")').isDisabled(), !!u.checking);
    assert.equal(await page.locator('#aboutrow .maj-btns button:text-is("Download")').isVisible(), !!u.available);
  }
  // the choice and the check ask the editor and repaint with its answer
  await vider(page);
  await page.click('#aboutrow .maj-ctl .seg button:text-is("Off")');
  await calmer(page);
  assert.deepEqual(await appels(page, "vesprelUpdateEnable"), [[false]]);
  assert.equal(await texte(page, "#aboutrow .maj-ctl .seg button.on"), "Off");
  await page.evaluate(() => { window.__faux.table.vesprelUpdateCheck = () => ({ ...window.__faux.donnees.maj, checking: true }); });
  await page.click('#aboutrow button:text-is("Check now")');
  await calmer(page);
  assert.equal(await texte(page, "#aboutrow .maj-hint"), "Checking…");
  await fermer();
});

test("the update banner shows, downloads and dismisses", async () => {
  const { page, fermer } = await ouvrir(b);
  const banniere = () => page.evaluate(() => ({ montre: !document.getElementById("upd").hidden,
    texte: document.getElementById("updtxt").textContent }));
  assert.deepEqual(await banniere(), { montre: false, texte: "" });
  const dispo = { ...MAJ, done: true, ok: true, available: true, latest: "1.2.0" };
  const cas = [[{ ...dispo, dismissed: "1.2.0" }, false], [{ ...dispo, latest: "" }, false],
    [{ ...dispo, available: false }, false], [dispo, true]];
  for (const [u, montre] of cas) {
    await page.evaluate((x) => window.__faux.pousser("vesprelUpdate", x), u);
    assert.equal((await banniere()).montre, montre, JSON.stringify(u));
  }
  assert.equal((await banniere()).texte, "Vesprel 1.2.0 is available");
  await page.click("#updgo");
  assert.deepEqual(await appels(page, "vesprelOpen"), [["update"]]);
  await page.evaluate((x) => { window.__faux.donnees.maj = x; }, dispo);
  await page.click("#updx");
  await calmer(page);
  assert.deepEqual(await appels(page, "vesprelUpdateDismiss"), [["1.2.0"]]);
  assert.equal((await banniere()).montre, false);
  // the About tab keeps its own Download button
  await page.click("#logo");
  await page.click('#stabs button[data-t="about"]');
  await calmer(page);
  assert.equal(await page.locator('#aboutrow .maj-btns button:text-is("Download")').isVisible(), true);
  await fermer();
});
