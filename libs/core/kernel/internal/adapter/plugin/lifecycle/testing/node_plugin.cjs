// A plugin backend written on @connectrpc/connect-node, for the launch tests:
// the token from standard input, the lifecycle service behind it, the ready
// line, and an exit when standard input ends. Configure writes the pushed
// configuration to $QUORL_TEST_DUMP.configure.
//
//   node node_plugin.cjs DESCRIPTOR_SET   (NODE_PATH at the packages)
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const { fromBinary, createFileRegistry } = require("@bufbuild/protobuf");
const { FileDescriptorSetSchema } = require("@bufbuild/protobuf/wkt");
const { ConnectError, Code } = require("@connectrpc/connect");
const { connectNodeAdapter } = require("@connectrpc/connect-node");

// The token: one byte at a time up to the first line feed, so nothing after
// it is taken from standard input.
function readTokenLine() {
  const byte = Buffer.alloc(1);
  let line = "";
  for (;;) {
    let n = 0;
    try {
      n = fs.readSync(0, byte, 0, 1, null);
    } catch (e) {
      if (e.code === "EAGAIN") continue;
      throw e;
    }
    if (n === 0 || byte[0] === 10) return line.trim();
    line += String.fromCharCode(byte[0]);
  }
}

const token = readTokenLine();
const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(process.argv[2])));
const lifecycle = registry.getService("quorl.v1.PluginLifecycleService");

function authorize(ctx) {
  if (ctx.requestHeader.get("authorization") !== "Bearer " + token) {
    throw new ConnectError("the token names no running plugin", Code.Unauthenticated);
  }
}

const handler = connectNodeAdapter({
  routes(router) {
    router.service(lifecycle, {
      ping(req, ctx) {
        authorize(ctx);
        return { status: "ok", protocol: 1 };
      },
      shutdown(req, ctx) {
        authorize(ctx);
        setTimeout(() => process.exit(0), 20);
        return { success: true };
      },
      configure(req, ctx) {
        authorize(ctx);
        const dump = process.env.QUORL_TEST_DUMP;
        if (dump) fs.writeFileSync(dump + ".configure", req.pluginId + "\n" + req.configurationJson);
        return { success: true };
      },
    });
  },
});

const server = http.createServer(handler);
server.listen(0, "127.0.0.1", () => process.stdout.write("QUORL_READY port=" + server.address().port + "\n"));
process.stdin.on("end", () => process.exit(0));
process.stdin.on("close", () => process.exit(0));
process.stdin.resume();
