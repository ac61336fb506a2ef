// The one way the interface reaches the back end. Components never know how calls travel: in the
// window, through the web view's message handler with reply; served by the test bridge, by
// posting to its /invoke/ address with the session cookie. Either way a call resolves with the
// command's answer (an ArrayBuffer for raw bytes) or rejects with the plain rejection text.

type Reply = { ok: unknown } | { okBytes: string } | { err: unknown }

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

function webViewHandler(): MessageHandler | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: { pexa?: MessageHandler } } }
  return w.webkit?.messageHandlers?.pexa
}

// A failure of the transport itself still reaches callers as a plain string.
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

// What a reply from the window's message handler means: the answer, or a thrown rejection text.
export function settleReply<T>(message: unknown): T {
  const reply = parsedReply(message)
  if (reply && typeof reply === 'object') {
    if ('err' in reply) throw text((reply as { err: unknown }).err)
    if ('ok' in reply) return (reply as { ok: unknown }).ok as T
    if ('okBytes' in reply && typeof (reply as { okBytes: unknown }).okBytes === 'string')
      return bytesOf((reply as { okBytes: string }).okBytes) as T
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

// Replies from this size on are parsed in a task of their own, after the one that received them,
// so the page can paint and take a key in between instead of doing both in one long step.
const PARSE_APART_FROM = 256 * 1024

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = webViewHandler()
  let reply: unknown
  if (handler) {
    try {
      reply = await handler.postMessage({ name, args })
    } catch (e) {
      throw text(e)
    }
    if (typeof reply === 'string' && reply.length >= PARSE_APART_FROM) await new Promise((next) => setTimeout(next, 0))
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
