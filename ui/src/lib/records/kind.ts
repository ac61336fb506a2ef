// Which structured editor a document head belongs to, and which one its draft offers.

export type RecordKind = 'mr' | 'aud' | 'capa'

interface Head {
  addresses?: string[] | null
  audit_scope?: string | null
  audit_date?: string | null
  relates_to?: string[] | null
  due?: string | null
  effectiveness_on?: string | null
  closed_on?: string | null
}

const set = (v: string | null | undefined) => v !== null && v !== undefined

export function isAuditHead(h: Head): boolean {
  return (h.addresses ?? []).includes('9.2') && (set(h.audit_scope) || set(h.audit_date))
}

export function isCapaHead(h: Head): boolean {
  return (h.addresses ?? []).includes('10.2') && ((h.relates_to ?? []).length > 0 || set(h.due) || set(h.effectiveness_on) || set(h.closed_on))
}

export function recordKind(h: Head | null | undefined): RecordKind {
  if (!h) return 'mr'
  if (isAuditHead(h)) return 'aud'
  if (isCapaHead(h)) return 'capa'
  return 'mr'
}

// Null unless the open document is the checked-out draft's own.
export function wizardDraftOf(opts: {
  editable: boolean
  docId: string | null | undefined
  reviewDraftId: string | null | undefined
  kind: RecordKind
}): RecordKind | null {
  if (!opts.editable || !opts.docId) return null
  if (opts.reviewDraftId && opts.reviewDraftId === opts.docId) return 'mr'
  return opts.kind === 'mr' ? null : opts.kind
}

// A released corrective action whose case is not closed yet.
export function isOpenCase(h: Head & { status?: string | null }): boolean {
  return h.status === 'released' && isCapaHead(h) && !set(h.closed_on)
}
