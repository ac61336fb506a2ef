// The repository host connection as the interface sees it: the answers of the provider commands
// and the host of GitLab's hosted service, which the program writes into the entry page so the
// one interface build serves every program build.

export type { ProtectionStatus, ProviderStatus } from '../generated/answers'

export const HOSTED_HOST_META = 'pexa-gitlab-host'

// Read on every use: the page carries it from the start, and tests change it.
export function hostedGitLabHost(): string {
  if (typeof document === 'undefined') return ''
  const meta = document.querySelector(`meta[name="${HOSTED_HOST_META}"]`)
  return meta?.getAttribute('content') ?? ''
}
