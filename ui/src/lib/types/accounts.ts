// The accounts service's records as the accounts commands answer them (snake_case keys); the
// answers' own types are generated from the back end's records.
export type {
  AccountCredentials,
  AccountInfo,
  AccountsBinding,
  AccountsStatus,
  DeviceKeyInfo,
  InviteInfo,
  MemberInfo,
  PasskeyInfo,
  SharedCredentialStatus,
} from '../generated/answers'
