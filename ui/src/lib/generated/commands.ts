// Generated from the command table (app/src/commands/table.cpp) by tools/generate_commands.cpp;
// do not edit. After changing the table: cmake --build <build folder> --target refresh_commands_ts
import type {
  AccountCredentials,
  AccountInfo,
  AccountsStatus,
  ActionItem,
  ApprovalStatus,
  AuditCapaStatus,
  ClauseInfo,
  Comment,
  CompanySettings,
  ConvertImagePayload,
  CreatedDocument,
  Document,
  DraftVersions,
  ExportAnswer,
  ExportStrings,
  GovernanceReport,
  IngestedAsset,
  InviteInfo,
  JoinAnswer,
  KnowledgePage,
  ManagementReviewStatus,
  MemberInfo,
  PickedImportFile,
  ProtectionStatus,
  ProviderStatus,
  ReadinessReport,
  RecordFacts,
  ReleaseEvent,
  ReleasedDocument,
  RemoteStatus,
  RepositoryView,
  RestoredMain,
  ReviewDiff,
  SearchHit,
  SetAsideVersion,
  SharedCredentialStatus,
  SignerView,
  SyncReport,
  TemplateInfo,
  TrustStart,
  VerificationResult,
  VersionEntry,
} from '../types/wire'

// Every command the page may call: the arguments it sends and the answer it receives.
export interface Commands {
  core_version: {
    args: Record<string, never>
    answer: string
  }
  connected_repo: {
    args: Record<string, never>
    answer: string | null
  }
  app_locale: {
    args: Record<string, never>
    answer: string | null
  }
  set_app_locale: {
    args: { locale: string; }
    answer: null
  }
  open_repository: {
    args: { path: string; }
    answer: RepositoryView
  }
  next_doc_id: {
    args: { path: string; docType: string; }
    answer: string
  }
  new_document: {
    args: { path: string; docType: string; title: string; created: string; supersedes?: string | null; template?: string | null; locale: string; facts?: RecordFacts | null; }
    answer: CreatedDocument
  }
  list_templates: {
    args: { locale: string; }
    answer: TemplateInfo[]
  }
  switch_branch: {
    args: { path: string; branch: string; }
    answer: null
  }
  open_document: {
    args: { path: string; }
    answer: Document
  }
  verify_document: {
    args: { path: string; }
    answer: VerificationResult
  }
  read_body: {
    args: { path: string; }
    answer: string
  }
  render_markdown: {
    args: { markdown: string; }
    answer: string
  }
  save_document: {
    args: { repoPath: string; docPath: string; body: string; addresses: string[]; process?: string | null; facts?: RecordFacts | null; baseCommit?: string | null; }
    answer: string
  }
  diff_document: {
    args: { repoPath: string; docPath: string; }
    answer: ReviewDiff
  }
  compare_draft_sides: {
    args: { repoPath: string; docId: string; }
    answer: DraftVersions
  }
  release_document: {
    args: { repoPath: string; docPath: string; releasedOn: string; signedAt: number; changeNote?: string | null; }
    answer: ReleasedDocument
  }
  approve_document: {
    args: { repoPath: string; docPath: string; signedAt: number; }
    answer: null
  }
  approval_status: {
    args: { repoPath: string; docPath: string; }
    answer: ApprovalStatus
  }
  open_remote_draft: {
    args: { repoPath: string; docId: string; }
    answer: Document
  }
  adopt_remote_draft: {
    args: { repoPath: string; docId: string; }
    answer: string
  }
  keep_remote_version: {
    args: { repoPath: string; docId: string; }
    answer: string
  }
  keep_local_version: {
    args: { repoPath: string; docId: string; }
    answer: string
  }
  discard_remote_draft: {
    args: { repoPath: string; docId: string; }
    answer: null
  }
  send_draft_again: {
    args: { repoPath: string; docId: string; }
    answer: null
  }
  start_new_version: {
    args: { repoPath: string; docPath: string; bump: string; created: string; }
    answer: CreatedDocument
  }
  retire_document: {
    args: { repoPath: string; docPath: string; reason: string; created: string; }
    answer: CreatedDocument
  }
  version_history: {
    args: { repoPath: string; docId: string; }
    answer: VersionEntry[]
  }
  set_aside_versions: {
    args: { repoPath: string; docId: string; }
    answer: SetAsideVersion[]
  }
  open_released_version: {
    args: { repoPath: string; docId: string; version: string; }
    answer: Document
  }
  my_identity: {
    args: { repoPath: string; }
    answer: SignerView | null
  }
  list_signers: {
    args: { repoPath: string; }
    answer: SignerView[]
  }
  setup_identity: {
    args: { repoPath: string; name: string; }
    answer: SignerView
  }
  set_signer_role: {
    args: { repoPath: string; publicKey: string; role: string; }
    answer: null
  }
  governance_changes: {
    args: { repoPath: string; }
    answer: GovernanceReport
  }
  accept_governance_changes: {
    args: { repoPath: string; }
    answer: boolean
  }
  confirm_signer_role: {
    args: { repoPath: string; publicKey: string; }
    answer: boolean
  }
  pin_trust_root: {
    args: { repoPath: string; commit: string; }
    answer: TrustStart
  }
  connect_remote: {
    args: { repoPath: string; url: string; username: string; token: string; }
    answer: null
  }
  remote_status: {
    args: { repoPath: string; }
    answer: RemoteStatus
  }
  sync_now: {
    args: { repoPath: string; }
    answer: SyncReport
  }
  disconnect_remote: {
    args: { repoPath: string; }
    answer: null
  }
  restore_company_main: {
    args: { repoPath: string; }
    answer: RestoredMain
  }
  keep_company_main: {
    args: { repoPath: string; created: string; }
    answer: string[]
  }
  readiness: {
    args: { repoPath: string; today: string; locale: string; }
    answer: ReadinessReport
  }
  knowledge_overview: {
    args: { locale: string; }
    answer: ClauseInfo[]
  }
  knowledge_page: {
    args: { id: string; locale: string; }
    answer: KnowledgePage | null
  }
  management_review_status: {
    args: { repoPath: string; today: string; }
    answer: ManagementReviewStatus
  }
  release_activity: {
    args: { repoPath: string; }
    answer: ReleaseEvent[]
  }
  audit_capa_status: {
    args: { repoPath: string; today: string; }
    answer: AuditCapaStatus
  }
  list_actions: {
    args: { repoPath: string; }
    answer: ActionItem[]
  }
  search_documents: {
    args: { repoPath: string; query: string; locale?: string | null; }
    answer: SearchHit[]
  }
  diagram_sources: {
    args: { docPath: string; }
    answer: string[]
  }
  export_pdf: {
    args: { docPath: string; strings: ExportStrings; diagrams: string[]; fileName: string; }
    answer: ExportAnswer | null
  }
  open_exported_pdf: {
    args: Record<string, never>
    answer: null
  }
  show_exported_folder: {
    args: Record<string, never>
    answer: null
  }
  ingest_asset: {
    args: { repoPath: string; }
    answer: IngestedAsset | null
  }
  pick_import_files: {
    args: Record<string, never>
    answer: PickedImportFile[] | null
  }
  stat_import_files: {
    args: { paths: string[]; }
    answer: PickedImportFile[]
  }
  read_import_file: {
    args: { path: string; }
    answer: ArrayBuffer
  }
  convert_document: {
    args: { repoPath: string; source: string; docType: string; title: string; legacyId?: string | null; supersedes?: string | null; created: string; body: string; hint: string; images: ConvertImagePayload[]; }
    answer: CreatedDocument
  }
  adopt_document: {
    args: { repoPath: string; source: string; docType: string; title: string; legacyId?: string | null; created: string; body: string; }
    answer: CreatedDocument
  }
  open_asset: {
    args: { repoPath: string; reference: string; }
    answer: null
  }
  list_comments: {
    args: { repoPath: string; }
    answer: Comment[]
  }
  add_comment: {
    args: { repoPath: string; docId: string; kind: string; text: string; created: string; }
    answer: Comment
  }
  triage_comment: {
    args: { repoPath: string; file: string; status: string; note?: string | null; resolutionRef?: string | null; today: string; }
    answer: Comment
  }
  abandon_draft: {
    args: { repoPath: string; docId: string; }
    answer: null
  }
  renumber_draft: {
    args: { repoPath: string; docId: string; }
    answer: CreatedDocument
  }
  read_company: {
    args: { repoPath: string; }
    answer: CompanySettings
  }
  start_quality_system: {
    args: { path: string; name: string; }
    answer: SignerView | null
  }
  save_company: {
    args: { repoPath: string; settings: CompanySettings; }
    answer: null
  }
  set_exclusion: {
    args: { repoPath: string; clause: string; justification: string; decidedOn: string; }
    answer: null
  }
  clear_exclusion: {
    args: { repoPath: string; clause: string; }
    answer: null
  }
  start_domain_verification: {
    args: { repoPath: string; domain: string; }
    answer: string
  }
  verify_domain: {
    args: { repoPath: string; domain: string; verifiedOn: string; }
    answer: boolean
  }
  protect_main: {
    args: { repoPath: string; }
    answer: ProtectionStatus
  }
  protection_status: {
    args: { repoPath: string; }
    answer: ProtectionStatus | null
  }
  rotate_team_token: {
    args: { repoPath: string; }
    answer: null
  }
  create_team_token: {
    args: { repoPath: string; }
    answer: null
  }
  disconnect_provider: {
    args: { repoPath: string; }
    answer: ProviderStatus
  }
  connect_gitlab_pat: {
    args: { repoPath: string; token: string; }
    answer: ProviderStatus
  }
  connect_gitlab: {
    args: { repoPath: string; locale: string; }
    answer: ProviderStatus
  }
  provider_status: {
    args: { repoPath: string; }
    answer: ProviderStatus
  }
  offboard_wipe: {
    args: { repoPath: string; }
    answer: null
  }
  join_company: {
    args: { today: string; }
    answer: JoinAnswer
  }
  join_verify_code: {
    args: { email: string; code: string; }
    answer: AccountInfo
  }
  join_request_code: {
    args: { email: string; locale: string; }
    answer: null
  }
  remove_passkey: {
    args: { repoPath: string; credentialId: string; }
    answer: null
  }
  account_credentials: {
    args: { repoPath: string; }
    answer: AccountCredentials
  }
  remove_shared_credential: {
    args: { repoPath: string; }
    answer: null
  }
  shared_credential_status: {
    args: { repoPath: string; }
    answer: SharedCredentialStatus
  }
  store_shared_credential: {
    args: { repoPath: string; url: string; username: string; secret: string; }
    answer: null
  }
  offboard_account: {
    args: { repoPath: string; accountId?: string | null; email: string; name: string; effective: string; forCause: boolean; }
    answer: null
  }
  list_members: {
    args: { repoPath: string; }
    answer: MemberInfo[]
  }
  cancel_invite: {
    args: { repoPath: string; inviteId: string; }
    answer: null
  }
  list_invites: {
    args: { repoPath: string; }
    answer: InviteInfo[]
  }
  invite_member: {
    args: { repoPath: string; name: string; email: string; role: string; locale: string; }
    answer: null
  }
  account_sign_out: {
    args: { repoPath: string; }
    answer: null
  }
  attest_identity: {
    args: { repoPath: string; }
    answer: boolean
  }
  begin_passkey_registration: {
    args: { repoPath: string; locale: string; }
    answer: null
  }
  begin_passkey_signin: {
    args: { repoPath: string; locale: string; }
    answer: AccountInfo
  }
  verify_login_code: {
    args: { repoPath: string; email: string; code: string; }
    answer: AccountInfo
  }
  request_login_code: {
    args: { repoPath: string; email: string; locale: string; }
    answer: null
  }
  enable_accounts: {
    args: { repoPath: string; email: string; locale: string; }
    answer: string
  }
  accounts_status: {
    args: { repoPath: string; }
    answer: AccountsStatus
  }
}

export type CommandName = keyof Commands
