// An independent decoder of the manifest's canonical text, for the
// differential test: @bufbuild/protobuf reads each line (a JSON string holding
// the text) as quorl.v1.Manifest from the descriptor set that protoc wrote,
// unknown fields refused, and prints "ok BASE64" (the binary message) or
// "refused MESSAGE". Load with NODE_PATH at the packages.
//
//   node decode_peer.cjs DESCRIPTOR_SET < lines
"use strict";
const fs = require("node:fs");
const readline = require("node:readline");
const { fromBinary, createFileRegistry, fromJsonString, toBinary } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");

const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(process.argv[2])));
const schema = registry.getMessage("quorl.v1.Manifest");
const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  let out;
  try {
    const message = fromJsonString(schema, JSON.parse(line), { ignoreUnknownFields: false, registry });
    out = "ok " + Buffer.from(toBinary(schema, message)).toString("base64");
  } catch (e) {
    out = "refused " + String(e.message).replace(/\n/g, " ");
  }
  process.stdout.write(out + "\n");
});
