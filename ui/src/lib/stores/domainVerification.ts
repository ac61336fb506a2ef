// The verification controls of the company tab's domain rows: start a DNS check, copy the TXT
// value to publish, and look it up. Failures land on the company tab's own error line.
import { reactive, ref } from 'vue'
import { call } from '../commands'
import { today } from '../logic/util'

export const TXT_PREFIX = 'pexa-domain-verification='
export const COPIED_MS = 2000

export function txtValue(token: string): string {
  return TXT_PREFIX + token
}

export interface DomainHost {
  repoPath: () => string
  // Clears or sets the company tab's error line.
  setError: (reason: unknown | null) => void
  // Reloads the company tab from the released settings.
  reload: () => Promise<void>
  changed: () => void
}

export function useDomainVerification(host: DomainHost) {
  const checking = ref<string | null>(null)
  const notFound = ref<string | null>(null)
  const copied = ref<string | null>(null)

  async function start(domain: string) {
    host.setError(null)
    notFound.value = null
    try {
      await call('start_domain_verification', { repoPath: host.repoPath(), domain })
    } catch (e) {
      host.setError(e)
      return
    }
    // The value shown is the reloaded token, never the command's answer.
    await host.reload()
    host.changed()
  }

  async function check(domain: string) {
    checking.value = domain
    notFound.value = null
    host.setError(null)
    try {
      const found = await call('verify_domain', { repoPath: host.repoPath(), domain, verifiedOn: today() })
      if (found === true) {
        await host.reload()
        host.changed()
      } else {
        notFound.value = domain
      }
    } catch (e) {
      host.setError(e)
    } finally {
      // A check of another domain started meanwhile keeps its own mark.
      if (checking.value === domain) checking.value = null
    }
  }

  async function copy(domain: string, token: string) {
    try {
      await navigator.clipboard.writeText(txtValue(token))
    } catch {
      return
    }
    copied.value = domain
    setTimeout(() => {
      if (copied.value === domain) copied.value = null
    }, COPIED_MS)
  }

  return reactive({ checking, notFound, copied, start, check, copy })
}

export type DomainVerification = ReturnType<typeof useDomainVerification>
