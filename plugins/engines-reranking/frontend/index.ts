// The reranking engine's front-end: its settings view of the models it
// ships, with the fetch of their files. A reranking connection's row names
// the model it runs.
import { offerModelEngine, type FrontendContext, type ShippedModel } from "@quorl/kit";

// The engine's shipped profiles as the view shows them. The files and their
// pinned digests are the backend's own: the host fetches a file under a
// task named by its digest, which is how the view follows it.
export const kModels: ShippedModel[] = [
  {
    id: "onnx-community/bge-reranker-v2-m3-ONNX",
    aliases: ["bge-reranker-v2-m3"],
    title: "BGE reranker v2 M3",
    tier: "default",
    sizeMB: 571,
    languages: "many languages",
    files: [
      { path: "onnx/model_quantized.onnx", sha256: "912fc1215c2dbff6499700534bd8d31253af01573861abbfc43afd1fab6cce5d" },
      { path: "tokenizer.json", sha256: "8bf8afbfd11306bd872018c53bfdf2e160a56f8edbcf49933324404791c148d3" },
    ],
  },
  {
    id: "onnx-community/gte-multilingual-reranker-base",
    aliases: ["gte-multilingual-reranker-base"],
    title: "GTE multilingual reranker",
    tier: "smaller",
    sizeMB: 341,
    languages: "over 70 languages",
    files: [
      { path: "onnx/model_quantized.onnx", sha256: "ccf51dba7f8aa9205753761cfaa68c55f741792501463a3bf25d7e5bcdac7c35" },
      { path: "tokenizer.json", sha256: "3ffb37461c391f096759f4a9bbbc329da0f36952f88bab061fcf84940c022e98" },
    ],
  },
];

export function activate(ctx: FrontendContext) {
  offerModelEngine(
    ctx,
    { id: "models", title: "Reranking models" },
    {
      models: kModels,
      defaultId: kModels[0].id,
      chosenElsewhere: "Each reranking connection's row in Connections names the model it runs; without one, the first below.",
    },
  );
}
