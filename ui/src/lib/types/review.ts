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

// Why the company remote did not take a draft of this computer: the same draft was changed on two
// computers ("diverged"), a colleague's different draft holds its number ("number_taken"), or the
// document was released meanwhile and this draft holds work the release never had ("released").
export type RefusalKind = 'diverged' | 'number_taken' | 'released'

export interface RefusedDraft {
  doc_id: string
  title: string | null
  remote_title: string | null
  // Absent in answers of programs that knew only drafts sharing a number.
  kind?: RefusalKind
  // Who last changed the remote's draft, when known.
  changed_by?: string | null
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
  // Own drafts moved forward to the remote's newer tip ("wip/" + id).
  brought_forward?: string[]
  // Drafts the remote is ahead of that stayed where they were: this computer has changes in them
  // that are not in the draft yet.
  behind?: string[]
}
