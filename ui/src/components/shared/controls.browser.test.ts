import { afterEach, describe, expect, it } from 'vitest'
import '../../styles/theme.css'
import '../../styles/homes.css'
import './controls.css'
import { catalogue } from '../../i18n'

afterEach(() => {
  document.body.innerHTML = ''
})

// The controls pane at its narrowest (the window at 720 × 480): every label of its buttons is read
// whole, a long one over two lines.
describe('the controls pane', () => {
  it.each(['en', 'de', 'fr', 'it', 'es'] as const)('shows the main action of a colleague’s draft whole in %s', (locale) => {
    const pane = document.createElement('div')
    pane.className = 'controls'
    pane.style.width = '190px'
    const button = document.createElement('button')
    button.className = 'btn btn-primary'
    button.textContent = catalogue.global.t('drafts.continueHere', {}, { locale })
    pane.append(button)
    document.body.append(pane)
    expect(button.scrollWidth).toBeLessThanOrEqual(button.clientWidth)
    expect(button.getBoundingClientRect().right).toBeLessThanOrEqual(pane.getBoundingClientRect().right)
  })
})
