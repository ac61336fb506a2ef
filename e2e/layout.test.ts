// Every screen and dialog on a real company repository, in the five languages, at the smallest
// supported window and a large one, light and dark: nothing scrolls sideways, nothing covers its
// neighbour, no word is split where it had room. The screenshots go to artifacts/layout/. The
// cockpit in French, Italian and Spanish is walked beside this file, in layoutLanguages.test.ts.
import { describe, expect, it } from 'vitest'
import { openInterface } from './helpers/bridge'
import { escape, layoutSession, LOCALES, walkCockpit } from './helpers/screens'

describe('layout of every screen and dialog', () => {
  const session = layoutSession()

  it('holds the connect screen and its dialogs together', async () => {
    const { page, fresh, faults, measure } = session
    for (const locale of LOCALES) {
      expect((await fresh.invoke('set_app_locale', { locale })).err).toBeUndefined()
      await page.setViewportSize({ width: 1440, height: 900 })
      await openInterface(page, fresh)
      await page.waitForSelector('.connect .connect-text')
      await measure(locale, 'connect')
      await page.click('.connect .join-btn:not(.start-btn)')
      await page.waitForSelector('.join-dialog')
      await measure(locale, 'join')
      await escape(page)
      await page.click('.connect .start-btn')
      await page.waitForSelector('[role="dialog"]')
      await measure(locale, 'start')
      await escape(page)
    }
    expect(faults).toEqual([])
  }, 120_000)

  it('holds the cockpit, its screens and its dialogs together in English and German', async () => {
    const skipped = await walkCockpit(session, ['en', 'de'])
    expect({ skipped, faults: session.faults, errors: session.errors }).toEqual({ skipped: [], faults: [], errors: [] })
  }, 480_000)

  it('lets the tree and the controls be resized and folded away, and keeps them so', async () => {
    const { page, bridge } = session
    await page.setViewportSize({ width: 1440, height: 900 })
    await page.emulateMedia({ colorScheme: 'light' })
    expect((await bridge.invoke('set_app_locale', { locale: 'en' })).err).toBeUndefined()
    await openInterface(page, bridge)
    await page.waitForSelector('.cockpit .tree')
    const width = (pane: string) => page.$eval(pane, (e) => Math.round(e.getBoundingClientRect().width))
    const before = await width('.pane-left')
    const grip = (await page.locator('.splitter-tree .splitter-grip').boundingBox())!
    await page.mouse.move(grip.x + grip.width / 2, grip.y + 300)
    await page.mouse.down()
    await page.mouse.move(grip.x + grip.width / 2 + 90, grip.y + 300, { steps: 4 })
    await page.mouse.up()
    expect(Math.abs((await width('.pane-left')) - (before + 90))).toBeLessThanOrEqual(2)
    await page.focus('.splitter-tree .splitter-grip')
    await page.keyboard.press('ArrowLeft')
    const set = await width('.pane-left')
    expect(Math.abs(set - (before + 90 - 16))).toBeLessThanOrEqual(2)
    await page.click('.splitter-controls .splitter-toggle')
    expect(await page.isVisible('.pane-right')).toBe(false)
    const middle = await width('.pane-mid')

    await page.reload({ waitUntil: 'load' })
    await page.waitForSelector('.cockpit .tree')
    expect(await page.isVisible('.pane-right')).toBe(false)
    expect(await width('.pane-left')).toBe(set)
    expect(await width('.pane-mid')).toBe(middle)
    await page.click('.splitter-controls .splitter-toggle')
    expect(await page.isVisible('.pane-right')).toBe(true)
    await page.evaluate(() => localStorage.removeItem('pexa.panes'))
  })
})
