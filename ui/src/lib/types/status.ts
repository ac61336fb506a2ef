// The compliance-status records as the status commands answer them (snake_case keys).

export interface ProcessCoverage {
  process: string
  state: string // "planned", "in_progress", "completed" or "unscheduled"
  doc_id: string | null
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

export interface AuditCapaStatus {
  cycle_months: number
  processes: ProcessCoverage[]
  audits: AuditSummary[]
  capas: CapaSummary[]
  auditors_recorded: boolean
}

export interface ManagementReviewStatus {
  cadence_months: number
  last_review: { doc_id: string; version: string | null; approved_at: string; path: string } | null
  due_on: string | null
  overdue: boolean
  draft: { doc_id: string; branch: string } | null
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
