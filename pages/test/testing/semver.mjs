// Whether a version satisfies an npm "engines" range: the forms package
// manifests use (||, space-joined comparators, ^, ~, x-ranges, hyphen ranges).
function parse(text) {
  const m = /^v?(\d+|x|\*)(?:\.(\d+|x|\*))?(?:\.(\d+|x|\*))?/.exec(text.trim());
  if (!m) throw new Error(`not a version: ${text}`);
  const num = (s) => (s === undefined || s === "x" || s === "*" ? undefined : Number(s));
  return [num(m[1]), num(m[2]), num(m[3])];
}
function cmp(a, b) {
  for (let i = 0; i < 3; i++) if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) < (b[i] ?? 0) ? -1 : 1;
  return 0;
}
function bump(v, at) {
  const out = [v[0] ?? 0, v[1] ?? 0, v[2] ?? 0];
  out[at] += 1;
  for (let i = at + 1; i < 3; i++) out[i] = 0;
  return out;
}
// The [low, high) bounds of one comparator.
function comparator(text, version) {
  const m = /^(\^|~|>=|<=|>|<|=)?\s*(.+)$/.exec(text);
  const op = m[1] ?? "";
  const v = parse(m[2]);
  const full = [v[0] ?? 0, v[1] ?? 0, v[2] ?? 0];
  switch (op) {
    case ">=": return cmp(version, full) >= 0;
    case ">": return v[1] === undefined ? cmp(version, bump(v, 0)) >= 0 : cmp(version, full) > 0;
    case "<=": return v[1] === undefined ? cmp(version, bump(v, 0)) < 0 : cmp(version, full) <= 0;
    case "<": return cmp(version, full) < 0;
    case "^": {
      const at = v[0] !== 0 || v[1] === undefined ? 0 : v[1] !== 0 || v[2] === undefined ? 1 : 2;
      return cmp(version, full) >= 0 && cmp(version, bump(v, at)) < 0;
    }
    case "~": return cmp(version, full) >= 0 && cmp(version, bump(v, v[1] === undefined ? 0 : 1)) < 0;
    default: {
      if (v[0] === undefined) return true;
      const at = v[1] === undefined ? 0 : v[2] === undefined ? 1 : -1;
      if (at < 0) return cmp(version, full) === 0;
      return cmp(version, full) >= 0 && cmp(version, bump(v, at)) < 0;
    }
  }
}
export function satisfies(versionText, range) {
  const version = parse(versionText);
  return range.split("||").some((part) => {
    const p = part.trim();
    if (p === "" || p === "*") return true;
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(p);
    if (hyphen) return comparator(`>=${hyphen[1]}`, version) && comparator(`<=${hyphen[2]}`, version);
    const tokens = p.replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1").split(/\s+/);
    return tokens.every((t) => comparator(t, version));
  });
}
