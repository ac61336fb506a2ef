// What the settings dialog's tabs read and change on the back end: the company remote and its
// sync, the hosting provider and the protection of the released line, the team's shared
// credential, the people of the company, and the stored language. Each answers as the command
// does; the tabs keep their own state of what they show.
import { invoke } from '../platform'
import type { ProtectionStatus, ProviderStatus } from '../logic/provider'
import type { RemoteStatus, SyncReport } from '../types/review'

type Repo = { repoPath: string }

export const readRemoteStatus = (args: Repo) => invoke<RemoteStatus>('remote_status', args)
export const connectRemote = (args: Repo & { url: string; username: string; token: string }) => invoke('connect_remote', args)
export const disconnectRemote = (args: Repo) => invoke('disconnect_remote', args)
export const syncWithRemote = (args: Repo) => invoke<SyncReport>('sync_now', args)

export const askProviderStatus = (args: Repo) => invoke<ProviderStatus>('provider_status', args)
export const readProtectionStatus = (args: Repo) => invoke<ProtectionStatus | null>('protection_status', args)
export const connectGitlab = (args: Repo & { locale: string }) => invoke<ProviderStatus>('connect_gitlab', args)
export const connectGitlabToken = (args: Repo & { token: string }) => invoke<ProviderStatus>('connect_gitlab_pat', args)
export const disconnectProvider = (args: Repo) => invoke<ProviderStatus>('disconnect_provider', args)
export const protectMain = (args: Repo) => invoke<ProtectionStatus>('protect_main', args)

export const readSharedCredentialStatus = <T>(args: Repo) => invoke<T>('shared_credential_status', args)
export const storeSharedCredential = (args: Repo & { url: string; username: string; secret: string }) =>
  invoke('store_shared_credential', args)
export const createTeamToken = (args: Repo) => invoke('create_team_token', args)
export const rotateTeamToken = (args: Repo) => invoke('rotate_team_token', args)
export const removeSharedCredential = (args: Repo) => invoke('remove_shared_credential', args)

export const inviteMember = (args: Repo & { name: string; email: string; role: string; locale: string }) => invoke('invite_member', args)
export const cancelInvite = (args: Repo & { inviteId: string }) => invoke('cancel_invite', args)
export const offboardAccount = (args: Record<string, unknown>) => invoke('offboard_account', args)

export const storeAppLocale = (args: { locale: string }) => invoke('set_app_locale', args)
