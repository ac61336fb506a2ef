// A role as the people and accounts tabs show it: the catalogue's text for the five role names,
// and any other name (the service may report its own) as it stands.
import { catalogue, hasSectionText } from '../../i18n'

export function roleText(t: (key: string) => string, role: string): string {
  return hasSectionText(catalogue, 'role', role) ? t(`role.${role}`) : role
}
