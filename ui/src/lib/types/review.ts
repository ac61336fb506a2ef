// Records of the review, comment and sync commands as the interface reads them (snake_case keys
// as the commands answer); the answers' own types are generated from the back end's records.
export type { Comment, DiffLine, ReviewDiff } from '../generated/answers'

export interface RemoteStatus {
  url: string | null
  credential_set: boolean
  username: string | null
}

// Why a sync did not send a draft of this computer: the same draft was changed on two computers,
// a colleague's different draft took its number (only this is mended by renumbering), or its
// document was released since and the draft holds work the remote never had (kept here, unsent).
export type RefusedDraftKind = 'diverged' | 'number_taken' | 'released'

// A draft of this computer that the sync did not send. `changed_by` is the author of the remote
// draft's last commit, null when there is none.
export interface RefusedDraft {
  doc_id: string
  title: string | null
  remote_title: string | null
  // Absent in answers of programs that knew only drafts sharing a number.
  kind?: RefusedDraftKind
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
  // "wip/<id>" of drafts the remote carried further: brought forward here, or left behind because
  // they are checked out with uncommitted changes.
  brought_forward?: string[]
  behind?: string[]
}
