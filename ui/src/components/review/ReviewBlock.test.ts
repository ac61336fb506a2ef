import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { catalogue } from '../../i18n'
import ReviewBlock from './ReviewBlock.vue'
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

function block(props: Record<string, unknown>) {
  return mount(ReviewBlock, {
    global: { plugins: [catalogue] },
    props: {
      docId: 'PRO-001',
      author: 'Ada',
      myRole: 'approver',
      approvals: null,
      approving: false,
      releasing: false,
      guidance: 0,
      retiring: false,
      ...props,
    },
  })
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
    expect(w.emitted('approve')).toEqual([['Clarified scope'], [null]])
    const retiring = block({ approvals: status(1, true), retiring: true })
    expect(retiring.find('.change-note').exists()).toBe(false)
    await retiring.find('.release-btn').trigger('click')
    expect(retiring.emitted('approve')).toEqual([[null]])
    const reviewer = block({ myRole: 'reviewer', approvals: status(2, false) })
    expect(reviewer.find('.review-actions').exists()).toBe(false)
    expect(reviewer.find('.back-btn').exists()).toBe(true)
  })
})
