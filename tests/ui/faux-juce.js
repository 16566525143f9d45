// Stand-in for the editor's side of the bridge, installed before any script of the page.
// It carries the relays' states and initialisation data the way the framework does, records
// every native call and every event, and answers native functions from a table.
// Configuration: window.__FAUX_CFG__ = { plateforme, sliders, toggles, combos, donnees } (optional).
(() => {
  const cfg = window.__FAUX_CFG__ || {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const sliders = Object.assign({
    vesprel: { start: 0, end: 1, skew: 1, interval: 0, value: 0.5 },
    pulsation: { start: 0, end: 1, skew: 1, interval: 0, value: 0 },
    shimmer: { start: 0, end: 1, skew: 1, interval: 0, value: 0 },
    mix: { start: 0, end: 1, skew: 1, interval: 0, value: 1 },
    lowcuthz: { start: 20, end: 400, skew: 0.55912906, interval: 0.01, value: 130 },
    highcuthz: { start: 1500, end: 20000, skew: 0.52979422, interval: 0.01, value: 6500 },
  }, cfg.sliders || {});
  const toggles = Object.assign({ lowcuton: false, highcuton: false, bypass: false }, cfg.toggles || {});
  const combos = Object.assign({
    latence: { choices: ["Normal", "Short"], index: 0 },
    fondu: { choices: ["Continuous", "Short"], index: 0 },
    depart: { choices: ["Fade", "Full"], index: 0 },
  }, cfg.combos || {});
  const INDICES = { vesprel: 0, mix: 1, pulsation: 2, shimmer: 3, lowcuthz: 4, highcuthz: 5, lowcuton: 6,
    highcuton: 7, latence: 8, fondu: 9, depart: 10, bypass: 11 };

  // What the editor knows; tests change it through window.__faux.donnees.
  const donnees = Object.assign({
    presetName: "Init",
    version: "1.1.1",
    standalone: false,
    factory: {
      Init: { vesprel: 0.5, mix: 1, pulsation: 0, shimmer: 0 },
      Dust: { vesprel: 0.3, mix: 0.8 },
      Glacier: { vesprel: 0.9, shimmer: 0.4 },
    },
    user: {},
    midi: { learning: "", map: { vesprel: -1, mix: -1, pulsation: -1, shimmer: -1, lowcuthz: -1, lowcuton: -1,
      highcuthz: -1, highcuton: -1 }, devices: true },
    latence: { normal: 14336, short: 8192, current: 14336, sampleRate: 44100 },
    about: { version: "1.1.1", format: "VST3", host: "Unknown", os: "Linux", sampleRate: 44100, blockSize: 512,
      latency: 14336 },
    maj: { enabled: true, checking: false, done: false, ok: false, error: "", checkedAt: "", available: false,
      latest: "", date: "", notes: "", dismissed: "" },
  }, clone(cfg.donnees) || {});

  const table = {
    vesprelInit: () => ({ presetName: donnees.presetName, version: donnees.version, factory: clone(donnees.factory),
      indices: { ...INDICES }, user: clone(donnees.user), standalone: donnees.standalone }),
    vesprelSetPresetName: ([nom]) => { if (String(nom ?? "").trim()) donnees.presetName = String(nom).trim(); },
    vesprelSaveUserPreset: ([nom, valeurs]) => {
      // as the store does: any name is an own key, "__proto__" included
      if (nom && valeurs && typeof valeurs === "object") {
        Object.defineProperty(donnees.user, nom, { value: valeurs, enumerable: true, writable: true, configurable: true });
      }
      return clone(donnees.user);
    },
    vesprelDeleteUserPreset: ([nom]) => { delete donnees.user[String(nom)]; return clone(donnees.user); },
    vesprelApplyPreset: () => undefined,
    vesprelMidiLearn: ([id]) => { donnees.midi.learning = id in donnees.midi.map ? id : ""; },
    vesprelMidiForget: ([id]) => {
      if (id in donnees.midi.map) donnees.midi.map[id] = -1;
      if (donnees.midi.learning === id) donnees.midi.learning = "";
    },
    vesprelMidiState: () => clone(donnees.midi),
    vesprelMidiDevices: ([on]) => { donnees.midi.devices = !!on; },
    vesprelLatency: () => clone(donnees.latence),
    vesprelOpen: () => true,
    vesprelAbout: () => clone(donnees.about),
    vesprelPeint: () => undefined,
    vesprelUpdateState: () => clone(donnees.maj),
    vesprelUpdateEnable: ([on]) => { donnees.maj.enabled = !!on; return clone(donnees.maj); },
    vesprelUpdateCheck: () => clone(donnees.maj),
    vesprelUpdateDismiss: ([v]) => { donnees.maj.dismissed = String(v ?? ""); return clone(donnees.maj); },
  };

  const journal = [];
  const ecouteurs = new Map();
  let prochain = 0;

  function versPage(id, charge) {
    const liste = ecouteurs.get(id);
    if (liste) for (const f of [...liste.values()]) f(clone(charge));
  }

  const relais = [
    ["__juce__slider", sliders, (s) => [{ eventType: "propertiesChanged", start: s.start, end: s.end, skew: s.skew,
      name: "", label: "", numSteps: 100, interval: s.interval, parameterIndex: -1 }, { eventType: "valueChanged", value: s.value }],
      (s, v) => { s.value = v; }],
    ["__juce__toggle", toggles, (v) => [{ eventType: "propertiesChanged", name: "", parameterIndex: -1 },
      { eventType: "valueChanged", value: v }], null],
    ["__juce__comboBox", combos, (c) => [{ eventType: "propertiesChanged", name: "", parameterIndex: -1, choices: c.choices },
      { eventType: "valueChanged", value: c.choices.length > 1 ? c.index / (c.choices.length - 1) : 0 }],
      (c, v) => { c.index = Math.round(v * (c.choices.length - 1)); }],
  ];

  function relai(id, charge) {
    for (const [prefixe, etats, initial, poser] of relais) {
      if (!id.startsWith(prefixe)) continue;
      const nom = id.slice(prefixe.length);
      if (!(nom in etats)) return;
      if (charge.eventType === "requestInitialUpdate") {
        for (const ev of initial(etats[nom])) versPage(id, ev);
      } else if (charge.eventType === "valueChanged") {
        if (poser) poser(etats[nom], charge.value); else etats[nom] = charge.value;
      }
      return;
    }
  }

  const backend = {
    addEventListener(id, f) {
      if (!ecouteurs.has(id)) ecouteurs.set(id, new Map());
      const n = prochain++;
      ecouteurs.get(id).set(n, f);
      return [id, n];
    },
    removeEventListener([id, n]) { if (ecouteurs.has(id)) ecouteurs.get(id).delete(n); },
    emitEvent(id, charge) {
      journal.push({ id, charge: clone(charge) });
      if (id === "__juce__invoke") {
        const f = table[charge.name];
        if (!f) return; // not registered: the promise never settles
        const resultat = f(charge.params || []);
        Promise.resolve().then(() => versPage("__juce__complete", { promiseId: charge.resultId, result: resultat }));
      } else if (id.startsWith("__juce__")) {
        relai(id, charge || {});
      }
    },
    emitByBackend(id, json) { versPage(id, JSON.parse(json)); },
  };

  window.__JUCE__ = {
    postMessage() {},
    backend,
    initialisationData: {
      __juce__platform: [cfg.plateforme || "linux"],
      __juce__functions: Object.keys(table),
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: Object.keys(sliders),
      __juce__toggles: Object.keys(toggles),
      __juce__comboBoxes: Object.keys(combos),
    },
  };

  // Test side.
  window.__faux = {
    journal,
    donnees,
    table,
    appels: (nom) => journal.filter((e) => e.id === "__juce__invoke" && e.charge.name === nom).map((e) => e.charge.params),
    evenements: (id) => journal.filter((e) => e.id === id).map((e) => e.charge),
    relais: (id) => journal.filter((e) => e.id === id).map((e) => e.charge),
    vider: () => { journal.length = 0; },
    pousser: (id, charge) => versPage(id, charge),
    slider: (nom, valeur) => { sliders[nom].value = valeur; versPage("__juce__slider" + nom, { eventType: "valueChanged", value: valeur }); },
    toggle: (nom, valeur) => { toggles[nom] = valeur; versPage("__juce__toggle" + nom, { eventType: "valueChanged", value: valeur }); },
    valeurSlider: (nom) => sliders[nom].value,
    valeurToggle: (nom) => toggles[nom],
  };
})();
