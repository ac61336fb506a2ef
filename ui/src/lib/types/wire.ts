// The types of what crosses the bridge: the command arguments that are records and every answer,
// as the generated command client (../generated/commands.ts) names them. Most are the screens' own
// types, re-exported here so that one place lists what the back end sends.
export type { ApprovalStatus, Document, IngestedAsset, RecordFacts, RepositoryView, SignerView, VerificationResult, VersionEntry } from './repository'
export type {
  ActionItem,
  AuditCapaStatus,
  ClauseInfo,
  KnowledgePage,
  ManagementReviewStatus,
  ReadinessReport,
  SearchHit,
  TemplateInfo,
} from './status'
export type { AccountCredentials, AccountInfo, AccountsStatus, InviteInfo, MemberInfo, SharedCredentialStatus } from './accounts'
export type { Comment, RemoteStatus, ReviewDiff, SyncReport } from './review'
export type { CompanySettings } from '../logic/company'
export type { ConvertImagePayload } from '../convert/kind'
export type { ExportAnswer, ExportStrings } from '../logic/exportPdf'
export type { GovernanceReport } from '../stores/governance'
export type { ProtectionStatus, ProviderStatus } from '../logic/provider'
export type { PickedImportFile } from '../logic/importRows'

// A new draft: created, converted, adopted, renumbered, or a new version or retirement started.
export interface CreatedDocument {
  doc_id: string
  path: string // the document file in the work tree
  branch: string
}

// A release just made: the document is on the released branch at this version.
export interface ReleasedDocument {
  doc_id: string
  version: string
  path: string
}

// One release in the repository's history, newest first.
export interface ReleaseEvent {
  doc_id: string
  version: string
  signed_at: number
}
