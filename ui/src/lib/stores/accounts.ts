// Who works here: this computer's signing identity, the repository's signers, and whether a
// credential for the company remote is stored.
import { computed, ref, shallowRef } from 'vue'
import { call } from '../commands'
import { canApprove, canAuthor } from '../logic/util'
import type { SignerView } from '../types/repository'

export function createAccounts() {
  const identity = shallowRef<SignerView | null>(null)
  const signers = ref<SignerView[]>([])
  const myRole = computed(() => identity.value?.role ?? null)
  const credentialSet = ref(false)
  const canAuthorNow = computed(() => canAuthor(myRole.value))
  const canApproveNow = computed(() => canApprove(myRole.value))
  const firstSigner = computed(() => signers.value.length === 0)

  // A failed read keeps what the identity chip showed; nothing is reported.
  async function reloadIdentity(path: string) {
    try {
      identity.value = await call('my_identity', { repoPath: path })
      signers.value = await call('list_signers', { repoPath: path })
    } catch {
      // The chip keeps what it showed.
    }
  }

  async function reloadRemoteStatus(path: string) {
    try {
      const status = await call('remote_status', { repoPath: path })
      credentialSet.value = status?.credential_set === true
    } catch {
      credentialSet.value = false
    }
  }

  function setUpIdentity(path: string, name: string): Promise<SignerView> {
    return call('setup_identity', { repoPath: path, name })
  }

  function setSignerRole(path: string, publicKey: string, role: string): Promise<unknown> {
    return call('set_signer_role', { repoPath: path, publicKey, role })
  }

  function forget() {
    identity.value = null
    signers.value = []
  }

  return {
    identity,
    signers,
    myRole,
    credentialSet,
    canAuthorNow,
    canApproveNow,
    firstSigner,
    reloadIdentity,
    reloadRemoteStatus,
    setUpIdentity,
    setSignerRole,
    forget,
  }
}

export type Accounts = ReturnType<typeof createAccounts>
