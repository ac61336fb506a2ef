import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../bridge'
import { catalogue } from '../../i18n'
import { createStores } from '../stores/index'
import { exportFileName, exportStrings, missingCharacterNames, renderExportDiagrams } from './exportPdf'
import type { DocumentMeta, DocumentSummary } from '../types/repository'

const t = (key: string, values?: Record<string, unknown>) => (values ? catalogue.global.t(key, values) : catalogue.global.t(key))
const noon = new Date('2026-03-05T23:30:00-02:00') // 2026-03-06 in UTC
const docs = (supersedes: string | null): DocumentSummary[] =>
  [{ doc_id: 'POL-002', title: 'Next', status: 'released', path: '/r/POL-002.md', supersedes }] as DocumentSummary[]
const meta = (status: string, extra: Partial<DocumentMeta> = {}) => ({ doc_id: 'POL-001', version: '1.2', status, ...extra }) as DocumentMeta

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})

describe('export labels', () => {
  it('fill all 39 keys and the history step from the catalogue of the current language', () => {
    for (const lang of ['en', 'de', 'fr', 'it', 'es']) {
      catalogue.global.locale.value = lang
      const s = exportStrings(t, meta('released'), [], lang, noon)
      expect(Object.keys(s)).toHaveLength(41)
      for (const [key, value] of Object.entries({ ...s, ...s.role_words })) {
        if (key === 'watermark' || key === 'role_words') continue
        expect(typeof value, `${lang} ${key}`).toBe('string')
        // A missing catalogue key would come back as the key itself.
        expect(value, `${lang} ${key}`).not.toMatch(/^(export|meta|wiki|readiness|role)\./)
      }
      expect(s.lang).toBe(lang)
    }
  })

  it('take the German texts in German', () => {
    catalogue.global.locale.value = 'de'
    const s = exportStrings(t, meta('released'), [], 'de', noon)
    expect(s).toMatchObject({
      status_value: 'Freigegeben',
      annex_title: 'Verifikationsanhang',
      signed_by: 'Signiert von',
      also_approved_by: 'Ebenfalls freigegeben von',
      clauses: 'Behandelte Normabschnitte',
      process: 'Prozess',
      rendered_note: 'Von pexa aus der signierten Freigabe erzeugt am 2026-03-06.',
      watermark: null,
    })
    expect(s.role_words).toEqual({ reader: 'Leser', author: 'Autor', reviewer: 'Prüfer', approver: 'Freigeber', admin: 'Administrator' })
    catalogue.global.locale.value = 'fr'
    expect(exportStrings(t, meta('released'), [], 'fr', noon).annex_intro).toContain('indépendamment de pexa.')
  })

  it.each([
    ['released, superseded', 'released', 'POL-001 v1.2', 'Superseded'],
    ['released, superseded by a link written with leading white space', 'released', ' POL-001 v1.2', 'Superseded'],
    ['retired and superseded', 'retired', 'POL-001', 'Superseded'],
    ['retired', 'retired', 'POL-0011', 'Retired'],
    ['released', 'released', null, null],
  ])('watermark of a %s document', (_, status, supersedes, word) => {
    const s = exportStrings(t, meta(status), docs(supersedes), 'en', noon)
    expect(s.watermark).toBe(word)
    expect(s.status_value).toBe(word ?? 'Released')
  })

  it.each([
    [meta('released'), 'POL-001-v1.2.pdf'],
    [{ doc_id: 'POL-001', status: 'released' } as DocumentMeta, 'POL-001-v0.pdf'],
    [{ version: '2.0' } as DocumentMeta, 'document-v2.0.pdf'],
    [undefined, 'document-v0.pdf'],
  ])('proposes a file name', (m, name) => {
    expect(exportFileName(m)).toBe(name)
  })
})

describe('export drawings', () => {
  it('draw each source under a fresh id and keep a failed one as an empty position', async () => {
    const ids: string[] = []
    const initialize = vi.fn()
    const renderer = {
      initialize,
      render: vi.fn(async (id: string, source: string) => {
        ids.push(id)
        if (source === 'bad') {
          const left = document.createElement('div')
          left.id = id
          document.body.append(left)
          throw new Error('parse error')
        }
        return { svg: `<svg>${source}</svg>` }
      }),
    }
    const load = async () => renderer as never
    expect(await renderExportDiagrams(['a', 'bad', 'c'], load)).toEqual(['<svg>a</svg>', '', '<svg>c</svg>'])
    expect(await renderExportDiagrams(['d'], load)).toEqual(['<svg>d</svg>'])
    const numbers = ids.map((id) => Number(id.replace('pexa-export-diagram-', '')))
    expect(ids.every((id) => id.startsWith('pexa-export-diagram-'))).toBe(true)
    expect(numbers.slice(1)).toEqual(numbers.slice(0, -1).map((n) => n + 1))
    expect(document.getElementById(ids[1])).toBeNull()
    expect(initialize.mock.calls[0][0]).toMatchObject({
      startOnLoad: false,
      securityLevel: 'strict',
      theme: 'default',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      class: { htmlLabels: false },
    })
  })

  it('load no renderer for no sources, and print sources as code when it fails to load', async () => {
    const load = vi.fn(async () => {
      throw new Error('chunk failed')
    })
    expect(await renderExportDiagrams([], load)).toEqual([])
    expect(load).not.toHaveBeenCalled()
    expect(await renderExportDiagrams(['a'], load)).toEqual([])
  })
})

describe('the root export', () => {
  const mocked = vi.mocked(invoke)
  const opened = {
    meta: { doc_id: 'POL-001', version: '1.0', title: 'Policy', status: 'released' },
    body_html: '<p>x</p>',
    repo: { branch: 'main', short_commit: 'abc1234', changed_by: null, changed_at: null },
    file_name: 'POL-001.md',
  }

  async function rootWith(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const calls: [string, Record<string, unknown>][] = []
    mocked.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
      calls.push([name, args])
      const h = handlers[name]
      if (!h) throw 'not_available'
      return h(args) as never
    })
    const r = createStores()
    await r.document.showDocument('/repo/POL-001.md')
    calls.length = 0
    return { r, calls }
  }

  it('sends the labels, the drawings and the file name, and is busy meanwhile', async () => {
    let release: (v: unknown) => void = () => {}
    const { r, calls } = await rootWith({
      open_document: () => opened,
      verify_document: () => ({ status: 'verified' }),
      version_history: () => [],
      diagram_sources: () => {
        throw 'read_failed'
      },
      export_pdf: () => new Promise((resolve) => (release = resolve)),
    })
    r.messages.errorCode.value = { code: 'old', detail: null }
    const running = r.editing.exportDocument()
    await vi.waitFor(() => expect(calls.map(([n]) => n)).toEqual(['diagram_sources', 'export_pdf']))
    expect(r.editing.exporting.value).toBe(true)
    expect(r.messages.errorCode.value).toBeNull()
    await r.editing.exportDocument() // a second press while busy does nothing
    expect(calls).toHaveLength(2)
    const args = calls[1][1]
    expect(args.docPath).toBe('/repo/POL-001.md')
    expect(args.diagrams).toEqual([])
    expect(args.fileName).toBe('POL-001-v1.0.pdf')
    expect((args.strings as Record<string, unknown>).lang).toBe('en')
    release({ path: '/out/POL-001-v1.0.pdf', missing_characters: [] })
    await running
    expect(r.editing.exporting.value).toBe(false)
    expect(r.editing.exportNotice.value).toBeNull()
  })

  it('names the characters the saved PDF printed as the replacement mark, until the next export', async () => {
    let missing = ['\u0378', '\u{E0001}']
    const { r } = await rootWith({
      open_document: () => opened,
      verify_document: () => ({ status: 'verified' }),
      version_history: () => [],
      diagram_sources: () => [],
      export_pdf: () => ({ path: '/out/x.pdf', missing_characters: missing }),
    })
    await r.editing.exportDocument()
    expect(r.editing.exportNotice.value).toBe('U+0378, U+E0001')
    missing = []
    await r.editing.exportDocument()
    expect(r.editing.exportNotice.value).toBeNull()
    expect(missingCharacterNames(['a'])).toBe('U+0061')
  })

  it('opens the written file and its folder again without naming either, a refusal in the banner', async () => {
    const { r, calls } = await rootWith({
      open_document: () => opened,
      verify_document: () => ({ status: 'verified' }),
      version_history: () => [],
      diagram_sources: () => [],
      export_pdf: () => ({ path: '/out/x.pdf', missing_characters: [] }),
      open_exported_pdf: () => null,
      show_exported_folder: () => {
        throw 'export_failed'
      },
    })
    await r.editing.exportDocument()
    expect(r.editing.exportedTo.value).toBe('/out/x.pdf')
    await r.editing.openExported()
    expect(r.messages.errorCode.value).toBeNull()
    await r.editing.showExportedFolder()
    expect(calls.slice(-2)).toEqual([
      ['open_exported_pdf', {}],
      ['show_exported_folder', {}],
    ])
    expect(r.messages.errorCode.value).toEqual({ code: 'export_failed', detail: null })
  })

  it('shows a refusal in the banner and clears the busy flag', async () => {
    const { r } = await rootWith({
      open_document: () => opened,
      verify_document: () => ({ status: 'verified' }),
      version_history: () => [],
      diagram_sources: () => [],
      export_pdf: () => {
        throw 'release_unverified'
      },
    })
    await r.editing.exportDocument()
    expect(r.messages.errorCode.value).toEqual({ code: 'release_unverified', detail: null })
    expect(r.editing.exporting.value).toBe(false)
  })
})
