'use strict';
// The typesetting engine host. It reads requests from standard input and writes one answer per
// request to standard output; both are frames of a 4-byte big-endian length and UTF-8 JSON.
//   request: {"markup": text, "files": [{"path": text, "data": Base64}]}
//   answer:  {"pdf": Base64} or {"errors": [text, ...]}
// One compiler lives for the whole process, so the fonts are loaded once. The process ends when
// its input ends. The back end starts it confined (no system fonts, no network, a workspace root
// that does not exist), so only the files of a request can be read.

const path = require('node:path');
const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

const root = process.argv[2] || path.join(process.cwd(), 'root');
const mainPath = path.join(root, 'main.typ');
const compiler = NodeCompiler.create({ workspace: root });

// A path relative to the root with only plain components; anything else is left out.
function cleanRelative(p) {
  if (typeof p !== 'string' || p === '' || p.startsWith('/') || p.includes('\\') || p.includes('\0')) {
    return null;
  }
  const parts = p.split('/');
  if (parts.some((c) => c === '' || c === '.' || c === '..')) return null;
  return path.join(root, ...parts);
}

// The messages inside a Rust debug rendering of diagnostics: each `message: "…"`, unescaped.
function debugMessages(text) {
  const out = [];
  const re = /message: "((?:[^"\\]|\\.)*)"/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    out.push(
      m[1].replace(/\\(u\{([0-9a-fA-F]+)\}|.)/g, (_, esc, hex) => {
        if (hex) return String.fromCodePoint(parseInt(hex, 16));
        return { n: '\n', t: '\t', r: '\r', 0: '\0' }[esc] ?? esc;
      }),
    );
  }
  return out.length ? out : [text];
}

function diagnosticMessages(error) {
  const list = error.shortDiagnostics || [];
  // The binding appends the hints to the message; only the message is wanted.
  const messages = list.map((d) => String(d && d.message !== undefined ? d.message : d).replace(/, hints: [\s\S]*$/, ''));
  return messages.length ? messages : [String(error.kind || 'compilation failed')];
}

function handle(request) {
  compiler.resetShadow();
  for (const file of request.files || []) {
    const target = cleanRelative(file && file.path);
    if (target === null || target === mainPath || typeof file.data !== 'string') continue;
    compiler.mapShadow(target, Buffer.from(file.data, 'base64'));
  }
  compiler.mapShadow(mainPath, Buffer.from(String(request.markup ?? ''), 'utf8'));
  try {
    const result = compiler.compile({ mainFilePath: mainPath });
    const error = result.takeError();
    if (error) return { errors: diagnosticMessages(error) };
    try {
      const pdf = compiler.pdf(result.result, { pdfStandard: 'a-2b' });
      return { pdf: Buffer.from(pdf).toString('base64') };
    } catch (e) {
      return { errors: debugMessages(String((e && e.message) || e)) };
    }
  } finally {
    compiler.resetShadow();
    compiler.evictCache(10);
  }
}

function writeFrame(value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length, 0);
  process.stdout.write(Buffer.concat([head, body]));
}

let pending = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  while (pending.length >= 4) {
    const length = pending.readUInt32BE(0);
    if (pending.length < 4 + length) break;
    const body = pending.subarray(4, 4 + length);
    pending = pending.subarray(4 + length);
    let answer;
    try {
      answer = handle(JSON.parse(body.toString('utf8')));
    } catch (e) {
      answer = { errors: [String((e && e.message) || e)] };
    }
    writeFrame(answer);
  }
});
process.stdin.on('end', () => process.exit(0));
