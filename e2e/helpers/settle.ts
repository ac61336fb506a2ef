// Waiting for the page to show what it was last asked for, instead of for a fixed time: two frames
// painted, then every CSS transition ended (a changed colour scheme fades), then one frame more.
import type { Page } from 'playwright-core'

export async function settled(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const frames = (n: number) =>
      new Promise<void>((done) => {
        const step = () => (--n <= 0 ? done() : requestAnimationFrame(step))
        requestAnimationFrame(step)
      })
    await frames(2)
    for (;;) {
      const running = document.getAnimations().filter((a) => a instanceof CSSTransition && a.playState === 'running')
      if (running.length === 0) break
      await Promise.all(running.map((a) => a.finished.catch(() => undefined)))
    }
    await frames(1)
  })
}
