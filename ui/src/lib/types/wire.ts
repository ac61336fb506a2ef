// The types of what crosses the bridge: the command arguments that are records and every answer,
// as the generated command client (../generated/commands.ts) names them. The answers are generated
// from the back end's records (../generated/answers.ts); the rest are re-exported here so that one
// place lists what the back end sends.
export type {
  AccountCredentials,
  AccountInfo,
  AccountsStatus,
  ActionItem,
  ApprovalStatus,
  AuditCapaStatus,
  ClauseInfo,
  Comment,
  CompanySettings,
  CreatedDocument,
  Document,
  ExportAnswer,
  GovernanceReport,
  IngestedAsset,
  InviteInfo,
  KnowledgePage,
  ManagementReviewStatus,
  MemberInfo,
  PickedImportFile,
  ProtectionStatus,
  ProviderStatus,
  ReadinessReport,
  ReleaseEvent,
  ReleasedDocument,
  RemoteStatus,
  RepositoryView,
  ReviewDiff,
  SearchHit,
  SharedCredentialStatus,
  SignerView,
  SyncReport,
  TemplateInfo,
  VerificationResult,
  VersionEntry,
} from '../generated/answers'
export type { RecordFacts } from './repository'
export type { ConvertImagePayload } from '../convert/kind'
export type { ExportStrings } from '../logic/exportPdf'
