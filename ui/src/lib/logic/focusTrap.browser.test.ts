import { afterEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { defineComponent, h, ref, type Component } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { focusableElements, trapFocus } from './focusTrap'

// A panel with every kind of element the wrap must skip or keep.
const Panel = defineComponent({
  props: { empty: Boolean, marked: Boolean },
  emits: ['escape'],
  setup(props, { emit }) {
    const panel = ref<HTMLElement | null>(null)
    trapFocus(panel, () => emit('escape'))
    return () =>
      h(
        'div',
        { ref: panel, tabindex: '-1', role: 'dialog', 'data-testid': 'panel' },
        props.empty
          ? [h('p', 'nothing to focus')]
          : [
              h('button', { id: 'first' }, 'first'),
              h('button', { id: 'off', disabled: true }, 'disabled'),
              h('span', { id: 'minus', tabindex: '-1' }, 'minus'),
              h('div', { style: 'display:none' }, [h('button', { id: 'hidden' }, 'hidden')]),
              h('input', { id: 'middle', 'data-autofocus': props.marked ? '' : undefined }),
              h('a', { id: 'nohref' }, 'no href'),
              h('a', { id: 'last', href: '#x' }, 'last'),
            ],
      )
  },
})

let wrappers: VueWrapper[] = []
function open(component: Component, props: Record<string, unknown> = {}) {
  const w = mount(component, { props, attachTo: document.body })
  wrappers.push(w)
  return w
}
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  document.body.innerHTML = ''
})
const focused = () => (document.activeElement as HTMLElement | null)?.id || document.activeElement?.getAttribute('data-testid')

describe('focus trap in a real browser', () => {
  it('lists only displayed, enabled, tabbable elements in document order', () => {
    const w = open(Panel)
    expect(focusableElements(w.element as HTMLElement).map((e) => e.id)).toEqual(['first', 'middle', 'last'])
  })

  it('focuses the marked element, else the first focusable one, else the panel', () => {
    open(Panel, { marked: true })
    expect(focused()).toBe('middle')
    wrappers.pop()!.unmount()
    open(Panel)
    expect(focused()).toBe('first')
    wrappers.pop()!.unmount()
    open(Panel, { empty: true })
    expect(focused()).toBe('panel')
  })

  it('wraps Tab on the last and Shift+Tab on the first or on the panel', async () => {
    open(Panel)
    await userEvent.tab({ shift: true })
    expect(focused()).toBe('last')
    await userEvent.tab()
    expect(focused()).toBe('first')
    await userEvent.tab()
    expect(focused()).toBe('middle')
    ;(document.querySelector('[data-testid=panel]') as HTMLElement).focus()
    await userEvent.tab({ shift: true })
    expect(focused()).toBe('last')
  })

  it('leaves Tab to the browser when nothing can take the focus', async () => {
    const before = document.createElement('button')
    document.body.append(before)
    open(Panel, { empty: true })
    await userEvent.tab()
    expect(document.activeElement).not.toBe(document.querySelector('[data-testid=panel]'))
  })

  it('runs Escape without letting it reach enclosing handlers', async () => {
    const outer = vi.fn()
    window.addEventListener('keydown', outer)
    const w = open(Panel)
    await userEvent.keyboard('{Escape}')
    window.removeEventListener('keydown', outer)
    expect(w.emitted('escape')).toHaveLength(1)
    expect(outer).not.toHaveBeenCalled()
  })

  it('gives the focus back on close, and to nothing when that element is gone', () => {
    const opener = document.createElement('button')
    opener.id = 'opener'
    document.body.append(opener)
    opener.focus()
    open(Panel).unmount()
    wrappers = []
    expect(focused()).toBe('opener')

    const w = open(Panel)
    opener.remove()
    w.unmount()
    wrappers = []
    expect(document.activeElement).toBe(document.body)
  })
})
