// ajv (draft 2020-12, strict) as a second outside judge of the tool
// framework's schemas: node ajv_check.cjs NODE_MODULES FILE...
// Nullable fields are type unions by the framework's rules, so unions are allowed.
const fs = require("fs");
const path = require("path");
const Ajv2020 = require(path.join(process.argv[2], "ajv", "dist", "2020")).default;
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true });
for (const file of process.argv.slice(3)) {
  try {
    ajv.compile(JSON.parse(fs.readFileSync(file, "utf8")));
  } catch (err) {
    console.error(`${file}: ${err.message}`);
    process.exit(1);
  }
}
console.log("ok");
