// The one focus trap of every modal dialog: focus moves in when the dialog opens, Tab and
// Shift+Tab stay inside, Escape runs the dialog's cancel, and the focus goes back on close.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

// Elements without an offset parent are not displayed (or fixed) and cannot take part in the wrap.
export function focusableElements(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.offsetParent !== null)
}

// Returns `regain`: a dialog calls it after a step that may have taken the focus away (a button
// disabled while it ran, a part of the dialog replaced), so that the keyboard stays inside and
// Escape still reaches the dialog.
export function trapFocus(panel: Ref<HTMLElement | null | undefined>, onEscape: () => void): () => void {
  const active = typeof document !== 'undefined' ? document.activeElement : null
  const previous = active instanceof HTMLElement ? active : null
  let listening: HTMLElement | null = null

  function onKeydown(event: KeyboardEvent) {
    const el = panel.value
    if (!el) return
    if (event.key === 'Escape') {
      event.stopPropagation()
      onEscape()
      return
    }
    if (event.key !== 'Tab') return
    const items = focusableElements(el)
    if (items.length === 0) return
    const first = items[0]
    const last = items[items.length - 1]
    const current = document.activeElement
    if (event.shiftKey) {
      if (current === first || current === el) {
        event.preventDefault()
        last.focus()
      }
    } else if (current === last) {
      event.preventDefault()
      first.focus()
    }
  }

  function focusInside(el: HTMLElement) {
    const marked = el.querySelector<HTMLElement>('[data-autofocus]:not([disabled]), [autofocus]:not([disabled])')
    const target = marked ?? focusableElements(el)[0] ?? el
    target.focus()
  }

  // A button disabled while its action runs, or a part of the dialog replaced, drops the focus
  // onto the page behind, where Escape no longer reaches the dialog and Tab walks the window. The
  // panel holds the focus meanwhile and hands it back to the element that had it once usable.
  let lastInside: HTMLElement | null = null
  let parked = false
  const usable = (target: HTMLElement | null, el: HTMLElement) =>
    !!target && target.isConnected && el.contains(target) && !target.matches(':disabled') && target.offsetParent !== null
  function onFocusin(event: FocusEvent) {
    const el = listening
    if (!el || !(event.target instanceof HTMLElement) || event.target === el) return
    lastInside = event.target
    parked = false
  }
  function keepFocus() {
    const el = listening
    if (!el) return
    const current = document.activeElement
    const lost = current === null || current === document.body || (current === lastInside && !usable(lastInside, el))
    if (lost) {
      if (usable(lastInside, el)) lastInside!.focus()
      else {
        if (!el.hasAttribute('tabindex')) el.tabIndex = -1
        el.focus()
        parked = true
      }
    } else if (parked && current === el && usable(lastInside, el)) {
      parked = false
      lastInside!.focus()
    }
  }
  let watcher: MutationObserver | null = null

  onMounted(() => {
    const el = panel.value
    if (!el) return
    el.addEventListener('keydown', onKeydown)
    el.addEventListener('focusin', onFocusin)
    listening = el
    focusInside(el)
    if (typeof MutationObserver !== 'undefined') {
      watcher = new MutationObserver(() => keepFocus())
      watcher.observe(el, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] })
    }
  })

  onBeforeUnmount(() => {
    watcher?.disconnect()
    watcher = null
    listening?.removeEventListener('keydown', onKeydown)
    listening?.removeEventListener('focusin', onFocusin)
    listening = null
    previous?.focus()
  })

  return () => {
    const el = listening
    if (!el) return
    if (!el.contains(document.activeElement) || (parked && document.activeElement === el)) {
      parked = false
      focusInside(el)
    }
  }
}
