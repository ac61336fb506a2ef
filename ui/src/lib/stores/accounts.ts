// Who works here: this computer's signing identity, the repository's signers, and whether a
// credential for the company remote is stored.
import { computed, ref, shallowRef } from 'vue'
import { invoke } from '../platform'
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
      identity.value = await invoke<SignerView | null>('my_identity', { repoPath: path })
      signers.value = await invoke<SignerView[]>('list_signers', { repoPath: path })
    } catch {
      // The chip keeps what it showed.
    }
  }

  async function reloadRemoteStatus(path: string) {
    try {
      const status = await invoke<{ credential_set?: boolean }>('remote_status', { repoPath: path })
      credentialSet.value = status?.credential_set === true
    } catch {
      credentialSet.value = false
    }
  }

  function setUpIdentity(path: string, name: string): Promise<SignerView> {
    return invoke<SignerView>('setup_identity', { repoPath: path, name })
  }

  function setSignerRole(path: string, publicKey: string, role: string): Promise<unknown> {
    return invoke('set_signer_role', { repoPath: path, publicKey, role })
  }

  function forget() {
    identity.value = null
    signers.value = []
  }

  return {
    identity, signers, myRole, credentialSet, canAuthorNow, canApproveNow, firstSigner,
    reloadIdentity, reloadRemoteStatus, setUpIdentity, setSignerRole, forget,
  }
}

export type Accounts = ReturnType<typeof createAccounts>
