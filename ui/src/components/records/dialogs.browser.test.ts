import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { catalogue, supportedLocales } from '../../i18n'
import ScheduleAuditDialog from './ScheduleAuditDialog.vue'
import NewCapaDialog from './NewCapaDialog.vue'
import { makeStores, withStores } from '../shared/storesFixture'
import type { Stores } from '../../lib/stores'
import type { ProcessCoverage } from '../../lib/types/status'

let w: VueWrapper | null = null
afterEach(() => {
  w?.unmount()
  w = null
  catalogue.global.locale.value = 'en'
})

const signers = [{ name: 'Ada Lovelace', role: 'admin', public_key: 'k' }]
// The stores of a company with one process and one signer; a dialog's cancel is counted, not run.
let stores: Stores
let cancelled = 0
function company() {
  stores = makeStores({ signers })
  stores.status.auditStatus.value = {
    cycle_months: 12,
    processes: [{ process: 'Purchasing', state: 'unscheduled' } as ProcessCoverage],
    audits: [],
    capas: [],
    auditors_recorded: true,
  }
  cancelled = 0
  vi.spyOn(stores.dialogs, 'close').mockImplementation(() => void cancelled++)
  vi.spyOn(stores.records, 'cancelCapa').mockImplementation(() => void cancelled++)
  return withStores(stores)
}
const dialogs = [
  ['schedule-audit', () => mount(ScheduleAuditDialog, { global: company(), attachTo: document.body })],
  [
    'new-capa',
    () => {
      const global = company()
      stores.dialogs.show({ name: 'newCapa', source: { docId: 'REC-0007', title: 'Internal audit — Assembly 2026' } })
      return mount(NewCapaDialog, { global, attachTo: document.body })
    },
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
    expect(cancelled).toBe(2)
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
