import { describe, expect, it } from 'vitest'
import type { DocumentSummary } from '../types/repository'
import { COLLAPSE_KEY, draftGroups, idGroups, loadCollapsed, releasedGroups, saveCollapsed, statusKey, toggled, treeSections } from './tree'

const doc = (doc_id: string, extra: Partial<DocumentSummary> = {}): DocumentSummary => ({
  doc_id,
  doc_type: doc_id.split('-')[0],
  title: doc_id,
  status: 'released',
  path: `/r/${doc_id}.md`,
  ...extra,
})

describe('tree sections', () => {
  const docs = [
    doc('POL-001'),
    doc('POL-002', { supersedes: 'POL-001 v1.0' }),
    doc('PRO-001', { status: 'retired' }),
    doc('PRO-002', { status: 'retired' }),
    doc('SPEC-001', { supersedes: 'PRO-002 v2.1' }),
    doc('REC-001', { supersedes: '' }),
  ]
  const s = treeSections(docs)

  it('lists a replaced document only under superseded, even when retired', () => {
    expect(s.superseded.map((d) => d.doc_id)).toEqual(['POL-001', 'PRO-002'])
    expect(s.released.map((d) => d.doc_id)).toEqual(['POL-002', 'SPEC-001', 'REC-001'])
    expect(s.retired.map((d) => d.doc_id)).toEqual(['PRO-001'])
  })

  it('groups by type in a fixed order with other last, keeping list order', () => {
    const groups = releasedGroups([
      doc('REC-002'),
      doc('XYZ-001', { doc_type: 'XYZ' }),
      doc('POL-003'),
      doc('NODASH', { doc_type: null }),
      doc('POL-001'),
    ])
    expect(groups.map((g) => [g.type, g.entries.map((d) => d.doc_id)])).toEqual([
      ['POL', ['POL-003', 'POL-001']],
      ['REC', ['REC-002']],
      ['other', ['XYZ-001', 'NODASH']],
    ])
  })

  it('groups drafts and past documents by the id prefix', () => {
    expect(idGroups([doc('SPEC-004', { doc_type: 'POL' })]).map((g) => g.type)).toEqual(['SPEC'])
    const drafts = draftGroups([
      { doc_id: 'PRO-003', title: 'a', branch: 'wip/PRO-003', remote: false },
      { doc_id: 'POL-009', title: 'b', branch: 'wip/POL-009', remote: true, author: 'Ann' },
    ])
    expect(drafts.map((g) => g.type)).toEqual(['POL', 'PRO'])
  })

  it('reads any state other than released and in review as draft', () => {
    expect(['released', 'in_review', 'retired', '', null].map(statusKey)).toEqual(['released', 'in_review', 'draft', 'draft', 'draft'])
  })
})

describe('collapse set', () => {
  const store = (value: string | null) => ({ getItem: (k: string) => (k === COLLAPSE_KEY ? value : null) })

  it.each([
    [null, []],
    ['not json', []],
    ['{"released": true}', []],
    ['"released"', []],
    ['["released", 3, "rel:POL", null]', ['released', 'rel:POL']],
  ])('reads %s', (raw, keys) => {
    expect([...loadCollapsed(store(raw))]).toEqual(keys)
  })

  it('toggles a key and writes the whole set back; a failing store is ignored', () => {
    let written = ''
    const s = toggled(toggled(new Set(['drafts']), 'sup:POL'), 'drafts')
    saveCollapsed({ setItem: (_k, v) => (written = v) }, s)
    expect(JSON.parse(written)).toEqual(['sup:POL'])
    expect(() =>
      saveCollapsed(
        {
          setItem: () => {
            throw new Error('quota')
          },
        },
        s,
      ),
    ).not.toThrow()
  })
})
