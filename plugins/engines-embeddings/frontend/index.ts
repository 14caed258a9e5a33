// The embedding engine's front-end: its settings view of the local model,
// chosen among the profiles the engine ships, with the fetch of its files
// and whether search by meaning is on.
import { offerModelEngine, type FrontendContext, type ShippedModel } from "@quorl/kit";

// The engine's shipped profiles as the view shows them. The files and their
// pinned digests are the backend's own (its profiles.json): the host fetches
// a file under a task named by its digest, which is how the view follows it.
export const kModels: ShippedModel[] = [
  {
    id: "Xenova/multilingual-e5-small",
    title: "E5 small",
    tier: "default, CPU",
    sizeMB: 118,
    languages: "about 100 languages",
    files: [
      { path: "onnx/model_quantized.onnx", sha256: "f80102d3f2a1229f387d3c81909990d8945513e347b0eab049f7de3c6f98c193" },
      { path: "tokenizer.json", sha256: "0b44a9d7b51c3c62626640cda0e2c2f70fdacdc25bbbd68038369d14ebdf4c39" },
    ],
  },
  {
    id: "onnx-community/harrier-oss-v1-270m-ONNX",
    title: "Harrier 270M",
    tier: "better",
    sizeMB: 344,
    languages: "languages as its model card lists them",
    files: [
      { path: "onnx/model_quantized.onnx", sha256: "44fe93efec64ac3446703403634fd8410c7dabf3814bf00dc0825f1e2dde75c0" },
      { path: "onnx/model_quantized.onnx_data", sha256: "a81e3db98eaedd77deafe07d7c3c03b254b7e012790a7a1774295aff03d4fbdf" },
      { path: "tokenizer.json", sha256: "ec95be298bea26f90370854faa650744c9fb0a04ca5e5ff95dd3913393ac5e45" },
    ],
  },
  {
    id: "Xenova/bge-m3",
    aliases: ["bge-m3", "bge-m3-int8"],
    title: "BGE-M3",
    tier: "large",
    sizeMB: 569,
    languages: "over 100 languages",
    files: [
      { path: "onnx/model_int8.onnx", sha256: "a206e10e995aa2a833924bcd725ba5dd6c3425cd34bac3cf2b5677cd2a1c51d6" },
      { path: "tokenizer.json", sha256: "6710678b12670bc442b99edc952c4d996ae309a7020c1fa0096dd245c2faf790" },
    ],
  },
];

export function activate(ctx: FrontendContext) {
  offerModelEngine(ctx, { id: "model", title: "Embedding model" }, { setting: "model", models: kModels, defaultId: kModels[0].id, tellsMeaningSearch: true });
}
