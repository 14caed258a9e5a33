// What of dropped or pasted data is a web address to import.

// The address in dropped or pasted data: the first address of a URI list,
// else the text itself when it is one address and nothing more.
export function droppedAddress(data: Pick<DataTransfer, "getData">): string {
  const uris = data
    .getData("text/uri-list")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#"));
  const text = uris[0] ?? data.getData("text/plain").trim();
  return /^https?:\/\/\S+$/i.test(text) ? text : "";
}
