// Tests switch languages by setting the catalogue's locale directly: every language is there first.
import { loadAllLocales } from './i18n'

await loadAllLocales()
