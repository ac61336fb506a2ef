// The back end's records as the interface reads them (snake_case keys as the commands answer).

export interface DocumentSummary {
  doc_id: string
  doc_type?: string | null
  title: string
  status: string
  version?: string | null
  supersedes?: string | null
  path: string
  addresses?: string[]
  process?: string | null
  relates_to?: string[]
  imported_sha256?: string | null
  [key: string]: unknown
}

export interface DraftSummary {
  doc_id: string
  title: string
  branch: string
  remote: boolean
  author?: string | null
  [key: string]: unknown
}

export interface DocumentMeta {
  doc_id?: string | null
  title?: string | null
  version?: string | null
  status?: string | null
  author?: string | null
  created?: string | null
  reviewed_by?: string | null
  reviewed_at?: string | null
  approved_by?: string | null
  approved_at?: string | null
  also_approved_by?: string[]
  next_review?: string | null
  supersedes?: string | null
  addresses?: string[]
  process?: string | null
  relates_to?: string[]
  audit_scope?: string | null
  audit_date?: string | null
  auditor?: string | null
  due?: string | null
  effectiveness_on?: string | null
  closed_on?: string | null
  legacy_id?: string | null
  imported_from?: string | null
  imported_on?: string | null
  imported_original?: string | null
  retired_on?: string | null
  retired_reason?: string | null
  [key: string]: unknown
}

export interface RepoInfo {
  branch?: string | null
  short_commit?: string | null
}

export interface Document {
  meta: DocumentMeta
  body_html: string
  repo: RepoInfo
  file_name: string
}

export interface VerificationResult {
  status: string
  signer_name?: string | null
  role?: string | null
  version?: string | null
  signed_at?: number | null
  identity_assurance?: string | null
  approver_names?: string[]
  // Release tags passed over as the latest: unsigned, signed by a key no trust list held, or misnamed.
  skipped_releases?: string[]
}

export interface VersionEntry {
  version: string
  status?: string | null
  approved_at?: string | null
  approved_by?: string | null
  retired_on?: string | null
  retired_reason?: string | null
  change_note?: string | null
}

export interface SignerView {
  name: string
  role: string
  fingerprint?: string
  public_key: string
  [key: string]: unknown
}

export interface RepositoryView {
  documents: DocumentSummary[]
  drafts: DraftSummary[]
  current_branch: string | null
}

export interface RecordFacts {
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
}

export interface Requirement {
  clause: string
  title: string
  [key: string]: unknown
}

export interface ApprovalView {
  name: string
  email?: string | null
  signed_at: number
  fresh: boolean
  authorized: boolean
  mine: boolean
}

export interface ApprovalStatus {
  required: number
  satisfied: boolean
  approvals: ApprovalView[]
}

export interface TemplateInfo {
  id: string
  title: string
  doc_type: string
  addresses: string[]
  [key: string]: unknown
}

export interface IngestedAsset {
  path: string
  image: boolean
  label: string
  large: boolean
}

// How a role change sent from the people tab went; `code` is the refusal's when it failed.
export interface RoleChange {
  publicKey: string
  role: string
  ok: boolean
  code?: string
}
