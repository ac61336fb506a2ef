// The one way the interface reaches the back end. Components never know how calls travel: in the
// window, through the web view's message handler with reply; served by the test bridge, by
// posting to its /invoke/ address with the session cookie. Either way a call resolves with the
// command's answer (an ArrayBuffer for raw bytes) or rejects with a CommandRejection, the code and
// detail the command refused with; a failure of the transport itself rejects with its text.

type Reply = { ok: unknown } | { okBytes: string } | { err: unknown }

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

function webViewHandler(): MessageHandler | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: { pexa?: MessageHandler } } }
  return w.webkit?.messageHandlers?.pexa
}

// A command's refusal as it crossed: a code of the table of codes, and the detail that goes with
// it (the host's message after "provider_error", the locked file after "foreign_lock"), null for
// none. logic/errors.ts turns it into the text a screen shows.
export class CommandRejection extends Error {
  readonly code: string
  readonly detail: string | null

  constructor(code: string, detail: string | null) {
    super(detail === null ? code : `${code}: ${detail}`)
    this.name = 'CommandRejection'
    this.code = code
    this.detail = detail
  }
}

// The rejection a reply's "err" member holds, or undefined when it is not one.
function rejectionOf(err: unknown): CommandRejection | undefined {
  if (err === null || typeof err !== 'object') return undefined
  const { code, detail } = err as { code?: unknown; detail?: unknown }
  if (typeof code !== 'string' || !(detail === null || detail === undefined || typeof detail === 'string')) return undefined
  return new CommandRejection(code, detail ?? null)
}

// A failure of the transport itself reaches callers as a plain string.
function text(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}

// The window's reply channel cannot carry binary values, so raw bytes arrive as Base64 text.
function bytesOf(base64: string): ArrayBuffer {
  const raw = atob(base64)
  const out = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
  return out.buffer
}

// The window hands every reply over as one JSON text: parsing it here is far cheaper than the
// back end building a JavaScript object that WebKit then copies across to the page.
function parsedReply(reply: unknown): unknown {
  if (typeof reply !== 'string') return reply
  try {
    return JSON.parse(reply)
  } catch {
    throw 'invalid reply from the command bridge'
  }
}

// What a reply from the window's message handler means: the answer, or a thrown CommandRejection.
export function settleReply<T>(message: unknown): T {
  const reply = parsedReply(message)
  if (reply && typeof reply === 'object') {
    if ('err' in reply) throw rejectionOf((reply as { err: unknown }).err) ?? 'invalid reply from the command bridge'
    if ('ok' in reply) return (reply as { ok: unknown }).ok as T
    if ('okBytes' in reply && typeof (reply as { okBytes: unknown }).okBytes === 'string') return bytesOf((reply as { okBytes: string }).okBytes) as T
  }
  throw 'invalid reply from the command bridge'
}

async function viaTestBridge(name: string, args: Record<string, unknown>): Promise<Reply> {
  let response: Response
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      credentials: 'same-origin',
    })
  } catch (e) {
    throw text(e)
  }
  if (!response.ok) throw `command bridge answered ${response.status}`
  const type = response.headers.get('Content-Type') ?? ''
  if (type.startsWith('application/octet-stream')) return { ok: await response.arrayBuffer() }
  return (await response.json()) as Reply
}

// Replies from this size on are parsed after the task that received them, a slice of a task at a
// time, so the page paints and takes keys in between instead of parsing megabytes in one step.
const PARSE_APART_FROM = 256 * 1024
const SLICE_CHARS = 128 * 1024

const nextTask = () => new Promise((next) => setTimeout(next, 0))

// The end of the string that starts at `quote`, past its closing quote; -1 if it has none.
function pastString(text: string, quote: number): number {
  let j = quote
  for (;;) {
    j = text.indexOf('"', j + 1)
    if (j < 0) return -1
    let backslashes = 0
    while (text.charCodeAt(j - 1 - backslashes) === 92) backslashes++
    if (backslashes % 2 === 0) return j + 1
  }
}

// Where a list's text that may stop inside an element has its last comma between two elements
// (-1 if none), and where the list closes (-1 if not in this text).
function listMarks(text: string): { lastComma: number; close: number } {
  let depth = 0
  let lastComma = -1
  for (let i = 0; i < text.length;) {
    const c = text.charCodeAt(i)
    if (c === 34) {
      i = pastString(text, i)
      if (i < 0) break
      continue
    }
    if (c === 123 || c === 91) depth++
    else if (c === 125 || c === 93) depth--
    else if (c === 44 && depth === 0) lastComma = i
    if (depth < 0) return { lastComma, close: i }
    i++
  }
  return { lastComma, close: -1 }
}

// The answers that can be long: a list (`{"ok":[…]}`), or an object whose first member is one
// (`{"ok":{"documents":[…],…}}`).
const LONG_HEAD = /^\{"ok":(?:\{("[A-Za-z_]+"):)?\[/

// A long answer read a part at a time, as the pieces arrive or in slices: each part's whole
// elements are parsed in the task that took it in, so no step takes in the whole answer. Anything
// else, or an answer that does not read, is parsed whole by the caller, failing as it always did.
class AnswerReader {
  private pending = ''
  private started = false
  private key: string | undefined
  // The answer is not one to read a part at a time.
  declined = false
  private readonly list: unknown[] = []
  // How an element of the list begins, behind the comma before it ('},{"doc_id":'): where it
  // stands last in a part, the part is cut there without being read through character by
  // character, which in the page costs a good part of what parsing it costs.
  private boundary: string | undefined

  take(part: string): void {
    if (this.declined) return
    let text = this.pending + part
    if (!this.started) {
      const head = LONG_HEAD.exec(text)
      if (!head) {
        if (text.length >= 64) this.declined = true
        else this.pending = text
        return
      }
      this.key = head[1]
      text = text.slice(head[0].length)
      this.started = true
      const firstKey = /^\{"[A-Za-z_]+":/.exec(text)
      if (firstKey) this.boundary = '},' + firstKey[0]
    }
    // The mark's quote is a real one (inside a string it would stand escaped), so the mark stands
    // between two objects of some list; what comes before it parses as a list of whole elements
    // only when that list is this one. Otherwise the part is read through.
    const mark = this.boundary === undefined ? -1 : text.lastIndexOf(this.boundary)
    if (mark > 0 && this.parse(text.slice(0, mark + 1))) {
      this.pending = text.slice(mark + 2)
      return
    }
    const { lastComma } = listMarks(text)
    if (lastComma < 0) {
      this.pending = text
      return
    }
    this.declined = !this.parse(text.slice(0, lastComma))
    this.pending = text.slice(lastComma + 1)
  }

  // The answer once every part is in; undefined when it has to be parsed whole.
  finish(): { ok: unknown } | undefined {
    if (this.declined || !this.started) return undefined
    const { lastComma, close } = listMarks(this.pending)
    if (close < 0 || lastComma >= 0) return undefined
    const last = this.pending.slice(0, close)
    // After a comma an element must follow: "[1,]" is not a list.
    if (last.trim() === '' ? this.list.length > 0 : !this.parse(last)) return undefined
    const tail = this.pending.slice(close + 1)
    if (this.key === undefined) return tail === '}' ? { ok: this.list } : undefined
    if (!tail.endsWith('}')) return undefined
    try {
      const rest = JSON.parse(`{${this.key}:0${tail.slice(0, -1)}`) as Record<string, unknown>
      const name = JSON.parse(this.key) as string
      // A member named twice takes its last value in one parse; leave that to one parse.
      if (rest[name] !== 0) return undefined
      rest[name] = this.list
      return { ok: rest }
    } catch {
      return undefined
    }
  }

  private parse(elements: string): boolean {
    if (elements.trim() === '') return false
    try {
      const part = JSON.parse(`[${elements}]`) as unknown[]
      for (const item of part) this.list.push(item)
      return true
    } catch {
      return false
    }
  }
}

async function parsedInSlices(reply: string): Promise<unknown> {
  const reader = new AnswerReader()
  for (let at = 0; at < reply.length; at += SLICE_CHARS) {
    if (at > 0) await nextTask()
    reader.take(reply.slice(at, at + SLICE_CHARS))
    if (reader.declined) return reply
  }
  return reader.finish() ?? reply
}

// A large answer comes as a note of how many pieces it has; each piece crosses as a step of its
// own, so neither the window nor the page stalls for the whole of it at once.
const PIECES = /^\{"pieces":(\d+),"answer":(\d+)\}$/
// Asked for a few at a time: asked all at once, their replies arrive as one burst that the page
// takes in without a frame between them.
const PIECES_IN_FLIGHT = 3

async function piecedReply(handler: MessageHandler, reply: unknown): Promise<unknown> {
  if (typeof reply !== 'string' || reply.length > 64) return reply
  const note = PIECES.exec(reply)
  if (!note) return reply
  const answer = Number(note[2])
  const count = Number(note[1])
  const pieces: string[] = new Array<string>(count)
  const reader = new AnswerReader()
  let asked = 0
  let read = 0
  const fetcher = async () => {
    while (asked < count) {
      const piece = asked++
      const p = await handler.postMessage({ name: 'framework:answer_piece', args: { answer, piece } })
      if (typeof p !== 'string') throw 'invalid reply from the command bridge'
      pieces[piece] = p
      while (read < count && pieces[read] !== undefined) reader.take(pieces[read++])
    }
  }
  await Promise.all(Array.from({ length: Math.min(PIECES_IN_FLIGHT, count) }, fetcher))
  return reader.finish() ?? pieces.join('')
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = webViewHandler()
  let reply: unknown
  if (handler) {
    try {
      reply = await handler.postMessage({ name, args })
      reply = await piecedReply(handler, reply)
    } catch (e) {
      throw text(e)
    }
    if (typeof reply === 'string' && reply.length >= PARSE_APART_FROM) {
      await nextTask()
      reply = await parsedInSlices(reply)
    }
  } else {
    reply = await viaTestBridge(name, args)
  }
  return settleReply<T>(reply)
}

// Calls one of the window layer's own commands ("dialog.open", "opener.open_url", …).
export function invokeFramework<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`framework:${name}`, args)
}

// The URL under which the page loads a local file (a repository image): the local-file scheme
// in the window, /asset/ on the test bridge.
export function localFileUrl(absolutePath: string): string {
  const encoded = encodeURIComponent(absolutePath)
  if (!webViewHandler() && typeof location !== 'undefined' && /^https?:$/.test(location.protocol)) {
    return `/asset/${encoded}`
  }
  return `asset://localhost/${encoded}`
}
