// The types of what crosses the bridge: the command arguments that are records and every answer,
// as the generated command client (../generated/commands.ts) names them. The answers are generated
// from the back end's records (../generated/answers.ts); the rest are re-exported here so that one
// place lists what the back end sends.
export type {
  ActionItem,
  ApprovalStatus,
  AuditCapaStatus,
  Comment,
  CompanySettings,
  CreatedDocument,
  Document,
  GovernanceReport,
  IngestedAsset,
  ManagementReviewStatus,
  ReleaseEvent,
  ReleasedDocument,
  ReviewDiff,
  SearchHit,
  SignerView,
  VerificationResult,
  VersionEntry,
} from '../generated/answers'
export type { RecordFacts, RepositoryView } from './repository'
export type { ClauseInfo, KnowledgePage, ReadinessReport, TemplateInfo } from './status'
export type { AccountCredentials, AccountInfo, AccountsStatus, InviteInfo, MemberInfo, SharedCredentialStatus } from './accounts'
export type { RemoteStatus, SyncReport } from './review'
export type { ConvertImagePayload } from '../convert/kind'
export type { ExportAnswer, ExportStrings } from '../logic/exportPdf'
export type { ProtectionStatus, ProviderStatus } from '../logic/provider'
export type { PickedImportFile } from '../logic/importRows'
