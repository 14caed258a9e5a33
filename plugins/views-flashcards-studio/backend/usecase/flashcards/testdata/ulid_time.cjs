// Prints the timestamp (Unix milliseconds) that the ulid package reads from
// each run name given on the command line, one a line.
// node ulid_time.cjs <node_modules> NAME...
"use strict";
const path = require("path");
const [, , modules, ...names] = process.argv;
const { decodeTime } = require(path.join(modules, "ulid"));
for (const name of names) console.log(decodeTime(name));
