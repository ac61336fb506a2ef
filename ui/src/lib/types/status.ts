// The compliance-status records as the status commands answer them (snake_case keys); the answers'
// own types are generated from the back end's records.
export type { ActionItem, AuditCapaStatus, AuditSummary, CapaSummary, ManagementReviewStatus, ProcessCoverage, SearchHit } from '../generated/answers'

export interface RequirementStatus {
  clause: string
  title: string
  summary: string
  kind: string
  conditional: boolean
  group: string
  state: string // "covered", "at_risk", "draft", "missing" or "na"
  doc_id: string | null
  justification: string | null
}

export interface ReadinessReport {
  standard: string
  title: string
  covered: number
  applicable: number
  percent: number
  requirements: RequirementStatus[]
}

export interface ClauseInfo {
  clause: string
  title: string
  node_id: string | null
  node_title: string | null
}

export interface KnowledgePage {
  id: string
  title: string
  clauses: string[]
  sections: { key: string; profile: string | null; html: string }[]
}

export interface TemplateInfo {
  id: string
  standard: string
  doc_type: string
  title: string
  addresses: string[]
}

export interface ProcessEntry {
  name: string
  kind?: string | null
}
