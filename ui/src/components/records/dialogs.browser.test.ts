import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { catalogue, supportedLocales } from '../../i18n'
import ScheduleAuditDialog from './ScheduleAuditDialog.vue'
import NewCapaDialog from './NewCapaDialog.vue'

let w: VueWrapper | null = null
afterEach(() => {
  w?.unmount()
  w = null
  catalogue.global.locale.value = 'en'
})

const signers = [{ name: 'Ada Lovelace', role: 'admin', public_key: 'k' }]
const dialogs = [
  [
    'schedule-audit',
    () =>
      mount(ScheduleAuditDialog, {
        props: { processes: ['Purchasing'], signers, today: '2026-05-12' },
        global: { plugins: [catalogue] },
        attachTo: document.body,
      }),
  ],
  [
    'new-capa',
    () =>
      mount(NewCapaDialog, {
        props: { source: { docId: 'REC-0007', title: 'Internal audit — Assembly 2026' }, today: '2026-05-12' },
        global: { plugins: [catalogue] },
        attachTo: document.body,
      }),
  ],
] as const

function lines(el: Element): number {
  const range = document.createRange()
  range.selectNodeContents(el)
  return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size
}

describe('record dialogs in a real page', () => {
  it.each(dialogs)('%s: Escape and the backdrop cancel, the first field has the focus', async (_name, open) => {
    w = open()
    const panel = document.querySelector('[role=dialog]') as HTMLElement
    expect(panel.contains(document.activeElement)).toBe(true)
    expect((document.activeElement as HTMLElement).tagName).toBe('INPUT')
    panel.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    ;(document.querySelector('.rec-overlay') as HTMLElement).click()
    expect(w.emitted('cancel')).toHaveLength(2)
  })

  it.each(supportedLocales)('keep their buttons on one line inside the panel (%s)', async (locale) => {
    catalogue.global.locale.value = locale
    for (const [name, open] of dialogs) {
      w = open()
      const panel = document.querySelector('[role=dialog]')!.getBoundingClientRect()
      for (const b of Array.from(document.querySelectorAll('.rec-actions button'))) {
        expect(lines(b), `${locale} ${name}: ${b.textContent}`).toBe(1)
        const box = b.getBoundingClientRect()
        expect(box.left >= panel.left && box.right <= panel.right, `${locale} ${name}`).toBe(true)
      }
      w.unmount()
      w = null
    }
  })
})
