// Reads asset.bin beside this page as many times as the scheme page reads
// its asset, and says how fast. XMLHttpRequest: fetch() refuses file://.
(async () => {
  const report = (what) => window.webkit.messageHandlers.report.postMessage(what);
  const read = (i) => new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", "asset.bin?" + i);
    request.responseType = "arraybuffer";
    request.onload = () => resolve(request.response ? request.response.byteLength : 0);
    request.onerror = () => reject(new Error("read failed"));
    request.send();
  });
  const rounds = 5;
  let bytes = 0;
  const start = performance.now();
  try {
    for (let i = 0; i < rounds; i++) bytes += await read(i);
    report("asset MB/s " + (bytes / 1e6 / ((performance.now() - start) / 1000)).toFixed(1));
    report("asset bytes " + bytes);
  } catch (error) {
    report("failed " + error.message);
  }
  report("ready");
})();
