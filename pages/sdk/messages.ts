// The page kit's comparison of stream messages, which needs no framework.

// Whether two messages of a stream say the same: plain data (protocol
// messages and their lists, maps, bytes and big integers) compared field by
// field. Messages nest only as deep as their types do.
export function sameMessage(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const list = Array.isArray(a);
  const bytes = ArrayBuffer.isView(a);
  if (list !== Array.isArray(b) || bytes !== ArrayBuffer.isView(b)) return false;
  if (list || bytes) {
    const x = a as ArrayLike<unknown>;
    const y = b as ArrayLike<unknown>;
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!sameMessage(x[i], y[i])) return false;
    return true;
  }
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const y = b as Record<string, unknown>;
  return keys.every((k) => Object.prototype.hasOwnProperty.call(y, k) && sameMessage((a as Record<string, unknown>)[k], y[k]));
}
