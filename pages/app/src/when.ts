// The "when" conditions plugins attach to commands, read the way the host
// reads them: the part of the Common Expression Language manifests use, over
// the host's table of variables, with three outcomes. A variable the page
// does not know is unknown, so a condition it cannot settle is offered and
// the host, which knows the target better, has the last word.

export enum WhenResult {
  False = 0,
  True = 1,
  Unknown = 2,
}

// The variables a condition may read, by their qualified names.
export const kWhenVariables = [
  "target.isRoot",
  "target.isFolder",
  "target.isMultiple",
  "target.isNote",
  "target.isFile",
  "target.contentType",
  "target.noteType",
  "target.properties",
  "target.versions",
  "version.kind",
  "version.isLive",
  "window.isVaultOpen",
  "window.isVaultReady",
  "window.isTabOpen",
  "window.isFieldFocused",
  "window.isPaletteOpen",
  "app.platform",
  "config",
] as const;

export type WhenValues = Partial<Record<(typeof kWhenVariables)[number], unknown>>;

// --- Tokens -------------------------------------------------------------------

type Token =
  | { t: "num"; v: number }
  | { t: "str"; v: string }
  | { t: "id"; v: string }
  | { t: "op"; v: string }
  | { t: "end" };

const kOps = ["&&", "||", "==", "!=", "<=", ">=", "<", ">", "!", "(", ")", "[", "]", "{", "}", ".", ",", ":", "?", "+", "-", "*", "/", "%"];

class WhenSyntaxError extends Error {}

function readString(text: string, at: number): [string, number] {
  let raw = false;
  if (text[at] === "r" || text[at] === "R") {
    raw = true;
    at++;
  }
  const quote = text[at];
  const triple = text.startsWith(quote.repeat(3), at);
  const close = triple ? quote.repeat(3) : quote;
  let i = at + close.length;
  let out = "";
  for (;;) {
    if (i >= text.length) throw new WhenSyntaxError("a text has no end");
    if (text.startsWith(close, i)) return [out, i + close.length];
    const ch = text[i];
    if (ch === "\\" && !raw) {
      const next = text[i + 1];
      const simple: Record<string, string> = { n: "\n", t: "\t", r: "\r", "\\": "\\", '"': '"', "'": "'", "`": "`", "?": "?", a: "\x07", b: "\b", f: "\f", v: "\v" };
      if (next in simple) {
        out += simple[next];
        i += 2;
      } else if (next === "u" || next === "x") {
        const len = next === "u" ? 4 : 2;
        out += String.fromCodePoint(parseInt(text.slice(i + 2, i + 2 + len), 16));
        i += 2 + len;
      } else if (next === "U") {
        out += String.fromCodePoint(parseInt(text.slice(i + 2, i + 10), 16));
        i += 10;
      } else {
        throw new WhenSyntaxError("an unknown escape");
      }
      continue;
    }
    out += ch;
    i++;
  }
}

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (/\s/.test(ch)) {
      i++;
      continue;
    }
    if ((ch === "r" || ch === "R") && (text[i + 1] === '"' || text[i + 1] === "'")) {
      const [v, next] = readString(text, i);
      tokens.push({ t: "str", v });
      i = next;
      continue;
    }
    if (ch === '"' || ch === "'") {
      const [v, next] = readString(text, i);
      tokens.push({ t: "str", v });
      i = next;
      continue;
    }
    const number = /^(0x[0-9a-fA-F]+|\d+(\.\d+)?([eE][+-]?\d+)?)[uU]?/.exec(text.slice(i));
    if (number && /\d/.test(ch)) {
      tokens.push({ t: "num", v: Number(number[1]) });
      i += number[0].length;
      continue;
    }
    const ident = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(i));
    if (ident) {
      tokens.push({ t: "id", v: ident[0] });
      i += ident[0].length;
      continue;
    }
    const op = kOps.find((o) => text.startsWith(o, i));
    if (!op) throw new WhenSyntaxError(`an unexpected ${ch}`);
    tokens.push({ t: "op", v: op });
    i += op.length;
  }
  tokens.push({ t: "end" });
  return tokens;
}

// --- Syntax -------------------------------------------------------------------

type Node =
  | { k: "lit"; v: unknown }
  | { k: "ident"; name: string }
  | { k: "select"; of: Node; field: string }
  | { k: "index"; of: Node; at: Node }
  | { k: "call"; name: string; target?: Node; args: Node[] }
  | { k: "unary"; op: string; of: Node }
  | { k: "binary"; op: string; left: Node; right: Node }
  | { k: "cond"; test: Node; yes: Node; no: Node }
  | { k: "list"; items: Node[] }
  | { k: "map"; entries: [Node, Node][] };

class Parser {
  private at = 0;
  constructor(private readonly tokens: Token[]) {}

  private peek(): Token {
    return this.tokens[this.at];
  }
  private isOp(v: string): boolean {
    const t = this.peek();
    return t.t === "op" && t.v === v;
  }
  private isWord(v: string): boolean {
    const t = this.peek();
    return t.t === "id" && t.v === v;
  }
  private take(v: string) {
    if (!this.isOp(v)) throw new WhenSyntaxError(`expected ${v}`);
    this.at++;
  }

  whole(): Node {
    const node = this.expr();
    if (this.peek().t !== "end") throw new WhenSyntaxError("text after the expression");
    return node;
  }

  private expr(): Node {
    const test = this.or();
    if (!this.isOp("?")) return test;
    this.at++;
    const yes = this.or();
    this.take(":");
    return { k: "cond", test, yes, no: this.expr() };
  }
  private or(): Node {
    let left = this.and();
    while (this.isOp("||")) {
      this.at++;
      left = { k: "binary", op: "||", left, right: this.and() };
    }
    return left;
  }
  private and(): Node {
    let left = this.relation();
    while (this.isOp("&&")) {
      this.at++;
      left = { k: "binary", op: "&&", left, right: this.relation() };
    }
    return left;
  }
  private relation(): Node {
    let left = this.sum();
    for (;;) {
      const t = this.peek();
      const op = t.t === "op" && ["==", "!=", "<", "<=", ">", ">="].includes(t.v) ? t.v : t.t === "id" && t.v === "in" ? "in" : "";
      if (!op) return left;
      this.at++;
      left = { k: "binary", op, left, right: this.sum() };
    }
  }
  private sum(): Node {
    let left = this.product();
    while (this.isOp("+") || this.isOp("-")) {
      const op = (this.tokens[this.at++] as { v: string }).v;
      left = { k: "binary", op, left, right: this.product() };
    }
    return left;
  }
  private product(): Node {
    let left = this.unary();
    while (this.isOp("*") || this.isOp("/") || this.isOp("%")) {
      const op = (this.tokens[this.at++] as { v: string }).v;
      left = { k: "binary", op, left, right: this.unary() };
    }
    return left;
  }
  private unary(): Node {
    if (this.isOp("!") || this.isOp("-")) {
      const op = (this.tokens[this.at++] as { v: string }).v;
      return { k: "unary", op, of: this.unary() };
    }
    return this.member();
  }
  private args(): Node[] {
    this.take("(");
    const args: Node[] = [];
    if (!this.isOp(")")) {
      args.push(this.expr());
      while (this.isOp(",")) {
        this.at++;
        args.push(this.expr());
      }
    }
    this.take(")");
    return args;
  }
  private member(): Node {
    let node = this.primary();
    for (;;) {
      if (this.isOp(".")) {
        this.at++;
        const t = this.peek();
        if (t.t !== "id") throw new WhenSyntaxError("expected a name after the dot");
        this.at++;
        if (this.isOp("(")) node = { k: "call", name: t.v, target: node, args: this.args() };
        else node = { k: "select", of: node, field: t.v };
      } else if (this.isOp("[")) {
        this.at++;
        const at = this.expr();
        this.take("]");
        node = { k: "index", of: node, at };
      } else {
        return node;
      }
    }
  }
  private primary(): Node {
    const t = this.peek();
    if (t.t === "num" || t.t === "str") {
      this.at++;
      return { k: "lit", v: t.v };
    }
    if (t.t === "id") {
      this.at++;
      if (t.v === "true" || t.v === "false") return { k: "lit", v: t.v === "true" };
      if (t.v === "null") return { k: "lit", v: null };
      if (this.isOp("(")) return { k: "call", name: t.v, args: this.args() };
      return { k: "ident", name: t.v };
    }
    if (this.isOp("(")) {
      this.at++;
      const node = this.expr();
      this.take(")");
      return node;
    }
    if (this.isOp("[")) {
      this.at++;
      const items: Node[] = [];
      while (!this.isOp("]")) {
        items.push(this.expr());
        if (!this.isOp(",")) break;
        this.at++;
      }
      this.take("]");
      return { k: "list", items };
    }
    if (this.isOp("{")) {
      this.at++;
      const entries: [Node, Node][] = [];
      while (!this.isOp("}")) {
        const key = this.expr();
        this.take(":");
        entries.push([key, this.expr()]);
        if (!this.isOp(",")) break;
        this.at++;
      }
      this.take("}");
      return { k: "map", entries };
    }
    if (this.isWord("in")) throw new WhenSyntaxError("in needs a left side");
    throw new WhenSyntaxError("an expression is missing");
  }
}

// --- Values -------------------------------------------------------------------

const kUnknown = Symbol("unknown");
const kError = Symbol("error");
type Value = unknown;

const isMap = (v: Value): v is Record<string, Value> => typeof v === "object" && v !== null && !Array.isArray(v);
const isBad = (v: Value) => v === kUnknown || v === kError;
// An unknown operand wins over an error, as partial evaluation has it.
const worst = (...vs: Value[]) => (vs.includes(kUnknown) ? kUnknown : kError);

function equal(a: Value, b: Value): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => equal(x, b[i]));
  if (isMap(a) && isMap(b)) {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => k in b && equal(a[k], b[k]));
  }
  return a === b;
}

// The variable a dotted path of names reads, longest name first.
function variableOf(names: string[]): [string, string[]] | undefined {
  for (let n = names.length; n > 0; n--) {
    const name = names.slice(0, n).join(".");
    if ((kWhenVariables as readonly string[]).includes(name)) return [name, names.slice(n)];
  }
  return undefined;
}

// The names of select(select(ident)) from the root, or none for another shape.
function pathOf(node: Node): string[] | undefined {
  if (node.k === "ident") return [node.name];
  if (node.k === "select") {
    const base = pathOf(node.of);
    return base ? [...base, node.field] : undefined;
  }
  return undefined;
}

type Scope = { values: WhenValues; locals: Map<string, Value> };

function field(of: Value, key: Value): Value {
  if (isBad(of)) return of;
  if (isBad(key)) return key;
  if (isMap(of)) return typeof key === "string" && Object.hasOwn(of, key) ? of[key] : kError;
  if (Array.isArray(of)) return typeof key === "number" && Number.isInteger(key) && key >= 0 && key < of.length ? of[key] : kError;
  return kError;
}

function evaluate(node: Node, scope: Scope): Value {
  switch (node.k) {
    case "lit":
      return node.v;
    case "ident":
    case "select": {
      const path = pathOf(node);
      if (path && scope.locals.has(path[0])) {
        return path.slice(1).reduce<Value>((v, f) => field(v, f), scope.locals.get(path[0]));
      }
      const found = path ? variableOf(path) : undefined;
      if (found) {
        const [name, rest] = found;
        if (!Object.hasOwn(scope.values, name)) return kUnknown;
        return rest.reduce<Value>((v, f) => field(v, f), scope.values[name as keyof WhenValues]);
      }
      if (node.k === "ident") return kError;
      return field(evaluate(node.of, scope), node.field);
    }
    case "index":
      return field(evaluate(node.of, scope), evaluate(node.at, scope));
    case "list": {
      const items = node.items.map((n) => evaluate(n, scope));
      return items.some(isBad) ? worst(...items) : items;
    }
    case "map": {
      const out: Record<string, Value> = {};
      for (const [k, v] of node.entries) {
        const key = evaluate(k, scope);
        const value = evaluate(v, scope);
        if (isBad(key) || isBad(value)) return worst(key, value);
        out[String(key)] = value;
      }
      return out;
    }
    case "unary": {
      const v = evaluate(node.of, scope);
      if (isBad(v)) return v;
      if (node.op === "!") return typeof v === "boolean" ? !v : kError;
      return typeof v === "number" ? -v : kError;
    }
    case "cond": {
      const test = evaluate(node.test, scope);
      if (isBad(test)) return test;
      if (typeof test !== "boolean") return kError;
      return evaluate(test ? node.yes : node.no, scope);
    }
    case "binary":
      return binary(node.op, node.left, node.right, scope);
    case "call":
      return call(node, scope);
  }
}

function binary(op: string, leftNode: Node, rightNode: Node, scope: Scope): Value {
  const left = evaluate(leftNode, scope);
  if (op === "&&" || op === "||") {
    const settles = op === "||";
    if (left === settles) return settles;
    const right = evaluate(rightNode, scope);
    if (right === settles) return settles;
    if (isBad(left) || isBad(right)) return worst(left, right);
    if (typeof left !== "boolean" || typeof right !== "boolean") return kError;
    return !settles;
  }
  const right = evaluate(rightNode, scope);
  if (isBad(left) || isBad(right)) return worst(left, right);
  switch (op) {
    case "==":
      return equal(left, right);
    case "!=":
      return !equal(left, right);
    case "in":
      if (Array.isArray(right)) return right.some((x) => equal(x, left));
      if (isMap(right)) return typeof left === "string" && Object.hasOwn(right, left);
      return kError;
    case "<":
    case "<=":
    case ">":
    case ">=": {
      const comparable = (typeof left === "number" && typeof right === "number") || (typeof left === "string" && typeof right === "string");
      if (!comparable) return kError;
      const l = left as number | string;
      const r = right as number | string;
      return op === "<" ? l < r : op === "<=" ? l <= r : op === ">" ? l > r : l >= r;
    }
    case "+":
      if (typeof left === "number" && typeof right === "number") return left + right;
      if (typeof left === "string" && typeof right === "string") return left + right;
      if (Array.isArray(left) && Array.isArray(right)) return [...left, ...right];
      return kError;
    default: {
      if (typeof left !== "number" || typeof right !== "number") return kError;
      if (op === "-") return left - right;
      if (op === "*") return left * right;
      if (right === 0) return kError;
      return op === "/" ? left / right : left % right;
    }
  }
}

const kMacros = ["exists", "all", "exists_one", "filter", "map"];

function call(node: Extract<Node, { k: "call" }>, scope: Scope): Value {
  // has(a.b): whether the field is there, without failing on its absence.
  if (node.name === "has" && !node.target && node.args.length === 1 && node.args[0].k === "select") {
    const arg = node.args[0];
    const of = evaluate(arg.of, scope);
    if (isBad(of)) return of;
    return isMap(of) ? Object.hasOwn(of, arg.field) : kError;
  }
  if (kMacros.includes(node.name) && node.target && node.args.length === 2 && node.args[0].k === "ident") {
    const list = evaluate(node.target, scope);
    if (isBad(list)) return list;
    const items = Array.isArray(list) ? list : isMap(list) ? Object.keys(list) : undefined;
    if (!items) return kError;
    const name = node.args[0].name;
    const each = items.map((item) => {
      const locals = new Map(scope.locals);
      locals.set(name, item);
      return evaluate(node.args[1], { values: scope.values, locals });
    });
    if (node.name === "map") return each.some(isBad) ? worst(...each) : each;
    if (node.name === "exists" && each.includes(true)) return true;
    if (node.name === "all" && each.includes(false)) return false;
    if (each.some(isBad)) return worst(...each);
    if (each.some((v) => typeof v !== "boolean")) return kError;
    if (node.name === "exists") return false;
    if (node.name === "all") return true;
    if (node.name === "exists_one") return each.filter((v) => v === true).length === 1;
    return items.filter((_, i) => each[i] === true);
  }
  const args = [...(node.target ? [node.target] : []), ...node.args].map((n) => evaluate(n, scope));
  if (args.some(isBad)) return worst(...args);
  const [self, arg] = args;
  switch (node.name) {
    case "size":
      if (typeof self === "string") return [...self].length;
      if (Array.isArray(self)) return self.length;
      if (isMap(self)) return Object.keys(self).length;
      return kError;
    case "contains":
    case "startsWith":
    case "endsWith":
      if (typeof self !== "string" || typeof arg !== "string") return kError;
      return node.name === "contains" ? self.includes(arg) : node.name === "startsWith" ? self.startsWith(arg) : self.endsWith(arg);
    case "matches":
      if (typeof self !== "string" || typeof arg !== "string") return kError;
      try {
        return new RegExp(arg, "u").test(self);
      } catch {
        return kError;
      }
    case "string":
      return typeof self === "string" || typeof self === "number" || typeof self === "boolean" ? String(self) : kError;
    case "int":
      if (typeof self === "number") return Math.trunc(self);
      if (typeof self === "string" && /^[+-]?\d+$/.test(self)) return Number(self);
      return kError;
    case "double":
      if (typeof self === "number") return self;
      if (typeof self === "string" && self.trim() !== "" && !Number.isNaN(Number(self))) return Number(self);
      return kError;
    case "lowerAscii":
      return typeof self === "string" ? self.toLowerCase() : kError;
    case "upperAscii":
      return typeof self === "string" ? self.toUpperCase() : kError;
    default:
      return kError;
  }
}

// --- Conditions -------------------------------------------------------------------

const parsed = new Map<string, Node | null>();

// The outcome of a condition over the values the page knows: an empty text
// is true; a text that does not parse, or a value of the wrong kind, false;
// a variable left out is unknown unless the rest settles the outcome.
export function evaluateWhen(text: string, values: WhenValues): WhenResult {
  if (text.trim() === "") return WhenResult.True;
  let node = parsed.get(text);
  if (node === undefined) {
    try {
      node = new Parser(tokenize(text)).whole();
    } catch {
      node = null;
    }
    parsed.set(text, node);
  }
  if (node === null) return WhenResult.False;
  const v = evaluate(node, { values, locals: new Map() });
  if (v === kUnknown) return WhenResult.Unknown;
  return v === true ? WhenResult.True : WhenResult.False;
}
