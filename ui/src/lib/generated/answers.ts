// Generated from the answer records' field tables by tools/generate_answers.cpp; do not edit.
// After changing a record: cmake --build <build folder> --target refresh_answers_ts

export interface AccountCredentials {
  passkeys: PasskeyInfo[]
  device_keys: DeviceKeyInfo[]
  this_device_fingerprint: string | null
}

export interface AccountInfo {
  name: string
  email: string
  role: string
  company_id: string
  company_name: string
  passkeys: number
}

export interface AccountsBinding {
  company_id: string
  api_base: string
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

export interface ActionItem {
  doc_id: string
  doc_title: string | null
  text: string
  owner: string | null
  due: string | null
  done: boolean
  draft: boolean
}

export interface ApprovalStatus {
  required: number
  satisfied: boolean
  approvals: ApprovalView[]
}

export interface ApprovalView {
  name: string
  email: string | null
  signed_at: number
  fresh: boolean
  authorized: boolean
  mine: boolean
}

export interface AuditCapaStatus {
  cycle_months: number
  processes: ProcessCoverage[]
  audits: AuditSummary[]
  capas: CapaSummary[]
  auditors_recorded: boolean
}

export interface AuditSummary {
  doc_id: string
  title: string | null
  scope: string | null
  date: string | null
  auditor: string | null
  state: string
  path: string | null
  branch: string | null
  capas: string[]
}

export interface CapaSummary {
  doc_id: string
  title: string | null
  owner: string | null
  due: string | null
  relates_to: string[]
  closed: boolean
  overdue: boolean
  draft: boolean
  path: string | null
  branch: string | null
}

export interface ChangeItem {
  kind: string
  name: string
  from: string
  to: string
}

export interface ClauseInfo {
  clause: string
  title: string
  node_id: string | null
  node_title: string | null
}

export interface Comment {
  file: string
  doc_id: string
  doc_version: string | null
  kind: string
  text: string
  author: string
  created: string
  status: string
  resolved_by: string | null
  resolved_on: string | null
  resolution_note: string | null
  resolution_ref: string | null
}

export interface CompanySettings {
  schema: number
  name: string
  address: string
  contact: string
  vat_id: string
  domains: Domain[]
  review_policy: ReviewPolicy
  exclusions: Exclusion[]
  processes: ProcessEntry[]
  accounts?: AccountsBinding
}

export interface CreatedDocument {
  doc_id: string
  path: string
  branch: string
}

export interface DeviceKeyInfo {
  id: string
  label: string
  fingerprint: string
  created_at: string | null
}

export interface DiffLine {
  kind: string
  text: string
}

export interface Document {
  meta: DocumentMeta
  body_html: string
  repo: RepoInfo
  file_name: string
}

export interface DocumentMeta {
  doc_id: string | null
  title: string | null
  version: string | null
  status: string | null
  author: string | null
  created: string | null
  reviewed_by: string | null
  reviewed_at: string | null
  approved_by: string | null
  approved_at: string | null
  also_approved_by: string[]
  next_review: string | null
  supersedes: string | null
  addresses: string[]
  process: string | null
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
  legacy_id: string | null
  imported_from: string | null
  imported_sha256: string | null
  imported_on: string | null
  imported_original: string | null
  change_note: string | null
  retired_on: string | null
  retired_reason: string | null
}

export interface DocumentSummary {
  doc_id: string
  doc_type: string | null
  title: string | null
  status: string | null
  version: string | null
  supersedes: string | null
  path: string
  addresses: string[]
  process: string | null
  next_review: string | null
  approved_at: string | null
  author: string | null
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
  imported_sha256: string | null
}

export interface Domain {
  domain: string
  verified_at: string | null
  token: string | null
}

export interface DraftSummary {
  doc_id: string
  title: string | null
  branch: string
  addresses: string[]
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  remote: boolean
  author: string | null
}

export interface DraftVersions {
  mine: DiffLine[]
  theirs: DiffLine[]
}

export interface Exclusion {
  clause: string
  justification: string
  decided_by: string | null
  decided_at: string | null
}

export interface ExportAnswer {
  path: string
  missing_characters: string[]
}

export interface GovernanceReport {
  changes: UnsignedChange[]
  pending_roles: PendingRole[]
  trust: TrustOrigin
}

export interface IngestedAsset {
  path: string
  image: boolean
  label: string
  large: boolean
}

export interface InviteInfo {
  id: string
  name: string
  email: string
  role: string
  created_at_s: number
  expires_at_s: number
}

export interface JoinAnswer {
  folder: string
  trust: TrustOrigin
}

export interface KnowledgePage {
  id: string
  title: string
  clauses: string[]
  sections: KnowledgeSectionView[]
}

export interface KnowledgeSectionView {
  key: string
  profile: string | null
  html: string
}

export interface LastReview {
  doc_id: string
  version: string | null
  approved_at: string
  path: string
}

export interface ManagementReviewStatus {
  cadence_months: number
  last_review: LastReview | null
  due_on: string | null
  overdue: boolean
  draft: ReviewDraft | null
}

export interface MemberInfo {
  id: string
  name: string
  email: string
  role: string
  status: string
}

export interface PasskeyInfo {
  id: string
  transports: string
  created_at: string | null
  last_used_at: string | null
}

export interface PendingRole {
  public_key: string
  name: string
  email: string
  role: string
}

export interface PickedImportFile {
  path: string
  name: string
  size: number
  sha256: string | null
}

export interface ProcessCoverage {
  process: string
  state: string
  doc_id: string | null
}

export interface ProcessEntry {
  name: string
  kind: string
}

export interface ProtectionStatus {
  protected: boolean
  developers_can_push: boolean
  force_push_blocked: boolean
}

export interface ProviderStatus {
  remote_host: string | null
  oauth_available: boolean
  connected: boolean
  username: string | null
  method: string | null
  host_matches: boolean
}

export interface PushRefusal {
  ref: string
  message: string
}

export interface ReadinessReport {
  standard: string
  title: string
  covered: number
  applicable: number
  percent: number
  requirements: RequirementStatus[]
}

export interface RefusedDraft {
  doc_id: string
  title: string | null
  remote_title: string | null
  kind: 'diverged' | 'number_taken' | 'released' | 'deleted_on_remote'
  changed_by: string | null
}

export interface RefusedIncoming {
  ref: string
  commit: string
  object: string
  check: string
  size?: number
}

export interface RefusedMain {
  path: string
  commit: string
  author: string
  reason: 'unsafe_path' | 'other_root' | 'dated_ahead' | 'unseen_merge' | 'object_check' | 'too_large'
  detail: string | null
}

export interface ReleaseEvent {
  doc_id: string
  version: string
  signed_at: number
}

export interface ReleasedDocument {
  doc_id: string
  version: string
  path: string
}

export interface RemoteStatus {
  url: string | null
  credential_set: boolean
  username: string | null
}

export interface RepoInfo {
  branch: string | null
  short_commit: string | null
  changed_by: string | null
  changed_at: number | null
}

export interface RepositoryView {
  documents: DocumentSummary[]
  drafts: DraftSummary[]
  current_branch: string | null
}

export interface RequirementStatus {
  clause: string
  title: string
  summary: string
  kind: string
  conditional: boolean
  group: string
  state: string
  doc_id: string | null
  justification: string | null
}

export interface RestoredMain {
  commit: string
  replaced: string
}

export interface ReviewDiff {
  body: DiffLine[]
  clauses_added: string[]
  clauses_removed: string[]
  guidance: number
  retires: string | null
}

export interface ReviewDraft {
  doc_id: string
  branch: string
}

export interface ReviewPolicy {
  default_cadence_months: number
  required_approver_role: string
  required_approver_count: number
  management_review_cadence_months: number
  audit_cycle_months: number
}

export interface SearchHit {
  doc_id: string
  title: string | null
  doc_type: string | null
  process: string | null
  path: string
  title_match: boolean
  snippets: string[]
  draft: boolean
}

export interface SetAsideVersion {
  set_aside_at: number
  set_aside_by: string | null
  document: Document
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

export interface SignerView {
  name: string
  role: string
  fingerprint: string
  public_key: string
  email: string | null
  assurance: string
  valid_from: string | null
  valid_until: string | null
  revoked_at: string | null
  lookalike_name: boolean
}

export interface SyncReport {
  pushed: string[]
  rejected: string[]
  main_fast_forwarded: boolean
  main_diverged: boolean
  cleaned: string[]
  comments_merged: boolean
  refused_drafts: RefusedDraft[]
  tag_conflicts: TagConflict[]
  main_refused: RefusedMain | null
  brought_forward: string[]
  behind: string[]
  refused_incoming: RefusedIncoming[]
  main_merged: boolean
  main_collisions: string[]
  push_refused: PushRefusal[]
  releases_taken_in: string[]
  taken_over: TakenOverDraft[]
}

export interface TagConflict {
  tag: string
  local_target: string
  remote_target: string
}

export interface TakenOverDraft {
  doc_id: string
  by: string
}

export interface TemplateInfo {
  id: string
  standard: string
  doc_type: string
  title: string
  addresses: string[]
}

export interface TrustOrigin {
  nobody: boolean
  root: TrustStart | null
  roots: TrustStart[]
}

export interface TrustStart {
  commit: string
  name: string
  fingerprint: string
  date: string
}

export interface UnsignedChange {
  commit: string
  short_ref: string
  author: string
  date: string
  file: string
  what: ChangeItem[]
}

export interface VerificationResult {
  status: string
  signer_name: string | null
  role: string | null
  version: string | null
  signed_at: number | null
  identity_assurance: string | null
  approver_names: string[]
  skipped_releases: string[]
}

export interface VersionEntry {
  version: string
  status: string
  approved_at: string | null
  approved_by: string | null
  retired_on: string | null
  retired_reason: string | null
  change_note: string | null
}
