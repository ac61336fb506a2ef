import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ReviewBlock from './ReviewBlock.vue'
import { docOf, makeStores, withStores } from '../shared/storesFixture'
import type { ApprovalStatus, ApprovalView } from '../../lib/types/repository'

const row = (r: Partial<ApprovalView>): ApprovalView => ({
  name: 'Bo Berg',
  email: null,
  signed_at: 1,
  fresh: true,
  authorized: true,
  mine: false,
  ...r,
})
const status = (required: number, satisfied: boolean, approvals: ApprovalView[] = []): ApprovalStatus => ({ required, satisfied, approvals })

// The block of PRO-001 by Ada under review, the review store holding the approvals and what the
// review counted; what the block asks of the store is recorded, not run.
interface Shown {
  myRole?: string
  approvals?: ApprovalStatus | null
  approving?: boolean
  releasing?: boolean
  guidance?: number
  retiring?: boolean
}
function block(shown: Shown) {
  const stores = makeStores({ identity: { name: 'Me', role: shown.myRole ?? 'approver', public_key: 'k-me' } })
  stores.document.doc.value = docOf({ doc_id: 'PRO-001', author: 'Ada', status: 'draft' })
  const { review } = stores
  review.approvals.value = shown.approvals ?? null
  review.approving.value = shown.approving ?? false
  review.releasing.value = shown.releasing ?? false
  review.reviewGuidance.value = shown.guidance ?? 0
  review.reviewRetires.value = shown.retiring ? 'Merged into PRO-002.' : null
  const released = vi.spyOn(review, 'releaseShownDraft').mockResolvedValue()
  return Object.assign(mount(ReviewBlock, { global: withStores(stores) }), { released })
}
const view = (w: ReturnType<typeof block>) => ({
  rows: w.findAll('.approval-row').map((r) => r.text()),
  summary: w.find('.approval-summary').exists() ? w.find('.approval-summary').text() : null,
  approve: w.find('.approve-btn').exists()
    ? { disabled: w.find('.approve-btn').attributes('disabled') !== undefined, primary: w.find('.approve-btn').classes('primary') }
    : null,
  release: { text: w.find('.release-btn').text(), disabled: w.find('.release-btn').attributes('disabled') !== undefined },
})

describe('review block', () => {
  it.each([
    [
      'one approval required: no rows, no Approve, release enabled',
      { approvals: status(1, true) },
      { rows: [], summary: null, approve: null, release: { text: 'Approve & release', disabled: false } },
    ],
    [
      'two required, none given: Approve is the next step, release waits for one approval',
      { approvals: status(2, false) },
      {
        rows: [],
        summary: '1 approval from another person is needed before release.',
        approve: { disabled: false, primary: true },
        release: { text: 'Approve & release', disabled: true },
      },
    ],
    [
      'own fresh authorised approval: "Release" alone',
      { approvals: status(2, false, [row({ name: 'Ann', mine: true })]) },
      {
        rows: ['Ann (you)Valid'],
        summary: '1 approval from another person is needed before release.',
        approve: null,
        release: { text: 'Release', disabled: true },
      },
    ],
    [
      'outdated and not-counted chips, policy met by a colleague',
      { approvals: status(3, true, [row({ name: 'Cy', fresh: false }), row({ name: 'Di', authorized: false }), row({ name: 'Ed' })]) },
      {
        rows: ['CyOutdated', 'DiNot counted', 'EdValid'],
        summary: 'Enough approvals — ready to release.',
        approve: { disabled: false, primary: false },
        release: { text: 'Approve & release', disabled: false },
      },
    ],
    [
      'guidance left disables both buttons',
      { approvals: status(2, true), guidance: 1 },
      {
        rows: [],
        summary: 'Enough approvals — ready to release.',
        approve: { disabled: true, primary: false },
        release: { text: 'Approve & release', disabled: true },
      },
    ],
    [
      'while releasing the label changes',
      { approvals: status(1, true), releasing: true },
      { rows: [], summary: null, approve: null, release: { text: 'Releasing…', disabled: true } },
    ],
  ])('%s', (_name, props, want) => {
    expect(view(block(props))).toEqual(want)
  })

  it('sends the trimmed change note, none for a blank one or a retirement, and offers nothing to a reviewer', async () => {
    const w = block({ approvals: status(1, true) })
    await w.find('.change-note').setValue('  Clarified scope  ')
    await w.find('.release-btn').trigger('click')
    await w.find('.change-note').setValue('   ')
    await w.find('.release-btn').trigger('click')
    expect(w.released.mock.calls).toEqual([['Clarified scope'], [null]])
    const retiring = block({ approvals: status(1, true), retiring: true })
    expect(retiring.find('.change-note').exists()).toBe(false)
    await retiring.find('.release-btn').trigger('click')
    expect(retiring.released.mock.calls).toEqual([[null]])
    const reviewer = block({ myRole: 'reviewer', approvals: status(2, false) })
    expect(reviewer.find('.review-actions').exists()).toBe(false)
    expect(reviewer.find('.back-btn').exists()).toBe(true)
  })
})
