import { storedLanguage } from './boot'
import { createApp } from 'vue'
import App from './App.vue'
import { applyLocale, catalogue, chooseLocale } from './i18n'
import './styles/theme.css'
import './styles/layout.css'
import './styles/reader.css'
import './styles/settings.css'
import './styles/homes.css'

// The first screen appears in the chosen language instead of switching after its first paint. The
// answer and the texts were asked for before this chunk was read and are normally here by now; a
// back end that is slow to answer only delays the switch, not the screen.
async function start() {
  const stored = await Promise.race([storedLanguage, new Promise((done) => setTimeout(() => done(null), 1500))])
  await applyLocale(chooseLocale(stored, navigator.language))
  createApp(App).use(catalogue).mount('#app')
}
void start()
