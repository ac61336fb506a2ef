// The settings screens' error line as a composable, so every screen shows a stored failure the
// same way; texts that name GitLab's hosted service get its host.
import { useI18n } from 'vue-i18n'
import { catalogue, hasSectionText } from '../../i18n'
import { failureText } from './errors'
import { hostedGitLabHost } from './provider'

export function useErrorText(): (reason: unknown) => string {
  const { t } = useI18n()
  return (reason) => failureText({ t: (k) => t(k, { host: hostedGitLabHost() }), has: (code) => hasSectionText(catalogue, 'errors', code) }, reason)
}
