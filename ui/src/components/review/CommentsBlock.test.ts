import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import CommentsBlock from './CommentsBlock.vue'
import { docOf, makeStores, withStores } from '../shared/storesFixture'
import type { Comment } from '../../lib/types/review'

const comment = (c: Partial<Comment>): Comment => ({
  file: '.pexa/comments/POL-001/2026-03-01-0000000000000001.json',
  doc_id: 'POL-001',
  doc_version: '1.0',
  kind: 'comment',
  text: 'Typo in 2.1',
  author: 'Bo',
  created: '2026-03-01',
  status: 'open',
  resolved_by: null,
  resolved_on: null,
  resolution_note: null,
  resolution_ref: null,
  ...c,
})
const settled = comment({
  file: 'f2',
  status: 'promoted',
  resolved_by: 'Ada',
  resolved_on: '2026-03-02',
  resolution_ref: 'POL-001',
  resolution_note: 'Done in 1.1',
})

// The block beside released POL-001 v1.0 with these comments, for a person of the role; a draft
// checked out takes the right to comment away. What the block asks of the review store is
// recorded, not run.
function block(shown: { comments?: Comment[]; myRole?: string; canComment?: boolean } = {}, attachTo?: HTMLElement) {
  const stores = makeStores({
    identity: { name: 'Me', role: shown.myRole ?? 'author', public_key: 'k-me' },
    currentBranch: shown.canComment === false ? 'wip/PRO-009' : 'main',
  })
  stores.document.doc.value = docOf({ doc_id: 'POL-001', version: '1.0', status: 'released' })
  stores.status.comments.value = shown.comments ?? []
  const { review } = stores
  const told = {
    add: vi.spyOn(review, 'addComment').mockResolvedValue(true),
    triage: vi.spyOn(review, 'triageComment').mockResolvedValue(true),
    promote: vi.spyOn(review, 'promoteComment').mockResolvedValue(),
    adopt: vi.spyOn(review, 'adoptComment').mockResolvedValue(),
  }
  return Object.assign(mount(CommentsBlock, { global: withStores(stores), attachTo }), { stores, told })
}

describe('comments block', () => {
  it('lists open comments first with kind, author, date and an other-version line, then settled ones', () => {
    const w = block({ comments: [settled, comment({ kind: 'question', doc_version: '0.9' })] })
    expect(w.find('.comments-label').text()).toBe('Comments 2')
    const [open, done] = w.findAll('.comment')
    expect(open.classes()).toContain('comment-open')
    expect(open.find('.comment-kind').text()).toBe('Question')
    expect(open.find('.comment-kind').classes()).toContain('tone-brand')
    expect(open.find('.comment-meta').text()).toBe('Bo · 2026-03-01')
    expect(open.find('.comment-onversion').text()).toBe('Written on v0.9')
    expect(done.find('.comment-status').text()).toBe('In a new version')
    expect(done.find('.comment-meta').text()).toBe('Bo · 2026-03-01')
    expect(done.find('.comment-settled-by').text()).toBe('Settled by Ada on 2026-03-02 · POL-001')
    expect(done.find('.comment-resolution').text()).toBe('Done in 1.1')
    expect(done.find('.comment-actions').exists()).toBe(false)
  })

  it.each([
    ['a reader comments but does not triage', { myRole: 'reader' }, { composer: true, triage: false, hint: false }],
    ['an author on the released view does both', { myRole: 'author' }, { composer: true, triage: true, hint: false }],
    ['without the right to comment only the hint stands', { canComment: false, myRole: 'admin' }, { composer: false, triage: false, hint: true }],
  ])('%s', (_name, props, want) => {
    const w = block({ comments: [comment({})], ...props })
    expect({
      composer: w.find('.comment-composer').exists(),
      triage: w.find('.comment-actions').exists(),
      hint: w.find('.comment-hint').exists(),
    }).toEqual(want)
  })

  it('keeps typed text and kind until the review store reports success', async () => {
    const w = block()
    const add = w.find('.comment-add')
    expect(add.attributes('disabled')).toBeDefined()
    await w.find('.comment-input').setValue('  Please add the scope  ')
    await w.find('.comment-kind-select').setValue('suggestion')
    await add.trigger('click')
    const [kind, text] = w.told.add.mock.calls[0]
    expect([kind, text]).toEqual(['suggestion', 'Please add the scope'])
    w.stores.review.commentAdded.value = { ok: false }
    await w.vm.$nextTick()
    expect((w.find('.comment-input').element as HTMLTextAreaElement).value).toBe('  Please add the scope  ')
    await add.trigger('click')
    expect(w.told.add).toHaveBeenCalledTimes(2)
    w.stores.review.commentAdded.value = { ok: true }
    await w.vm.$nextTick()
    expect((w.find('.comment-input').element as HTMLTextAreaElement).value).toBe('')
    expect((w.find('.comment-kind-select').element as HTMLSelectElement).value).toBe('comment')
  })

  it('resolves with a trimmed note or none, closing the note field only after success', async () => {
    const w = block({ comments: [comment({})] }, document.body)
    await w.find('.comment-resolve').trigger('click')
    await w.vm.$nextTick()
    expect(document.activeElement).toBe(w.find('.comment-note').element)
    await w.find('.comment-note').setValue('  Fixed in the next version ')
    await w.find('.comment-note').trigger('keydown', { key: 'Enter' })
    const first = w.told.triage.mock.calls[0]
    expect(first).toEqual([comment({}).file, 'resolved', 'Fixed in the next version'])
    w.stores.review.commentTriaged.value = { file: comment({}).file, ok: false }
    await w.vm.$nextTick()
    expect((w.find('.comment-note').element as HTMLInputElement).value).toBe('  Fixed in the next version ')
    await w.find('.comment-note').setValue('   ')
    await w.find('.comment-confirm').trigger('click')
    const second = w.told.triage.mock.calls[1]
    expect(second[2]).toBeNull()
    w.stores.review.commentTriaged.value = { file: comment({}).file, ok: true }
    await w.vm.$nextTick()
    expect(w.find('.comment-note').exists()).toBe(false)
    await w.find('.comment-promote').trigger('click')
    await w.find('.comment-adopt').trigger('click')
    expect(w.told.promote.mock.calls[0][0]).toMatchObject({ file: comment({}).file })
    expect(w.told.adopt).toHaveBeenCalledTimes(1)
    w.unmount()
  })

  it('shows markup in a comment as text', () => {
    const w = block({ comments: [comment({ text: '<img src=x onerror=alert(1)>' })] })
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('.comment-text').text()).toBe('<img src=x onerror=alert(1)>')
  })
})
