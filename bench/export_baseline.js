'use strict';
// The engine's own compile of one export's markup and files, in one process: the baseline of
// the full export. Usage: node export_baseline.js <engine folder> <source folder> <runs>
// The source folder holds main.typ and the files under their paths. Prints
// {"first_ms": …, "median_ms": …, "bytes": …} (the median over the runs after the first).
const fs = require('node:fs');
const path = require('node:path');
const [engineDir, sourceDir, runsText] = process.argv.slice(2);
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

const compiler = NodeCompiler.create({ workspace: root });
function once() {
  const start = process.hrtime.bigint();
  compiler.resetShadow();
  for (const [rel, data] of files) compiler.mapShadow(path.join(root, rel), data);
  const result = compiler.compile({ mainFilePath: path.join(root, 'main.typ') });
  const error = result.takeError();
  if (error) throw new Error(JSON.stringify(error.shortDiagnostics));
  const pdf = compiler.pdf(result.result, { pdfStandard: 'a-2b' });
  compiler.evictCache(10);
  return [Number(process.hrtime.bigint() - start) / 1e6, pdf.length];
}
const [first] = once();
const times = [];
let bytes = 0;
for (let i = 0; i < Number(runsText || 7); i++) {
  const [ms, size] = once();
  times.push(ms);
  bytes = size;
}
times.sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ first_ms: first, median_ms: times[Math.floor(times.length / 2)], bytes }) + '\n');
