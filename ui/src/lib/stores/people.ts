// This computer's identity set up, and a signer's role changed, from the window or the settings
// dialog; both travel on with the next sync.
import { shallowRef } from 'vue'
import { rejectionCode } from '../logic/errors'
import type { RoleChange } from '../types/repository'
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

  // How the last role change went: the people tab shows the chosen role until it hears of it,
  // and a refusal beside the refused control, inside the dialog rather than behind it.
  const roleChanged = shallowRef<RoleChange | null>(null)

  async function changeSignerRole(publicKey: string, role: string): Promise<boolean> {
    const code = await setSignerRole(publicKey, role)
    roleChanged.value = code === null ? { publicKey, role, ok: true } : { publicKey, role, ok: false, code }
    return code === null
  }

  async function setSignerRole(publicKey: string, role: string): Promise<string | null> {
    const path = repoPath.value
    if (!path) return 'unknown'
    try {
      await accounts.setSignerRole(path, publicKey, role)
    } catch (e) {
      return rejectionCode(e)
    }
    await reloadIdentity(path)
    void runAutoSync()
    return null
  }

  // The settings dialog's answer to a change refused on a draft: the released view, then the same
  // change; the dialog stays open throughout.
  async function retryRoleOnReleased(publicKey: string, role: string): Promise<boolean> {
    await workspace.returnToReleased()
    if (repository.onDraftBranch.value) {
      roleChanged.value = { publicKey, role, ok: false, code: 'not_on_released_branch' }
      return false
    }
    return changeSignerRole(publicKey, role)
  }

  return { roleChanged, completeIdentitySetup, changeSignerRole, retryRoleOnReleased }
}

export type People = ReturnType<typeof createPeople>
