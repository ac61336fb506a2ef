import { afterEach, describe, expect, it, vi } from 'vitest'
import { CommandRejection, invoke, invokeFramework, localFileUrl } from './bridge'

type Global = { webkit?: unknown }

function inWebView(reply: (message: unknown) => Promise<unknown>) {
  const postMessage = vi.fn(reply)
  ;(globalThis as Global).webkit = { messageHandlers: { pexa: { postMessage } } }
  return postMessage
}

function onTestBridge(body: BodyInit, type: string, status = 200) {
  const fetchMock = vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': type } }))
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

afterEach(() => {
  delete (globalThis as Global).webkit
  vi.unstubAllGlobals()
})

describe('invoke in the web view', () => {
  it('posts name and arguments and resolves with the answer', async () => {
    const post = inWebView(async () => ({ ok: '0.2.0' }))
    await expect(invoke('core_version')).resolves.toBe('0.2.0')
    expect(post).toHaveBeenCalledWith({ name: 'core_version', args: {} })
  })

  it('resolves null answers, and raw bytes sent as Base64 as an ArrayBuffer', async () => {
    inWebView(async () => ({ ok: null }))
    await expect(invoke('abandon_draft', { repoPath: '/r', docId: 'POL-001' })).resolves.toBeNull()
    inWebView(async () => ({ okBytes: 'AAH/' }))
    const buffer = (await invoke('read_import_file', { path: '/a' })) as ArrayBuffer
    expect(buffer).toBeInstanceOf(ArrayBuffer)
    expect(Array.from(new Uint8Array(buffer))).toEqual([0, 1, 255])
    inWebView(async () => ({ okBytes: '' }))
    expect((await invoke<ArrayBuffer>('read_import_file', { path: '/empty' })).byteLength).toBe(0)
  })

  it('rejects with the code and detail, and with the plain text when the transport fails', async () => {
    inWebView(async () => ({ err: { code: 'no_identity', detail: null } }))
    await expect(invoke('approve_document')).rejects.toEqual(new CommandRejection('no_identity', null))
    inWebView(async () => ({ err: { code: 'provider_error', detail: 'a: b' } }))
    const refused = await invoke('protect_main').catch((e: unknown) => e)
    expect(refused).toBeInstanceOf(CommandRejection)
    expect(refused).toMatchObject({ code: 'provider_error', detail: 'a: b' })
    // A rejection in any other shape is no answer of the back end.
    for (const err of ['no_identity', { code: 7, detail: null }, { code: 'x', detail: 3 }, null]) {
      inWebView(async () => ({ err }))
      await expect(invoke('approve_document')).rejects.toBe('invalid reply from the command bridge')
    }
    inWebView(async () => {
      throw new Error('handler gone')
    })
    await expect(invoke('core_version')).rejects.toBe('handler gone')
    inWebView(async () => 42)
    await expect(invoke('core_version')).rejects.toBeTypeOf('string')
  })

  it('parses replies handed over as one JSON text, answers, bytes and rejections alike', async () => {
    const list = Array.from({ length: 3 }, (_, i) => ({ doc_id: `POL-00${i}`, title: 'Qualit\u00e4t "\u2026"', draft: false }))
    inWebView(async () => JSON.stringify({ ok: list }))
    await expect(invoke('search_documents', { repoPath: '/r', query: 'q' })).resolves.toEqual(list)
    inWebView(async () => '{"ok":null}')
    await expect(invoke('abandon_draft')).resolves.toBeNull()
    inWebView(async () => '{"okBytes":"AAH/"}')
    expect(Array.from(new Uint8Array(await invoke<ArrayBuffer>('read_import_file', { path: '/a' })))).toEqual([0, 1, 255])
    inWebView(async () => '{"err":{"code":"not_in_git_repo","detail":null}}')
    await expect(invoke('open_repository', { path: '/x' })).rejects.toEqual(new CommandRejection('not_in_git_repo', null))
    inWebView(async () => '{"ok":')
    await expect(invoke('core_version')).rejects.toBe('invalid reply from the command bridge')
    inWebView(async () => '"0.2.0"')
    await expect(invoke('core_version')).rejects.toBe('invalid reply from the command bridge')
  })

  it('parses a large reply in a later task, with the same answer and rejection', async () => {
    const list = Array.from({ length: 3000 }, (_, i) => ({ doc_id: `PRO-${i}`, snippets: ['Qualit\u00e4t '.repeat(10)] }))
    const reply = JSON.stringify({ ok: list })
    expect(reply.length).toBeGreaterThan(256 * 1024)
    inWebView(async () => reply)
    await expect(invoke('search_documents', { repoPath: '/r', query: 'q' })).resolves.toEqual(list)
    inWebView(async () => reply.slice(0, -1))
    await expect(invoke('search_documents', { repoPath: '/r', query: 'q' })).rejects.toBe('invalid reply from the command bridge')
  })

  it('reads a large list answer in slices exactly as one parse would, and a malformed one fails alike', async () => {
    // Texts that a slice boundary must not cut inside: quotes, escapes, brackets and commas.
    const tricky = ['a","b', 'back\\', 'q\\"', '[{,}]', '\u00e4 \u2026', '']
    const list = Array.from({ length: 6000 }, (_, i) => ({ doc_id: `PRO-${i}`, snippets: [tricky[i % tricky.length], `${i}`], n: [i, [i]] }))
    const whole = JSON.stringify({ ok: list })
    const cases: [string, string, unknown][] = [
      ['a list', whole, list],
      ['a large object', JSON.stringify({ ok: { items: list } }), { items: list }],
      ['a list followed by more', `${whole.slice(0, -1)},"x":[1,2]}`, list],
    ]
    for (const [what, reply, answer] of cases) {
      expect(reply.length, what).toBeGreaterThan(256 * 1024)
      inWebView(async () => reply)
      await expect(invoke('search_documents'), what).resolves.toEqual(answer)
    }
    for (const bad of [
      `${whole.slice(0, -2)},]}`,
      whole.replace('"PRO-3000"', '"PRO-3000'),
      whole.replace(',{"doc_id":"PRO-10"', ',{{"doc_id":"PRO-10"'),
      whole.replace(',{"doc_id":"PRO-20"', ',]{"doc_id":"PRO-20"'),
    ]) {
      inWebView(async () => bad)
      await expect(invoke('search_documents')).rejects.toBe('invalid reply from the command bridge')
    }
  })

  // Thousands of cuts through a 6,000-row answer take seconds on a busy machine, not five.
  it('reads a large answer from the pieces the window holds exactly as one parse would, wherever they are cut', async () => {
    const tricky = ['a","b', 'back\\', 'q\\"', '[{,}]', '\u00e4 \u2026', '']
    const list = Array.from({ length: 6000 }, (_, i) => ({ doc_id: `PRO-${i}`, snippets: [tricky[i % tricky.length], `${i}`], n: [i, [i]] }))
    const whole = JSON.stringify({ ok: list })
    const nested = Array.from({ length: 3000 }, (_, i) => ({
      doc_id: `PRO-${i}`,
      title: i % 3 ? 'x},{"doc_id":"y' : '',
      parts: [{ doc_id: `A-${i}` }, { doc_id: `B-${i}`, parts: [{ doc_id: 'C' }, { doc_id: 'D' }] }],
    }))
    const windowSide = (text: string, cuts: number[], lose?: number) =>
      inWebView(async (message) => {
        const { name, args } = message as { name: string; args: { answer: number; piece: number } }
        if (name !== 'framework:answer_piece') return `{"pieces":${cuts.length - 1},"answer":7}`
        if (args.answer !== 7 || args.piece === lose) throw 'answer piece no longer held'
        return text.slice(cuts[args.piece], cuts[args.piece + 1])
      })
    // Cuts inside the head, inside strings and escapes, on commas, and one piece per few characters.
    const cutsOf = (text: string, step: number, first = 3) => [
      0,
      first,
      ...Array.from({ length: Math.floor(text.length / step) }, (_, i) => first + (i + 1) * step).filter((c) => c < text.length),
      text.length,
    ]
    const cases: [string, string, unknown][] = [
      ['a list', whole, list],
      ['a large object', JSON.stringify({ ok: { items: list } }), { items: list }],
      ['a list followed by more', `${whole.slice(0, -1)},"x":[1,2]}`, list],
      [
        'a repository',
        JSON.stringify({ ok: { documents: list, drafts: [{ doc_id: 'X', n: [1] }], current_branch: null } }),
        { documents: list, drafts: [{ doc_id: 'X', n: [1] }], current_branch: null },
      ],
      ['a member named twice', `{"ok":{"items":${JSON.stringify(list)},"items":[1]}}`, { items: [1] }],
      // Where an element begins is looked for by its first member: it also stands inside elements
      // and inside strings, where no cut may be made.
      ['elements holding their own kind', JSON.stringify({ ok: nested }), nested],
    ]
    for (const [what, text, answer] of cases) {
      for (const step of [65_536, 4_099, 997]) {
        const post = windowSide(text, cutsOf(text, step))
        await expect(invoke('search_documents'), `${what} / ${step}`).resolves.toEqual(answer)
        const asked = post.mock.calls.slice(1).map(([m]) => (m as { args: { piece: number } }).args.piece)
        expect(asked, what).toEqual(Array.from({ length: cutsOf(text, step).length - 1 }, (_, i) => i))
      }
    }
    for (const bad of [
      `${whole.slice(0, -2)},]}`,
      whole.replace('[{', '[,{'),
      whole.replace('"PRO-3000"', '"PRO-3000'),
      whole.replace(',{"doc_id":"PRO-20"', ',]{"doc_id":"PRO-20"'),
    ]) {
      windowSide(bad, cutsOf(bad, 4_099))
      await expect(invoke('search_documents')).rejects.toBe('invalid reply from the command bridge')
    }
    windowSide(whole, cutsOf(whole, 65_536), 2)
    await expect(invoke('search_documents')).rejects.toBe('answer piece no longer held')
    // Only the note itself starts the asking; an answer that merely contains its words does not.
    const post = inWebView(async () => JSON.stringify({ ok: '{"pieces":2,"answer":1}' }))
    await expect(invoke('core_version')).resolves.toBe('{"pieces":2,"answer":1}')
    expect(post).toHaveBeenCalledTimes(1)
  }, 30_000)

  it('sends framework commands through the same handler', async () => {
    const post = inWebView(async () => ({ ok: null }))
    await invokeFramework('opener.open_url', { url: 'https://example.org' })
    expect(post).toHaveBeenCalledWith({ name: 'framework:opener.open_url', args: { url: 'https://example.org' } })
  })
})

describe('invoke on the test bridge', () => {
  it('posts the arguments as JSON to the command address', async () => {
    const fetchMock = onTestBridge(JSON.stringify({ ok: [1, 2] }), 'application/json')
    await expect(invoke('stat_import_files', { paths: ['/a'] })).resolves.toEqual([1, 2])
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/invoke/stat_import_files')
    expect(init.method).toBe('POST')
    expect(JSON.parse(init.body as string)).toEqual({ paths: ['/a'] })
  })

  it('answers raw bytes as an ArrayBuffer and rejections with their code and detail', async () => {
    onTestBridge(new Uint8Array([7, 8]), 'application/octet-stream')
    const buffer = (await invoke('read_import_file', { path: '/a' })) as ArrayBuffer
    expect(Array.from(new Uint8Array(buffer))).toEqual([7, 8])
    onTestBridge(JSON.stringify({ err: { code: 'read_failed', detail: null } }), 'application/json')
    await expect(invoke('read_import_file', { path: '/a' })).rejects.toEqual(new CommandRejection('read_failed', null))
    onTestBridge('forbidden', 'text/plain', 403)
    await expect(invoke('core_version')).rejects.toBe('command bridge answered 403')
  })
})

describe('localFileUrl', () => {
  it('uses the local-file scheme in the web view', () => {
    inWebView(async () => null)
    expect(localFileUrl('/home/a b/repo/assets/x.png')).toBe('asset://localhost/%2Fhome%2Fa%20b%2Frepo%2Fassets%2Fx.png')
  })

  it('uses the bridge address when served over http', () => {
    expect(location.protocol).toBe('http:')
    expect(localFileUrl('/r/assets/#1.png')).toBe('/asset/%2Fr%2Fassets%2F%231.png')
  })
})
