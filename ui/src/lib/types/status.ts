// The compliance-status records as the status commands answer them (snake_case keys); the answers'
// own types are generated from the back end's records.
export type {
  ActionItem,
  AuditCapaStatus,
  AuditSummary,
  CapaSummary,
  ClauseInfo,
  KnowledgePage,
  KnowledgeSectionView,
  ManagementReviewStatus,
  ProcessCoverage,
  ReadinessReport,
  RequirementStatus,
  SearchHit,
  TemplateInfo,
} from '../generated/answers'

export interface ProcessEntry {
  name: string
  kind?: string | null
}
