import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { CommandRejection, invoke } from '../bridge'
import { createStores } from './index'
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
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    r.editing.startEditing()
    expect(r.document.dirty.value).toBe(false)
    r.editing.takeEditorBody('- normalised\n', () => '- normalised\n')
    expect(r.document.dirty.value).toBe(false)
    expect([r.document.editAddresses.value, r.document.editProcess.value]).toEqual([['5.2'], 'Sales'])

    r.editing.pendingClause.value = '8.4'
    r.editing.takeEditorBody('x\n', () => 'x\n')
    expect(r.document.editAddresses.value).toEqual(['5.2', '8.4'])
    expect(r.editing.pendingClause.value).toBeNull()
    expect(r.document.dirty.value).toBe(true)
  })

  it('reads the editor before the guard judges and before a save, so the last keystrokes count', async () => {
    repository({ save_document: null, read_company: null, list_comments: [] }, 'wip/POL-001')
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    r.editing.startEditing()
    let text = 'Typed'
    r.editing.takeEditorBody(text, () => text)
    text = 'Typed and more'
    const go = vi.fn()
    await r.editing.guardUnsaved(go)
    expect(go).not.toHaveBeenCalled()
    expect(r.editing.pendingAction.value).not.toBeNull()
    r.editing.keepEditing()
    text = 'Typed and more, and the last'
    await r.editing.saveDraft()
    expect(sent('save_document').at(-1)?.body).toBe('Typed and more, and the last')
    expect(r.document.dirty.value).toBe(false)
  })

  it('forgets the getter of an editor that closed', async () => {
    repository({}, 'wip/POL-001')
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    r.editing.startEditing()
    r.editing.takeEditorBody('a', () => 'a')
    await r.editing.discardEdits()
    r.editing.startEditing()
    r.editing.readEditorBody()
    expect(r.document.editorText.value).toBe('')
    expect(r.document.dirty.value).toBe(false)
  })
})

describe('returning to the released line', () => {
  it.each([
    ['main', ['main'], null],
    ['master', ['main', 'master'], null],
    ['neither', ['main', 'master'], { code: 'git_failed', detail: 'main' }],
  ] as const)('where the released branch is %s', async (released, tried, error) => {
    repository(
      {
        switch_branch: (a: Record<string, unknown>) => {
          if (a.branch !== released) throw new CommandRejection('git_failed', String(a.branch))
          return null
        },
      },
      'wip/POL-001',
    )
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    await r.workspace.returnToReleased()
    expect(sent('switch_branch').map((a) => a.branch)).toEqual(tried)
    expect(r.messages.errorCode.value).toEqual(error)
    expect(r.document.docPath.value).toBe(error ? '/repo/POL-001.md' : null)

    calls = []
    await r.workspace.selectFromTree('/repo/POL-001.md')
    expect(sent('switch_branch').map((a) => a.branch)).toEqual(tried)
  })
})

describe('document lifecycle', () => {
  it('creates a document, opens it in edit mode, and drops the remembered clause for a template', async () => {
    repository()
    const r = createStores()
    await r.workspace.openRepository('/repo')
    r.editing.openNewDocDialog({ title: 'Gap', type: 'PRO' }, '8.4')
    expect(r.dialogs.newDocOpen.value).toBe(true)
    await r.editing.createDocument({ docType: 'POL', title: 'Policy', supersedes: 'POL-001 v1.0', template: 'quality-policy' })
    expect(sent('new_document')).toEqual([
      { path: '/repo', docType: 'POL', title: 'Policy', created: today(), supersedes: 'POL-001 v1.0', template: 'quality-policy', locale: 'en' },
    ])
    expect([r.dialogs.newDocOpen.value, r.dialogs.newDocPreset.value, r.editing.pendingClause.value]).toEqual([false, null, null])
    expect([r.document.docPath.value, r.document.mode.value, r.document.editable.value]).toEqual(['/repo/POL-002.md', 'edit', true])

    r.editing.openNewDocDialog(null, '9.1')
    await r.editing.createDocument({ docType: 'PRO', title: 'Blank', supersedes: null, template: null })
    expect(r.editing.pendingClause.value).toBe('9.1')
  })

  it('cancelling the dialog forgets its presets and the remembered clause', async () => {
    repository()
    const r = createStores()
    r.editing.openNewDocDialog({ title: 'Gap' }, '8.4')
    r.editing.cancelNewDoc()
    expect([r.dialogs.newDocOpen.value, r.dialogs.newDocPreset.value, r.editing.pendingClause.value]).toEqual([false, null, null])
  })

  it('a refused creation shows the code and changes nothing else', async () => {
    repository({ new_document: reject('template_not_found') })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.editing.createDocument({ docType: 'POL', title: 'P', supersedes: null, template: 'x' })
    expect(r.messages.errorCode.value).toEqual({ code: 'template_not_found', detail: null })
    expect([r.dialogs.newDocOpen.value, r.document.editing.value, r.document.docPath.value]).toEqual([false, false, null])
  })

  it('starts a new version of the open document in edit mode', async () => {
    repository()
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    r.dialogs.newVersionOpen.value = true
    await r.editing.startNewVersion('major')
    expect(sent('start_new_version')).toEqual([{ repoPath: '/repo', docPath: '/repo/POL-001.md', bump: 'major', created: today() }])
    expect([r.dialogs.newVersionOpen.value, r.document.mode.value, r.repository.currentBranch.value]).toEqual([false, 'edit', 'wip/POL-001'])
  })

  it('abandons the draft and closes it', async () => {
    repository({ abandon_draft: null }, 'wip/POL-001')
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    await r.editing.abandonDraft()
    expect(sent('abandon_draft')).toEqual([{ repoPath: '/repo', docId: 'POL-001' }])
    expect(r.document.docPath.value).toBeNull()
  })

  it('continues a colleague’s draft here, or deletes it from the remote', async () => {
    const remote = { doc_id: 'PRO-007', title: 'Remote', branch: 'wip/PRO-007', remote: true, author: 'Grace' }
    const repo = repository({
      open_remote_draft: docOf('PRO-007', 'draft'),
      adopt_remote_draft: null,
      discard_remote_draft: null,
    })
    repo.state.drafts = [remote]
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showRemoteDraft('PRO-007')
    expect(r.document.remoteDraft.value?.doc_id).toBe('PRO-007')
    await r.editing.discardShownRemoteDraft()
    expect(sent('discard_remote_draft')).toEqual([{ repoPath: '/repo', docId: 'PRO-007' }])
    expect([r.document.remoteDraft.value, r.document.doc.value]).toEqual([null, null])

    await r.document.showRemoteDraft('PRO-007')
    await r.editing.adoptShownRemoteDraft()
    expect(sent('adopt_remote_draft')).toEqual([{ repoPath: '/repo', docId: 'PRO-007' }])
    expect(r.document.remoteDraft.value).toBeNull()
    expect(sent('open_document').at(-1)).toEqual({ path: '/repo/PRO-007.md' })
  })

  it('opens a listed document from a relation and closes the view for one not listed', async () => {
    repository()
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.editing.openReleasedById('POL-001')
    expect(r.document.docPath.value).toBe('/repo/POL-001.md')
    await r.editing.openReleasedById('PRO-404')
    expect([r.document.docPath.value, r.document.doc.value]).toEqual([null, null])
  })
})
