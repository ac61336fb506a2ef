// This computer's identity set up, and a signer's role changed, from the window or the settings
// dialog; both travel on with the next sync.
import { shallowRef } from 'vue'
import type { Accounts } from './accounts'
import type { Dialogs } from './dialogs'
import type { DocumentSession } from './document'
import type { Messages } from './messages'
import type { Repository } from './repository'
import type { Workspace } from './workspace'

export function createPeople(
  messages: Messages,
  dialogs: Dialogs,
  repository: Repository,
  accounts: Accounts,
  session: DocumentSession,
  workspace: Workspace,
) {
  const { errorCode, fail } = messages
  const { repoPath } = repository
  const { identity, reloadIdentity } = accounts
  const { docPath, showDocument } = session
  const { runAutoSync } = workspace

  async function completeIdentitySetup(name: string) {
    dialogs.close('identitySetup')
    errorCode.value = null
    const path = repoPath.value
    if (!path) return
    try {
      identity.value = await accounts.setUpIdentity(path, name)
    } catch (e) {
      fail(e)
      return
    }
    await reloadIdentity(path)
    if (docPath.value) await showDocument(docPath.value)
    void runAutoSync()
  }

  // How the last role change went: the people tab shows the chosen role until it hears of it.
  const roleChanged = shallowRef<{ publicKey: string; role: string; ok: boolean } | null>(null)

  async function changeSignerRole(publicKey: string, role: string): Promise<boolean> {
    const ok = await setSignerRole(publicKey, role)
    roleChanged.value = { publicKey, role, ok }
    return ok
  }

  async function setSignerRole(publicKey: string, role: string): Promise<boolean> {
    const path = repoPath.value
    if (!path) return false
    try {
      await accounts.setSignerRole(path, publicKey, role)
    } catch (e) {
      fail(e)
      return false
    }
    await reloadIdentity(path)
    void runAutoSync()
    return true
  }

  return { roleChanged, completeIdentitySetup, changeSignerRole }
}

export type People = ReturnType<typeof createPeople>
