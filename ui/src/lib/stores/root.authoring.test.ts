import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../bridge'
import { useRoot } from './root'
import { catalogue } from '../../i18n'
import { today } from '../logic/util'

type Handler = (args: Record<string, unknown>) => unknown
let calls: [string, Record<string, unknown>][] = []

function backend(handlers: Record<string, Handler | unknown>) {
  calls = []
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
const reject = (code: unknown) => () => {
  throw code
}
const sent = (name: string) => calls.filter(([n]) => n === name).map(([, a]) => a)

const released = { doc_id: 'POL-001', title: 'Quality policy', status: 'released', version: '1.0', path: '/repo/POL-001.md' }
const docOf = (id: string, status: string, meta: Record<string, unknown> = {}) => ({
  meta: { doc_id: id, title: 'T', status, ...meta },
  body_html: '',
  repo: {},
  file_name: `${id}.md`,
})

// A small repository whose branch follows switch_branch and whose drafts appear when made.
function repository(extra: Record<string, Handler | unknown> = {}, start = 'main') {
  let branch = start
  const state = { drafts: [] as unknown[] }
  backend({
    open_repository: () => ({ documents: [released], drafts: state.drafts, current_branch: branch }),
    switch_branch: (a: Record<string, unknown>) => {
      branch = a.branch as string
      return null
    },
    open_document: (a: Record<string, unknown>) => {
      const id = String(a.path).replace(/^.*\//, '').replace(/\.md$/, '')
      return docOf(id, branch === `wip/${id}` ? 'draft' : 'released', { addresses: ['5.2'], process: 'Sales' })
    },
    verify_document: { status: 'verified' },
    version_history: [],
    new_document: (a: Record<string, unknown>) => {
      branch = 'wip/POL-002'
      return { doc_id: 'POL-002', path: `${a.path}/POL-002.md`, branch }
    },
    start_new_version: () => {
      branch = 'wip/POL-001'
      return { doc_id: 'POL-001', path: '/repo/POL-001.md', branch }
    },
    ...extra,
  })
  return { branch: () => branch, state }
}

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})

describe('editing a draft', () => {
  it('takes the first serialisation as saved, resets clauses and process from the head, and adds a remembered clause', async () => {
    repository({}, 'wip/POL-001')
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showDocument('/repo/POL-001.md')
    r.startEditing()
    expect(r.dirty.value).toBe(false)
    r.takeEditorBody('- normalised\n', () => '- normalised\n')
    expect(r.dirty.value).toBe(false)
    expect([r.editAddresses.value, r.editProcess.value]).toEqual([['5.2'], 'Sales'])

    r.pendingClause.value = '8.4'
    r.takeEditorBody('x\n', () => 'x\n')
    expect(r.editAddresses.value).toEqual(['5.2', '8.4'])
    expect(r.pendingClause.value).toBeNull()
    expect(r.dirty.value).toBe(true)
  })

  it('reads the editor before the guard judges and before a save, so the last keystrokes count', async () => {
    repository({ save_document: null, read_company: null, list_comments: [] }, 'wip/POL-001')
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showDocument('/repo/POL-001.md')
    r.startEditing()
    let text = 'Typed'
    r.takeEditorBody(text, () => text)
    text = 'Typed and more'
    const go = vi.fn()
    await r.guardUnsaved(go)
    expect(go).not.toHaveBeenCalled()
    expect(r.pendingAction.value).not.toBeNull()
    r.keepEditing()
    text = 'Typed and more, and the last'
    await r.saveDraft()
    expect(sent('save_document').at(-1)?.body).toBe('Typed and more, and the last')
    expect(r.dirty.value).toBe(false)
  })

  it('forgets the getter of an editor that closed', async () => {
    repository({}, 'wip/POL-001')
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showDocument('/repo/POL-001.md')
    r.startEditing()
    r.takeEditorBody('a', () => 'a')
    await r.discardEdits()
    r.startEditing()
    r.readEditorBody()
    expect(r.editorText.value).toBe('')
    expect(r.dirty.value).toBe(false)
  })
})

describe('returning to the released line', () => {
  it.each([
    ['main', ['main'], null],
    ['master', ['main', 'master'], null],
    ['neither', ['main', 'master'], 'git_failed:main'],
  ] as const)('where the released branch is %s', async (released, tried, error) => {
    repository({
      switch_branch: (a: Record<string, unknown>) => {
        if (a.branch !== released) throw `git_failed:${a.branch}`
        return null
      },
    }, 'wip/POL-001')
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showDocument('/repo/POL-001.md')
    await r.returnToReleased()
    expect(sent('switch_branch').map((a) => a.branch)).toEqual(tried)
    expect(r.errorCode.value).toBe(error)
    expect(r.docPath.value).toBe(error ? '/repo/POL-001.md' : null)

    calls = []
    await r.selectFromTree('/repo/POL-001.md')
    expect(sent('switch_branch').map((a) => a.branch)).toEqual(tried)
  })
})

describe('document lifecycle', () => {
  it('creates a document, opens it in edit mode, and drops the remembered clause for a template', async () => {
    repository()
    const r = useRoot()
    await r.openRepository('/repo')
    r.openNewDocDialog({ title: 'Gap', type: 'PRO' }, '8.4')
    expect(r.newDocOpen.value).toBe(true)
    await r.createDocument({ docType: 'POL', title: 'Policy', supersedes: 'POL-001 v1.0', template: 'quality-policy' })
    expect(sent('new_document')).toEqual([
      { path: '/repo', docType: 'POL', title: 'Policy', created: today(), supersedes: 'POL-001 v1.0', template: 'quality-policy', locale: 'en' },
    ])
    expect([r.newDocOpen.value, r.newDocPreset.value, r.pendingClause.value]).toEqual([false, null, null])
    expect([r.docPath.value, r.mode.value, r.editable.value]).toEqual(['/repo/POL-002.md', 'edit', true])

    r.openNewDocDialog(null, '9.1')
    await r.createDocument({ docType: 'PRO', title: 'Blank', supersedes: null, template: null })
    expect(r.pendingClause.value).toBe('9.1')
  })

  it('cancelling the dialog forgets its presets and the remembered clause', async () => {
    repository()
    const r = useRoot()
    r.openNewDocDialog({ title: 'Gap' }, '8.4')
    r.cancelNewDoc()
    expect([r.newDocOpen.value, r.newDocPreset.value, r.pendingClause.value]).toEqual([false, null, null])
  })

  it('a refused creation shows the code and changes nothing else', async () => {
    repository({ new_document: reject('template_not_found') })
    const r = useRoot()
    await r.openRepository('/repo')
    await r.createDocument({ docType: 'POL', title: 'P', supersedes: null, template: 'x' })
    expect(r.errorCode.value).toBe('template_not_found')
    expect([r.newDocOpen.value, r.editing.value, r.docPath.value]).toEqual([false, false, null])
  })

  it('starts a new version of the open document in edit mode', async () => {
    repository()
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showDocument('/repo/POL-001.md')
    r.newVersionOpen.value = true
    await r.startNewVersion('major')
    expect(sent('start_new_version')).toEqual([{ repoPath: '/repo', docPath: '/repo/POL-001.md', bump: 'major', created: today() }])
    expect([r.newVersionOpen.value, r.mode.value, r.currentBranch.value]).toEqual([false, 'edit', 'wip/POL-001'])
  })

  it('abandons the draft and closes it', async () => {
    repository({ abandon_draft: null }, 'wip/POL-001')
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showDocument('/repo/POL-001.md')
    await r.abandonDraft()
    expect(sent('abandon_draft')).toEqual([{ repoPath: '/repo', docId: 'POL-001' }])
    expect(r.docPath.value).toBeNull()
  })

  it('continues a colleague’s draft here, or deletes it from the remote', async () => {
    const remote = { doc_id: 'PRO-007', title: 'Remote', branch: 'wip/PRO-007', remote: true, author: 'Grace' }
    const repo = repository({
      open_remote_draft: docOf('PRO-007', 'draft'),
      adopt_remote_draft: null,
      discard_remote_draft: null,
    })
    repo.state.drafts = [remote]
    const r = useRoot()
    await r.openRepository('/repo')
    await r.showRemoteDraft('PRO-007')
    expect(r.remoteDraft.value?.doc_id).toBe('PRO-007')
    await r.discardShownRemoteDraft()
    expect(sent('discard_remote_draft')).toEqual([{ repoPath: '/repo', docId: 'PRO-007' }])
    expect([r.remoteDraft.value, r.doc.value]).toEqual([null, null])

    await r.showRemoteDraft('PRO-007')
    await r.adoptShownRemoteDraft()
    expect(sent('adopt_remote_draft')).toEqual([{ repoPath: '/repo', docId: 'PRO-007' }])
    expect(r.remoteDraft.value).toBeNull()
    expect(sent('open_document').at(-1)).toEqual({ path: '/repo/PRO-007.md' })
  })

  it('opens a listed document from a relation and closes the view for one not listed', async () => {
    repository()
    const r = useRoot()
    await r.openRepository('/repo')
    await r.openReleasedById('POL-001')
    expect(r.docPath.value).toBe('/repo/POL-001.md')
    await r.openReleasedById('PRO-404')
    expect([r.docPath.value, r.doc.value]).toEqual([null, null])
  })
})
