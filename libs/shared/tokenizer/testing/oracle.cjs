// The reference encoders for the tokenizer tests, run by node with the
// oracle packages' node_modules folder on NODE_PATH:
//
//   node oracle.cjs MODE TOKENIZER_JSON LINES_FILE
//
// Prints one JSON line per input line ("\n"-separated, the last empty line
// left out). Modes:
//   encode       ids of the native reference package (special tokens added)
//   encode-js    ids of its pure JavaScript port
//   normalize    the native package's normalizer output
//   pair         {"ids","types"} of each line paired with its reverse
//                (the line's characters in reverse order)
//   save OUT     re-saves the file through the native package instead
'use strict';
const fs = require('fs');

async function main() {
  const [mode, file, input] = process.argv.slice(2);
  const lines = mode === 'save' ? [] : fs.readFileSync(input, 'utf8').split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const out = [];
  if (mode === 'encode-js') {
    const { Tokenizer } = require('@huggingface/tokenizers');
    const json = JSON.parse(fs.readFileSync(file, 'utf8'));
    const tok = new Tokenizer(json, {});
    for (const line of lines) out.push(JSON.stringify(tok.encode(line).ids));
  } else {
    const { Tokenizer } = require('tokenizers');
    const tok = Tokenizer.fromFile(file);
    if (mode === 'save') {
      tok.save(input);
      return;
    }
    if (mode === 'normalize') {
      const normalizer = tok.getNormalizer();
      for (const line of lines) out.push(JSON.stringify(normalizer ? normalizer.normalizeString(line) : line));
    } else if (mode === 'encode') {
      const encodings = await tok.encodeBatch(lines);
      for (const e of encodings) out.push(JSON.stringify(e.getIds()));
    } else if (mode === 'pair') {
      for (const line of lines) {
        const e = await tok.encode(line, Array.from(line).reverse().join(''));
        out.push(JSON.stringify({ ids: e.getIds(), types: e.getTypeIds() }));
      }
    } else {
      throw new Error('unknown mode ' + mode);
    }
  }
  process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
