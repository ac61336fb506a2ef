// The back end's records as the screens read them (snake_case keys as the commands answer), made
// from the answers' generated types (../generated/answers.ts).
import type * as Answer from '../generated/answers'
export type { ApprovalStatus, ApprovalView, IngestedAsset, TemplateInfo } from '../generated/answers'

// A record as the screens take it: the keys they rely on, and the others as a test's or a smaller
// caller's record may leave them out. Only the answer's own keys exist.
export type Shown<T, K extends keyof T> = Pick<T, K> & Partial<Omit<T, K>>

export type DocumentSummary = Shown<Answer.DocumentSummary, 'doc_id' | 'title' | 'status' | 'path'>
export type DraftSummary = Shown<Answer.DraftSummary, 'doc_id' | 'title' | 'branch' | 'remote'>
export type DocumentMeta = Partial<Answer.DocumentMeta>
export type RepoInfo = Partial<Answer.RepoInfo>
export interface Document extends Omit<Answer.Document, 'meta' | 'repo'> {
  meta: DocumentMeta
  repo: RepoInfo
}
export type VerificationResult = Shown<Answer.VerificationResult, 'status'>
export type VersionEntry = Shown<Answer.VersionEntry, 'version'>
export type SignerView = Shown<Answer.SignerView, 'name' | 'role' | 'public_key'>
// The open repository's lists as the repository store takes them.
export interface RepositoryView extends Omit<Answer.RepositoryView, 'documents' | 'drafts'> {
  documents: DocumentSummary[]
  drafts: DraftSummary[]
}

// The record facts a save or a new record sends: these seven keys of the head.
export type RecordFacts = Pick<
  Answer.DocumentMeta,
  'relates_to' | 'audit_scope' | 'audit_date' | 'auditor' | 'due' | 'effectiveness_on' | 'closed_on'
>

// A requirement of the readiness answer as the clause links name it.
export type Requirement = Pick<Answer.RequirementStatus, 'clause' | 'title'>

// How a role change sent from the people tab went; `code` is the refusal's when it failed.
export interface RoleChange {
  publicKey: string
  role: string
  ok: boolean
  code?: string
}
