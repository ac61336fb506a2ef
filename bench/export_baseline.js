'use strict';
// The engine's own compile of one export's markup and files, in one process: the baseline of
// the full export. Usage: node export_baseline.js <engine folder> <source folder>
// The source folder holds main.typ and the files under their paths. The first compile is done at
// once and printed as {"first_ms": …}; then each line read from standard input runs one more and
// prints {"ms": …, "bytes": …}, so the caller can take turns with its own runs under the same load.
// Ends with its input.
const fs = require('node:fs');
const path = require('node:path');
const [engineDir, sourceDir] = process.argv.slice(2);
const { NodeCompiler } = require(path.join(engineDir, 'node_modules', '@myriaddreamin', 'typst-ts-node-compiler'));

const root = path.join(sourceDir, 'root-not-created');
const files = [];
(function collect(dir, rel) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const r = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) collect(path.join(dir, entry.name), r);
    else files.push([r, fs.readFileSync(path.join(dir, entry.name))]);
  }
})(sourceDir, '');

// The same calls as the engine makes for one request.
const compiler = NodeCompiler.create({ workspace: root });
function once() {
  const start = process.hrtime.bigint();
  compiler.resetShadow();
  for (const [rel, data] of files) compiler.mapShadow(path.join(root, rel), data);
  const result = compiler.compile({ mainFilePath: path.join(root, 'main.typ') });
  const error = result.takeError();
  if (error) throw new Error(JSON.stringify(error.shortDiagnostics));
  const pdf = compiler.pdf(result.result, { pdfStandard: 'a-2b' });
  compiler.resetShadow();
  compiler.evictCache(10);
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, bytes: pdf.length };
}
process.stdout.write(JSON.stringify({ first_ms: once().ms }) + '\n');
process.stdin.on('data', (chunk) => {
  for (const byte of chunk) if (byte === 0x0a) process.stdout.write(JSON.stringify(once()) + '\n');
});
