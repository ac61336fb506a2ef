'use strict';
// The typesetting engine host. It reads requests from standard input and writes one answer per
// request to standard output. Both ways a frame is a 4-byte big-endian length and a body; the
// body is a 4-byte big-endian length, a UTF-8 JSON head of that length, and the raw bytes the
// head declares, one after the other:
//   request: {"markup": size, "files": [{"path": text, "size": size}, ...]}, then the markup's
//            UTF-8 bytes and each file's bytes in the head's order
//   answer:  {"pdf": size, "missing": [text, ...]} and the PDF's bytes, or {"errors": [text, ...]}
//            and nothing; "missing" lists the characters no font has, printed as U+FFFD
// A file whose path ends in ".drawing.typ" is a drawing: see DRAWING below.
// The bytes travel as they are, so large pictures and PDFs cost no text encoding either way.
// One compiler lives for the whole process, so the fonts are loaded once; a second one that also
// knows the fallback fonts (the folder of links the back end names) is made the first time a text
// needs a character the built-in fonts lack, so an ordinary export never waits for them. The process ends when
// its input ends. The back end starts it confined (no system fonts, no network, a workspace root
// that does not exist), so only the files of a request can be read.

const path = require('node:path');
const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

const root = process.argv[2] || path.join(process.cwd(), 'root');
const fallbackFolder = process.argv[3] || '';
const mainPath = path.join(root, 'main.typ');
const builtIn = NodeCompiler.create({ workspace: root });
let withFallback = null;
const compilers = () => (withFallback ? [builtIn, withFallback] : [builtIn]);

// A request file with this ending is typeset first; its first page is mapped as plain SVG under
// the same path ending in ".svg" instead.
const DRAWING = '.drawing.typ';

// Typst's fallback takes each character from the first font that has it; one that none has stands
// as the replacement mark, which the fallback fonts carry.
const REPLACEMENT = '\uFFFD';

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

// The characters that a PDF/A failure names as not displayable, e.g.
//   PDF/A-2b error: the text `"\u{378}"` could not be displayed with font `"Libertinus Serif"`
// where the text is written in Rust's escaped form. Empty when any message is of another kind.
function undisplayable(messages) {
  const found = new Set();
  for (const m of messages) {
    const hit = /the text `"((?:[^"\\]|\\.)*)"` could not be displayed/.exec(m);
    if (!hit) return [];
    const text = hit[1].replace(/\\(u\{([0-9a-fA-F]+)\}|.)/g, (_, esc, hex) =>
      hex ? String.fromCodePoint(parseInt(hex, 16)) : ({ n: '\n', t: '\t', r: '\r', 0: '\0' }[esc] ?? esc),
    );
    for (const c of text) if (c.codePointAt(0) > 0x7f && !/\s/u.test(c)) found.add(c);
  }
  return [...found];
}

function diagnosticMessages(error) {
  const list = error.shortDiagnostics || [];
  // The binding appends the hints to the message; only the message is wanted.
  const messages = list.map((d) => String(d && d.message !== undefined ? d.message : d).replace(/, hints: [\s\S]*$/, ''));
  return messages.length ? messages : [String(error.kind || 'compilation failed')];
}

// The head and the byte ranges of one request body; throws when they do not add up exactly.
function readRequest(body) {
  if (body.length < 4) throw new Error('bad request frame');
  const headLength = body.readUInt32BE(0);
  if (headLength > body.length - 4) throw new Error('bad request frame');
  const head = JSON.parse(body.toString('utf8', 4, 4 + headLength));
  const size = (n) => {
    if (!Number.isSafeInteger(n) || n < 0) throw new Error('bad request frame');
    return n;
  };
  let at = 4 + headLength;
  const take = (n) => {
    if (n > body.length - at) throw new Error('bad request frame');
    at += n;
    return body.subarray(at - n, at);
  };
  const markup = take(size(head && head.markup));
  const files = [];
  for (const file of Array.isArray(head.files) ? head.files : []) {
    files.push({ path: file && file.path, data: take(size(file && file.size)) });
  }
  if (at !== body.length) throw new Error('bad request frame');
  return { markup, files };
}

// The answer to one request. The shadow files stay mapped until `clear` runs, which the caller
// does once the answer is written.
function attempt(compiler, request, markup) {
  compiler.resetShadow();
  for (const file of request.files) {
    const target = cleanRelative(file.path);
    if (target === null || target === mainPath) continue;
    compiler.mapShadow(target, file.data);
  }
  // A drawing is typeset on its own and handed to the main source as a picture of outlines, so
  // its words are shapes on the page and never part of the text a reader copies.
  for (const file of request.files) {
    const source = cleanRelative(file.path);
    if (source === null || !source.endsWith(DRAWING)) continue;
    const drawn = compiler.compile({ mainFilePath: source });
    const failed = drawn.takeError();
    if (failed) return { errors: diagnosticMessages(failed) };
    compiler.mapShadow(source.slice(0, -'.typ'.length) + '.svg', Buffer.from(compiler.plainSvg(drawn.result), 'utf8'));
  }
  compiler.mapShadow(mainPath, markup);
  const result = compiler.compile({ mainFilePath: mainPath });
  const error = result.takeError();
  if (error) return { errors: diagnosticMessages(error) };
  try {
    return { pdf: compiler.pdf(result.result, { pdfStandard: 'a-2b' }) };
  } catch (e) {
    return { errors: debugMessages(String((e && e.message) || e)) };
  }
}

function handle(request) {
  let markup = request.markup;
  let compiler = builtIn;
  const missing = [];
  for (let round = 0; ; ++round) {
    const out = attempt(compiler, request, markup);
    if (out.pdf) return { head: { pdf: out.pdf.length, missing }, data: out.pdf };
    const chars = undisplayable(out.errors);
    if (chars.length === 0 || round >= 3) return { head: { errors: out.errors } };
    if (compiler === builtIn && fallbackFolder) {
      withFallback ??= NodeCompiler.create({ workspace: root, fontArgs: [{ fontPaths: [fallbackFolder] }] });
      compiler = withFallback;
      continue;
    }
    // Characters no font has; every other text stays as written.
    let text = markup.toString('utf8');
    for (const c of chars) {
      if (c === REPLACEMENT) return { head: { errors: out.errors } };
      text = text.split(c).join(REPLACEMENT);
      missing.push(c);
    }
    markup = Buffer.from(text, 'utf8');
  }
}

// No file of a request outlives it, and old cache entries go; done after the answer is on its
// way, so the back end does not wait for it.
function clear() {
  for (const compiler of compilers()) {
    compiler.resetShadow();
    compiler.evictCache(10);
  }
}

function writeFrame({ head, data }) {
  const text = Buffer.from(JSON.stringify(head), 'utf8');
  const size = data ? data.length : 0;
  const lengths = Buffer.alloc(8);
  lengths.writeUInt32BE(4 + text.length + size, 0);
  lengths.writeUInt32BE(text.length, 4);
  // One write of all parts; the PDF is not copied into a joined buffer.
  process.stdout.cork();
  process.stdout.write(lengths);
  process.stdout.write(text);
  if (size) process.stdout.write(data);
  process.stdout.uncork();
}

// Incoming chunks are kept as a list and joined once a whole frame is there.
let chunks = [];
let buffered = 0;
process.stdin.on('data', (chunk) => {
  chunks.push(chunk);
  buffered += chunk.length;
  while (buffered >= 4) {
    if (chunks[0].length < 4) chunks = [Buffer.concat(chunks)];
    const length = chunks[0].readUInt32BE(0);
    if (buffered < 4 + length) break;
    const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, buffered);
    const body = all.subarray(4, 4 + length);
    const rest = all.subarray(4 + length);
    chunks = rest.length ? [rest] : [];
    buffered = rest.length;
    let answer;
    try {
      answer = handle(readRequest(body));
    } catch (e) {
      answer = { head: { errors: [String((e && e.message) || e)] } };
    }
    writeFrame(answer);
    try {
      clear();
    } catch {
      process.exit(1);  // files that could not be unmapped must not meet the next request
    }
  }
});
process.stdin.on('end', () => process.exit(0));
