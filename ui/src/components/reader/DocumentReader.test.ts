import { describe, expect, it, vi, type MockInstance } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  const invoke = vi.fn(async (..._a: unknown[]) => null)
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../../lib/bridge'
import DocumentReader from './DocumentReader.vue'
import { makeStores, withStores } from '../shared/storesFixture'
import type { Document, VerificationResult } from '../../lib/types/repository'
import { classifyLink } from '../../lib/logic/docBody'

const body = `
<blockquote><p>✎ Describe the scope.</p></blockquote>
<blockquote><p>Quoted text</p></blockquote>
<p><a href="POL-002">next</a> <a href="HTTPS://example.org/x">web</a> <a href="assets/plan.pdf">plan</a>
<a href="javascript:alert(1)">bad</a> <a href="">empty</a> <a href="#fn-1">note</a></p>
<p><img src="assets/ab12.png" alt="Plan"> <img src="https://example.org/i.png" alt="web"></p>`

// The reader of the company in /srv/qms with POL-001 in view; the documents it links to open
// through the stores, recorded here, not run.
let opened: MockInstance
function mountReader(extra: { doc?: Document; verification?: VerificationResult; supersededBy?: string } = {}) {
  const successor = extra.supersededBy
  const documents = successor
    ? [{ doc_id: successor, title: 'Successor', status: 'released', path: `/srv/qms/${successor}.md`, supersedes: 'POL-001 v1.0' }]
    : []
  const stores = makeStores({ repoPath: '/srv/qms', documents })
  stores.document.doc.value = extra.doc ?? {
    meta: {
      doc_id: 'POL-001',
      title: 'Quality policy',
      status: 'released',
      version: '1.0',
      approved_by: 'Ada',
      approved_at: '2024-01-02',
      also_approved_by: ['Grace Hopper (2024-01-03)', 'Linus'],
    },
    body_html: body,
    repo: { branch: 'main', short_commit: 'abc1234', changed_by: null, changed_at: null },
    file_name: 'POL-001.md',
  }
  stores.document.verification.value = extra.verification ?? {
    status: 'verified',
    signer_name: 'Ada',
    signed_at: 1704200000,
    approver_names: ['Grace Hopper'],
  }
  opened = vi.spyOn(stores.document, 'showDocumentById').mockResolvedValue()
  return mount(DocumentReader, { global: withStores(stores), attachTo: document.body })
}

describe('document reader', () => {
  it.each([
    ['POL-001', 'document'],
    ['CAPA-0042', 'document'],
    ['P-001', 'none'],
    ['pol-001', 'none'],
    ['POL-001.md', 'none'],
    ['http://x', 'external'],
    ['MAILTO:a@b.c', 'external'],
    ['assets/x.pdf', 'asset'],
    ['javascript:alert(1)', 'none'],
    ['/etc/passwd', 'none'],
  ])('classifies %s as %s', (href, kind) => expect(classifyLink(href)).toBe(kind))

  it('never navigates: ids open, web links go to the system, assets open read-only', async () => {
    const w = mountReader()
    await flushPromises()
    const link = (text: string) => w.findAll('.doc-body a').find((a) => a.text() === text)!
    for (const text of ['next', 'web', 'plan', 'bad', 'empty', 'note']) {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true })
      link(text).element.dispatchEvent(event)
      expect(event.defaultPrevented, text).toBe(true)
    }
    expect(opened.mock.calls).toEqual([['POL-002']])
    expect(vi.mocked(invoke).mock.calls).toEqual([
      ['framework:opener.open_url', { url: 'HTTPS://example.org/x' }],
      ['open_asset', { repoPath: '/srv/qms', reference: 'assets/plan.pdf' }],
    ])
    w.unmount()
  })

  it('points repository images at the local-file scheme and marks guidance quotes', async () => {
    const w = mountReader()
    await flushPromises()
    const imgs = w.findAll('.doc-body img').map((i) => i.attributes('src'))
    // jsdom's page is served over http, as the test bridge serves it: the /asset/ form.
    expect(imgs).toEqual(['/asset/%2Fsrv%2Fqms%2Fassets%2Fab12.png', 'https://example.org/i.png'])
    expect(w.findAll('.doc-body blockquote').map((b) => b.classes('guidance'))).toEqual([true, false])
    w.unmount()
  })

  it('shows the head, approvers one per line and the verified line', async () => {
    const w = mountReader()
    expect(w.find('.reader-title').text()).toBe('Quality policy')
    expect(w.find('.badge').text()).toBe('Released · v1.0')
    expect(
      w
        .findAll('.meta-cell')[4]
        .findAll('.meta-line')
        .map((l) => l.text()),
    ).toEqual(['Ada', 'Grace Hopper', 'Linus'])
    expect(
      w
        .findAll('.meta-cell')[5]
        .findAll('.meta-line')
        .map((l) => l.text()),
    ).toEqual(['2024-01-02', '2024-01-03', '—'])
    expect(w.find('.verify').text()).toMatch(/^Verified — released by \u2068Ada\u2069 · .+ · approved by \u2068Grace Hopper\u2069$/)
    w.unmount()
  })

  it('offers the successor of a superseded document', async () => {
    const w = mountReader({ supersededBy: 'POL-002', verification: { status: 'content_changed' } })
    expect(w.find('.badge').text()).toBe('Superseded · v1.0')
    expect(w.find('.badge').classes()).toContain('badge--muted')
    expect(w.find('.verify').text()).toContain('Changed since its signed release')
    await w.find('.superseded-banner button').trigger('click')
    expect(opened.mock.calls).toEqual([['POL-002']])
    w.unmount()
  })

  it('writes the retirement reason after the note with a blank between', async () => {
    const meta = { doc_id: 'POL-001', status: 'retired', version: '2.0', retired_on: '2026-03-01', retired_reason: 'Merged into PRO-004.' }
    const w = mountReader({
      verification: { status: 'no_release' },
      doc: { meta, body_html: '', repo: { branch: 'main', short_commit: 'abc1234', changed_by: null, changed_at: null }, file_name: 'POL-001.md' },
    })
    expect(w.find('.superseded-banner').text()).toBe('Retired 2026-03-01 — no longer in force; retained for reference. Merged into PRO-004.')
    w.unmount()
  })

  // The line under the head says where a draft comes from as a person would: its author, never the
  // branch or the change id it sits on.
  it.each([
    ['a released document', { status: 'released', author: 'Ada' }, 'origin/main', ['Company folder POL-001.md']],
    ['an own draft', { status: 'draft', author: 'Ada' }, 'wip/POL-001', ['Company folder POL-001.md', 'Draft by Ada']],
    ['a draft in review with no author', { status: 'in_review' }, 'wip/POL-001', ['Company folder POL-001.md', 'Draft by —']],
  ])('names the source of %s by person', async (_what, meta, branch, line) => {
    const repo = { branch, short_commit: 'd77f82c', changed_by: null, changed_at: null }
    const w = mountReader({ doc: { meta: { doc_id: 'POL-001', ...meta }, body_html: '', repo, file_name: 'POL-001.md' } })
    expect(w.findAll('.reader-repo > span').map((e) => e.text())).toEqual(line)
    expect(w.find('.reader-repo').text()).not.toMatch(/wip|origin|d77f82c/)
    w.unmount()
  })

  it('says who saved a draft last and when, in the language of the window', async () => {
    const repo = { branch: 'wip/POL-001', short_commit: 'd77f82c', changed_by: 'Grace Hopper', changed_at: 1772445600 }
    const w = mountReader({ doc: { meta: { doc_id: 'POL-001', status: 'draft', author: 'Ada' }, body_html: '', repo, file_name: 'POL-001.md' } })
    // The day as every English screen writes dates, then the time of this computer's clock.
    const at = new Date(1772445600 * 1000)
    const when = `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')} ${at.toLocaleTimeString('en', { hour: '2-digit', minute: '2-digit' })}`
    expect(w.findAll('.reader-repo > span').map((e) => e.text())).toEqual([
      'Company folder POL-001.md',
      'Draft by Ada',
      `Last changed Grace Hopper, ${when}`,
    ])
    expect(when).toMatch(/2026/)
    w.unmount()
  })
})
