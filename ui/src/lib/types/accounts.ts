// The accounts service's records as the accounts commands answer them (snake_case keys).

export interface AccountsBinding {
  company_id: string
  api_base: string
}

export interface AccountInfo {
  name: string
  email: string
  role: string
  company_id: string
  company_name: string
  passkeys: number
}

export interface AccountsStatus {
  binding: AccountsBinding | null
  signed_in: boolean
  offline: boolean
  deactivated: boolean
  account: AccountInfo | null
  cached_name: string | null
  cached_email: string | null
}

export interface PasskeyInfo {
  id: string
  transports: string
  created_at: string | null
  last_used_at: string | null
}

export interface DeviceKeyInfo {
  id: string
  label: string
  fingerprint: string
  created_at: string | null
}

export interface AccountCredentials {
  passkeys: PasskeyInfo[]
  device_keys: DeviceKeyInfo[]
  this_device_fingerprint: string | null
}

export interface InviteInfo {
  id: string
  name: string
  email: string
  role: string
  created_at_s: number
  expires_at_s: number
}

export interface MemberInfo {
  id: string
  name: string
  email: string
  role: string
  status: string
}

export interface SharedCredentialStatus {
  present: boolean
  url: string | null
  updated_at: string | null
  updated_by: string | null
  provider: string | null
  provider_token_id: number | null
  provider_expires_at: string | null
}
