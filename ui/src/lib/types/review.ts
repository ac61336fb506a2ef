// Records of the review, comment and sync commands as the interface reads them (snake_case keys
// as the commands answer).

export interface DiffLine {
  kind: 'add' | 'del' | 'context' | string
  text: string
}

export interface ReviewDiff {
  body: DiffLine[]
  clauses_added: string[]
  clauses_removed: string[]
  guidance: number
  retires: string | null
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

export interface RemoteStatus {
  url: string | null
  credential_set: boolean
  username: string | null
}

// A draft of this computer that the company remote refused because a colleague's draft there
// already has its number.
export interface RefusedDraft {
  doc_id: string
  title: string | null
  remote_title: string | null
}

// A release tag the company remote holds with another object than this computer's tag of the
// same name: this computer keeps its own signed release.
export interface TagConflict {
  tag: string
  local_target: string
  remote_target: string
}

// The remote's released line the sync left alone: its tree holds a path this computer cannot
// check out safely.
export interface RefusedMain {
  path: string
  commit: string
  author: string
}

export interface SyncReport {
  pushed: string[]
  rejected: string[]
  main_fast_forwarded: boolean
  main_diverged: boolean
  cleaned: string[]
  comments_merged: boolean
  refused_drafts?: RefusedDraft[]
  tag_conflicts?: TagConflict[]
  main_refused?: RefusedMain | null
}
