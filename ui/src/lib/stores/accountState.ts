// The settings dialog's account state: the account status with the credentials, invitations,
// members and shared-credential status it leads to, and the accounts tab's sign-in state. The
// accounts, people and team tabs all read this one object; it lives as long as the dialog.
import { computed, reactive, ref, shallowRef } from 'vue'
import { currentLocale } from '../../i18n'
import { call } from '../commands'
import type { Failure } from './companyState'
import type { AccountCredentials, AccountsStatus, InviteInfo, MemberInfo, SharedCredentialStatus } from '../types/accounts'

export interface AccountHooks {
  repoPath: () => string
  canManage: () => boolean
  // The root wipes the local company access; nothing else is loaded.
  deactivated: (status: AccountsStatus) => void
  // The root opens the repository again.
  changed: () => void
  // A first code sign-in writes the binding into the company settings.
  reloadCompany: () => void
  // The released view, through the unsaved-changes guard when a draft is open: false when the
  // person stayed on the draft. The binding can only be written there.
  toReleasedView: () => Promise<boolean>
}

export function useAccountState(hooks: AccountHooks) {
  const status = shallowRef<AccountsStatus | null>(null)
  const credentials = shallowRef<AccountCredentials | null>(null)
  const invitations = shallowRef<InviteInfo[]>([])
  const members = shallowRef<MemberInfo[]>([])
  const sharedStatus = shallowRef<SharedCredentialStatus | null>(null)
  const peopleError = shallowRef<Failure | null>(null)

  const email = ref('')
  const code = ref('')
  const loginStage = ref<'idle' | 'code'>('idle')
  const busy = ref(false)
  const accountError = shallowRef<Failure | null>(null)
  const waitingForBrowser = ref(false)
  const passkeyToConfirm = ref<string | null>(null)
  const removingPasskey = ref(false)
  // Only the latest passkey step may report; a cancelled one finishes unheard.
  let ceremony = 0

  const online = computed(() => status.value?.signed_in === true && status.value.offline !== true)
  const adminOnline = computed(() => hooks.canManage() && online.value && status.value?.account?.role === 'admin')

  const repo = () => ({ repoPath: hooks.repoPath() })

  async function refresh() {
    let answer: AccountsStatus
    try {
      answer = await call('accounts_status', repo())
    } catch (e) {
      accountError.value = { reason: e }
      return
    }
    status.value = answer
    if (answer.deactivated) {
      hooks.deactivated(answer)
      return
    }
    if (!online.value) return
    void loadCredentials()
    if (adminOnline.value) {
      void loadLists()
      void loadShared()
    }
  }

  async function loadCredentials() {
    try {
      credentials.value = await call('account_credentials', repo())
    } catch (e) {
      credentials.value = null
      // Without the lists the tab shows no passkeys or devices at all: its error line says why.
      accountError.value = { reason: e }
    }
  }

  // The first failure ends the load and the lists keep what they held.
  async function loadLists() {
    try {
      invitations.value = await call('list_invites', repo())
      members.value = await call('list_members', repo())
      peopleError.value = null
    } catch (e) {
      peopleError.value = { reason: e }
    }
  }

  async function loadShared() {
    try {
      sharedStatus.value = await call('shared_credential_status', repo())
    } catch {
      sharedStatus.value = null
    }
  }

  async function action(run: () => Promise<void>) {
    busy.value = true
    accountError.value = null
    try {
      await run()
    } catch (e) {
      accountError.value = { reason: e }
    } finally {
      busy.value = false
    }
  }

  // Before anything is mailed or a code spent, a sign-in that will bind the company goes to the
  // released view, where the binding is written; one that cannot go there stops with that reason.
  async function releasedViewForBinding(): Promise<boolean> {
    if (status.value?.binding) return true
    if (await hooks.toReleasedView()) return true
    accountError.value = { reason: 'not_on_released_branch' }
    return false
  }

  const register = () =>
    action(async () => {
      if (!(await releasedViewForBinding())) return
      await call('enable_accounts', { ...repo(), email: email.value.trim(), locale: currentLocale() })
      loginStage.value = 'code'
    })

  const sendCode = () =>
    action(async () => {
      if (!(await releasedViewForBinding())) return
      await call('request_login_code', { ...repo(), email: email.value.trim(), locale: currentLocale() })
      loginStage.value = 'code'
    })

  const verify = () =>
    action(async () => {
      const unbound = !status.value?.binding
      if (!(await releasedViewForBinding())) return
      await call('verify_login_code', { ...repo(), email: email.value.trim(), code: code.value.trim() })
      loginStage.value = 'idle'
      code.value = ''
      await refresh()
      if (unbound) hooks.reloadCompany()
      hooks.changed()
    })

  const signOut = () =>
    action(async () => {
      await call('account_sign_out', repo())
      await refresh()
    })

  const attach = () =>
    action(async () => {
      const changed = await call('attest_identity', repo())
      await refresh()
      if (changed === true) hooks.changed()
    })

  function cancelCode() {
    loginStage.value = 'idle'
    code.value = ''
    accountError.value = null
  }

  // The browser may take minutes; the user can walk away from the step without stopping it.
  async function passkeyStep(command: 'begin_passkey_signin' | 'begin_passkey_registration') {
    busy.value = true
    waitingForBrowser.value = true
    accountError.value = null
    const mine = ++ceremony
    try {
      await call(command, { ...repo(), locale: currentLocale() })
      if (mine === ceremony) {
        await refresh()
        hooks.changed()
      }
    } catch (e) {
      if (mine === ceremony) accountError.value = { reason: e }
    } finally {
      if (mine === ceremony) {
        busy.value = false
        waitingForBrowser.value = false
      }
    }
  }

  function cancelPasskey() {
    ceremony++
    busy.value = false
    waitingForBrowser.value = false
  }

  async function removePasskey() {
    const id = passkeyToConfirm.value
    if (id === null) return
    removingPasskey.value = true
    accountError.value = null
    try {
      await call('remove_passkey', { ...repo(), credentialId: id })
      passkeyToConfirm.value = null
      await loadCredentials()
      await refresh()
    } catch (e) {
      accountError.value = { reason: e }
    } finally {
      removingPasskey.value = false
    }
  }

  return reactive({
    status,
    credentials,
    invitations,
    members,
    sharedStatus,
    peopleError,
    email,
    code,
    loginStage,
    busy,
    accountError,
    waitingForBrowser,
    passkeyToConfirm,
    removingPasskey,
    online,
    adminOnline,
    refresh,
    loadCredentials,
    loadLists,
    loadShared,
    register,
    sendCode,
    verify,
    signOut,
    attach,
    cancelCode,
    signInWithPasskey: () => passkeyStep('begin_passkey_signin'),
    addPasskey: () => passkeyStep('begin_passkey_registration'),
    cancelPasskey,
    removePasskey,
  })
}

export type AccountState = ReturnType<typeof useAccountState>
