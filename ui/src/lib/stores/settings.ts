// What the settings dialog's tabs read and change on the back end: the company remote (its sync
// runs through the workspace store, as the automatic one does), the hosting provider and the
// protection of the released line, the team's shared credential, the people of the company, and
// the stored language. Each answers as the command does; the tabs keep their own state of what
// they show.
import { call, type ArgsOf } from '../commands'

type Repo = { repoPath: string }

export const readRemoteStatus = (args: Repo) => call('remote_status', args)
export const connectRemote = (args: Repo & { url: string; username: string; token: string }) => call('connect_remote', args)
export const disconnectRemote = (args: Repo) => call('disconnect_remote', args)
export const restoreCompanyMain = (args: Repo) => call('restore_company_main', args)

export const askProviderStatus = (args: Repo) => call('provider_status', args)
export const readProtectionStatus = (args: Repo) => call('protection_status', args)
export const connectGitlab = (args: Repo & { locale: string }) => call('connect_gitlab', args)
export const connectGitlabToken = (args: Repo & { token: string }) => call('connect_gitlab_pat', args)
export const disconnectProvider = (args: Repo) => call('disconnect_provider', args)
export const protectMain = (args: Repo) => call('protect_main', args)

export const readSharedCredentialStatus = (args: Repo) => call('shared_credential_status', args)
export const storeSharedCredential = (args: Repo & { url: string; username: string; secret: string }) => call('store_shared_credential', args)
export const createTeamToken = (args: Repo) => call('create_team_token', args)
export const rotateTeamToken = (args: Repo) => call('rotate_team_token', args)
export const removeSharedCredential = (args: Repo) => call('remove_shared_credential', args)

export const inviteMember = (args: Repo & { name: string; email: string; role: string; locale: string }) => call('invite_member', args)
export const cancelInvite = (args: Repo & { inviteId: string }) => call('cancel_invite', args)
export const offboardAccount = (args: ArgsOf<'offboard_account'>) => call('offboard_account', args)

export const storeAppLocale = (args: { locale: string }) => call('set_app_locale', args)
