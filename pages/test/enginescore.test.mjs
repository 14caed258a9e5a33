// The rules behind the file-text tabs, the model engine views and the
// relevance view, as tables: which listed task is a plugin's run over a
// file, the places of segments in words, which shipped model a setting
// names, how a file's fetch stands, why search by meaning is off, and which
// manual floors are taken.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { importModules } from "./testing/bundle.mjs";

let m;
before(async () => {
  m = await importModules(["sdk/enginescore.ts", "../plugins/tools-search-relevance/frontend/floors.ts"]);
});

const task = (id, more = {}) => ({ id, title: "", about: "", done: 0n, total: 0n, error: "", ...more });

test("a plugin's run over a file is its task named by the prefix, the vault and that path", () => {
  const tasks = [
    task("plugin:qx.quorl.engines.ocr:recognize:V1:Scans/a.png.bak"),
    task("plugin:qx.quorl.engines.ocr:recognize:V1:Old/Scans/a.png"),
    task("plugin:qx.other:recognize:V1:Scans/a.png"),
    task("recognize:V1:Scans/a.png"),
    task("plugin:qx.quorl.engines.ocr:recognize:V1:Scans/a.png", { title: "mine" }),
  ];
  assert.equal(m.taskOver(tasks, "qx.quorl.engines.ocr", "recognize:", "Scans/a.png")?.title, "mine");
  assert.equal(m.taskOver(tasks.slice(0, 4), "qx.quorl.engines.ocr", "recognize:", "Scans/a.png"), undefined);
});

test("segments' places read from their selectors, and nothing from what is no such selector", () => {
  const cases = [
    [m.pagePlace, '{"page":3,"boxes":[[0.1,0.2,0.5,0.25]]}', "Page 3"],
    [m.pagePlace, '{"boxes":[]}', ""],
    [m.pagePlace, '{"page":0}', ""],
    [m.pagePlace, "not json", ""],
    [m.timePlace, '{"t":[0,1.5]}', "0:00–0:01"],
    [m.timePlace, '{"t":[59.9,61]}', "0:59–1:01"],
    [m.timePlace, '{"t":[3600,3725.2]}', "1:00:00–1:02:05"],
    [m.timePlace, '{"t":[1]}', ""],
    [m.timePlace, '{"t":["0","1"]}', ""],
    [m.timePlace, '{"page":1}', ""],
  ];
  for (const [place, selector, want] of cases) assert.equal(place(selector), want, selector);
});

test("a switch setting is on for true alone, its default standing in for no value", () => {
  const cases = [
    ["true", "false", true],
    ["false", "true", false],
    ["", "true", true],
    ["", "false", false],
    ['"true"', "", true],
    ["1", "", false],
    ["{", "true", true],
  ];
  for (const [value, fallback, want] of cases) assert.equal(m.settingIsOn(value, fallback), want, `${value} / ${fallback}`);
});

const models = [
  { id: "Xenova/multilingual-e5-small", title: "E5 small", files: [{ path: "onnx/model_quantized.onnx", sha256: "aa" }, { path: "tokenizer.json", sha256: "bb" }] },
  { id: "Xenova/bge-m3", aliases: ["bge-m3", "bge-m3-int8"], title: "BGE-M3", files: [{ path: "onnx/model_int8.onnx", sha256: "cc" }] },
];

test("the setting names a shipped model by id or alias in any case; empty is the default, another name one's own", () => {
  const cases = [
    ["", "Xenova/multilingual-e5-small"],
    ["  ", "Xenova/multilingual-e5-small"],
    ["xenova/BGE-M3", "Xenova/bge-m3"],
    ["BGE-M3-INT8", "Xenova/bge-m3"],
    ["me/my-model", undefined],
  ];
  for (const [value, want] of cases) assert.equal(m.chosenModel(models, value, models[0].id)?.id, want, value);
});

test("a file's fetch stands as its download task says, and search by meaning is off while the model is not there", () => {
  const file = models[0].files[0];
  assert.deepEqual(m.fetchOf([], file), { state: "idle" });
  assert.deepEqual(m.fetchOf([task("provision:aa", { done: 5n, total: 10n })], file), { state: "fetching", done: 5, total: 10 });
  assert.deepEqual(m.fetchOf([task("provision:aa", { error: "503" })], file), { state: "failed", error: "503" });
  assert.deepEqual(m.fetchOf([task("provision:cc", { done: 1n })], file), { state: "idle" });

  const cases = [
    [[], ""],
    [[task("provision:cc")], ""],
    [[task("provision:bb", { done: 1n, total: 9n })], "E5 small is still being fetched"],
    // The files in their order: the first that is not there says why.
    [[task("provision:aa", { done: 1n }), task("provision:bb", { error: "the hub answered 404" })], "E5 small is still being fetched"],
    [[task("provision:bb", { error: "the hub answered 404" }), task("provision:aa", { done: 1n })], "E5 small is still being fetched"],
    [[task("provision:aa", { error: "the hub answered 503" })], "onnx/model_quantized.onnx of E5 small could not be fetched: the hub answered 503"],
    [[task("search by words only", { error: "the model could not be read" }), task("provision:aa", { error: "x" })], "the model could not be read"],
  ];
  for (const [tasks, want] of cases) assert.equal(m.meaningOff(tasks, models[0]), want, JSON.stringify(tasks.map((t) => t.id)));
  assert.equal(m.meaningOff([task("search by words only", { about: "no model" })], undefined), "no model");
});

test("a floor typed by hand is a similarity above 0 and at most 1", () => {
  const cases = [
    ["0.45", 0.45],
    [" .5 ", 0.5],
    ["1", 1],
    ["1.0", 1],
    ["0", undefined],
    ["0.0", undefined],
    ["1.01", undefined],
    ["-0.5", undefined],
    ["1e-1", undefined],
    ["0,5", undefined],
    ["", undefined],
  ];
  for (const [typed, want] of cases) assert.equal(m.parseFloor(typed), want, typed);
});

test("the floor state reads what the API answers, and a missing or mistyped field as empty", () => {
  assert.deepEqual(m.readState({ floor: 0.3, source: "default", model: "", automaticFloor: 0.3, isManual: false, manualFloor: 0 }), {
    floor: 0.3,
    source: "default",
    model: "",
    automaticFloor: 0.3,
    isManual: false,
    manualFloor: 0,
    calibration: undefined,
  });
  const read = m.readState({ floor: "0.5", isManual: "yes", calibration: { median: 0.2, histogram: [1, "2", 3] } });
  assert.equal(read.floor, 0);
  assert.equal(read.isManual, false);
  assert.equal(read.source, "default");
  assert.deepEqual(read.calibration, { median: 0.2, spread: 0, histogram: [1, 0, 3], queryCount: 0, chunkCount: 0, calibratedAt: 0 });
});
