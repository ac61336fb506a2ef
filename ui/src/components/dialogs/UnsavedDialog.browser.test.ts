import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { catalogue, supportedLocales } from '../../i18n'
import UnsavedDialog from './UnsavedDialog.vue'

let w: VueWrapper | null = null
afterEach(() => {
  w?.unmount()
  w = null
  catalogue.global.locale.value = 'en'
})

// How many lines the text of an element takes.
function lines(el: Element): number {
  const range = document.createRange()
  range.selectNodeContents(el)
  return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size
}

describe('unsaved-changes dialog', () => {
  it.each(supportedLocales)('keeps every button label on one line and inside the panel (%s)', async (locale) => {
    catalogue.global.locale.value = locale
    w = mount(UnsavedDialog, { props: { saving: false }, global: { plugins: [catalogue] }, attachTo: document.body })
    const panel = document.querySelector('[role=dialog]')!.getBoundingClientRect()
    const buttons = Array.from(document.querySelectorAll('.actions button'))
    expect(buttons).toHaveLength(3)
    for (const b of buttons) {
      expect(lines(b), `${locale}: ${b.textContent}`).toBe(1)
      const box = b.getBoundingClientRect()
      expect(box.left >= panel.left && box.right <= panel.right, `${locale}: ${b.textContent}`).toBe(true)
    }
  })
})
