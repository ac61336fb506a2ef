import { describe, expect, it } from 'vitest'
import { fromMarkdown } from 'mdast-util-from-markdown'
import type { Nodes } from 'mdast'
import {
  addCandidates,
  coverPage,
  defaultRoute,
  isRunnable,
  newRow,
  noteText,
  proposedSupersedes,
  runImport,
  sizeText,
  titleFromFileName,
  type ImportDeps,
  type ImportRow,
  type PickedImportFile,
} from './importRows'
import type { DocumentSummary } from '../types/repository'

const file = (name: string, size = 10, sha256: string | null = null, path = `/in/${name}`): PickedImportFile => ({
  path,
  name,
  size,
  sha256,
})
const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}${JSON.stringify(params)}` : key)

describe('rows as they are added', () => {
  it.each([
    { size: 2_097_152, large: false, tooLarge: false, runnable: true },
    { size: 2_097_153, large: true, tooLarge: false, runnable: true },
    { size: 26_214_400, large: true, tooLarge: false, runnable: true },
    { size: 26_214_401, large: false, tooLarge: true, runnable: false },
  ])('$size bytes', ({ size, large, tooLarge, runnable }) => {
    const row = newRow(file('a.docx', size), [])
    expect([row.large, row.tooLarge, isRunnable(row)]).toEqual([large, tooLarge, runnable])
  })

  it.each([
    ['Quality_manual--issue_B.final.docx', 'Quality manual issue B final'],
    ['.docx', '.docx'],
    ['  spaced   name .txt', 'spaced name'],
    ['scan.pdf', 'scan'],
  ])('%s is titled %s', (name, title) => expect(titleFromFileName(name)).toBe(title))

  it.each([
    ['scan.pdf', 'adopt'],
    ['Handbook.docx', 'convert'],
    ['.md', 'adopt'],
  ])('%s starts as %s', (name, route) => expect(defaultRoute(name)).toBe(route))

  it.each([
    [0, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [26_214_401, '25.0 MB'],
  ])('sizeText(%d) = %s', (size, text) => expect(sizeText(size)).toBe(text))

  it('adds each path once', () => {
    const rows: ImportRow[] = []
    addCandidates(rows, [file('a.docx'), file('b.pdf'), file('a.docx')], [])
    addCandidates(rows, [file('b.pdf'), file('c.txt')], [])
    expect(rows.map((r) => r.name)).toEqual(['a.docx', 'b.pdf', 'c.txt'])
    expect(rows.map((r) => r.route)).toEqual(['convert', 'adopt', 'convert'])
  })
})

describe('proposedSupersedes', () => {
  const doc = (id: string, sha: string | null, status = 'released', supersedes: string | null = null): DocumentSummary => ({
    doc_id: id,
    title: id,
    status,
    path: `/r/${id}.md`,
    imported_sha256: sha,
    supersedes,
  })
  it.each([
    { what: 'the earlier import', docs: [doc('POL-001', 'aa'), doc('PRO-004', 'ff')], sha: 'ff', want: 'PRO-004' },
    { what: 'no hash', docs: [doc('PRO-004', 'ff')], sha: null, want: null },
    { what: 'no match', docs: [doc('PRO-004', 'ff')], sha: 'ee', want: null },
    { what: 'already replaced', docs: [doc('PRO-004', 'ff'), doc('PRO-009', null, 'released', 'PRO-004 v1.0')], sha: 'ff', want: null },
    { what: 'replaced by a draft only', docs: [doc('PRO-004', 'ff'), doc('PRO-009', null, 'draft', 'PRO-004 v1.0')], sha: 'ff', want: 'PRO-004' },
    {
      what: 'the next match',
      docs: [doc('PRO-004', 'ff'), doc('PRO-007', 'ff'), doc('PRO-009', null, 'released', 'PRO-004')],
      sha: 'ff',
      want: 'PRO-007',
    },
  ])('$what', ({ docs, sha, want }) => expect(proposedSupersedes(sha, docs)).toBe(want))
})

describe('coverPage', () => {
  const tr = (key: string, params?: Record<string, unknown>) =>
    key === 'import.coverIntro' ? `This adopts “${params?.file}” as-is.` : key === 'import.attachmentLabel' ? 'Attachment' : key

  function kinds(node: Nodes, out: string[] = []): string[] {
    out.push(node.type)
    if ('children' in node) for (const c of node.children) kinds(c as Nodes, out)
    return out
  }

  it('writes the title and the file name as literal text', () => {
    const name = 'Evil\n# [x](y) <b>bold</b> {{guidance}}.pdf'
    const body = coverPage('  Plan {{x}} [a](b) #  ', name, tr)
    const lines = body.split('\n')
    expect(lines[0].startsWith('# ')).toBe(true)
    expect(lines.filter((l) => l.startsWith('This adopts'))).toHaveLength(1)
    expect(body.split('{{')).toHaveLength(2)
    expect(body.endsWith('**Attachment:** {{attachment}}\n')).toBe(true)
    const tree = fromMarkdown(body)
    const types = kinds(tree)
    expect(types.filter((k) => k === 'heading')).toHaveLength(1)
    expect(types).not.toContain('link')
    expect(types).not.toContain('html')
    const text = (n: Nodes): string => ('value' in n ? String(n.value) : 'children' in n ? n.children.map((c) => text(c as Nodes)).join('') : '')
    expect(text(tree.children[0] as Nodes)).toBe('Plan {{x}} [a](b) #')
    expect(text(tree.children[1] as Nodes)).toBe('This adopts “Evil # [x](y) <b>bold</b> {{guidance}}.pdf” as-is.')
  })
})

describe('noteText', () => {
  it.each([
    [{ kind: 'converter', detail: 'Unrecognised style' }, 'Unrecognised style'],
    [{ kind: 'converter' }, ''],
    [{ kind: 'imageSkipped', detail: 'image/gif' }, 'import.noteImageSkipped{"type":"image/gif"}'],
    [{ kind: 'imageSkipped' }, 'import.noteImageSkipped{"type":"?"}'],
    [{ kind: 'encoding' }, 'import.noteEncoding{"encoding":"?"}'],
    [{ kind: 'frontmatter' }, 'import.noteFrontmatter'],
  ] as const)('%j', (note, text) => expect(noteText(note, t)).toBe(text))
})

describe('runImport', () => {
  function deps(failures: Record<string, unknown> = {}) {
    const calls: { name: string; args: Record<string, unknown> }[] = []
    let inFlight = 0
    let overlapped = false
    let nextId = 1
    const d: ImportDeps = {
      t,
      today: () => '2026-01-02',
      loadConverter: async () => async (name, title) => {
        if (name.startsWith('broken')) throw new Error('bad file')
        return { body: `# ${title}\n`, images: [{ token: 'pexa-import:0000', ext: 'png', base64: 'AA==' }], notes: [{ kind: 'mergedCells' }] }
      },
      call: async <T>(name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args })
        if (inFlight++) overlapped = true
        await new Promise((r) => setTimeout(r, 1))
        inFlight--
        const key = `${name}:${String(args.path ?? args.source)}`
        if (key in failures) throw failures[key]
        if (name === 'read_import_file') return new ArrayBuffer(1) as T
        return { doc_id: `PRO-00${nextId++}` } as T
      },
    }
    return { d, calls, overlapped: () => overlapped }
  }

  it('imports runnable rows one after another and goes on after failures', async () => {
    const rows: ImportRow[] = []
    addCandidates(
      rows,
      [file('Handbook.docx', 10, 'ff'), file('scan.pdf'), file('gone.txt'), file('broken.md'), file('huge.pdf', 26_214_401), file('blank.txt')],
      [{ doc_id: 'PRO-004', title: 'Old', status: 'released', path: '/r/PRO-004.md', imported_sha256: 'ff' }],
    )
    rows[0].legacyId = '  QM-04 '
    rows[1].title = ' Scan  '
    rows[5].title = '   '
    const { d, calls, overlapped } = deps({ 'read_import_file:/in/gone.txt': 'read_failed' })
    const state = { running: false }
    const run = runImport(rows, '/repo', state, d)
    expect(state.running).toBe(true)
    await run
    expect(state.running).toBe(false)
    expect(overlapped()).toBe(false)
    expect(rows.map((r) => [r.status, r.error, r.docId])).toEqual([
      ['done', null, 'PRO-001'],
      ['done', null, 'PRO-002'],
      ['failed', 'read_failed', null],
      ['failed', 'convert_failed', null],
      ['ready', null, null],
      ['ready', null, null],
    ])
    expect(rows[0].notes).toEqual([{ kind: 'mergedCells' }])
    expect(calls.map((c) => c.name)).toEqual(['read_import_file', 'convert_document', 'adopt_document', 'read_import_file', 'read_import_file'])
    expect(calls[1].args).toEqual({
      repoPath: '/repo',
      source: '/in/Handbook.docx',
      docType: 'PRO',
      title: 'Handbook',
      legacyId: 'QM-04',
      supersedes: 'PRO-004',
      created: '2026-01-02',
      body: '# Handbook\n',
      hint: 'import.hint{"file":"Handbook.docx"}',
      images: [{ token: 'pexa-import:0000', ext: 'png', base64: 'AA==' }],
    })
    expect(calls[2].args).toMatchObject({ source: '/in/scan.pdf', title: 'Scan', legacyId: null, created: '2026-01-02' })
    expect(calls[2].args).not.toHaveProperty('supersedes')

    // The next run retries the failed rows with their edited fields and skips the done ones.
    rows[3].route = 'adopt'
    const again = deps()
    await runImport(rows, '/repo', state, again.d)
    expect(again.calls.map((c) => `${c.name} ${c.args.path ?? c.args.source}`)).toEqual([
      'read_import_file /in/gone.txt',
      'convert_document /in/gone.txt',
      'adopt_document /in/broken.md',
    ])
    expect(rows.filter((r) => r.status === 'done')).toHaveLength(4)
  })

  it('sends a cleared supersede link as null and does nothing while a run is on', async () => {
    const rows: ImportRow[] = []
    addCandidates(rows, [file('a.md', 1, 'ff')], [{ doc_id: 'PRO-004', title: 'A', status: 'released', path: '/r/a', imported_sha256: 'ff' }])
    rows[0].supersedes = null
    const { d, calls } = deps()
    await runImport(rows, '/repo', { running: true }, d)
    expect(calls).toHaveLength(0)
    await runImport(rows, '/repo', { running: false }, d)
    expect(calls[1].args.supersedes).toBeNull()
  })
})
