// Records of the review, comment and sync commands as the interface reads them (snake_case keys
// as the commands answer); the answers' own types are generated from the back end's records.
import type { RefusedDraft } from '../generated/answers'
export type {
  Comment,
  DiffLine,
  RefusedDraft,
  RefusedMain,
  RemoteStatus,
  ReviewDiff,
  SyncReport,
  TagConflict,
  TakenOverDraft,
} from '../generated/answers'

// Why a sync did not send a draft of this computer: the same draft was changed on two computers,
// a colleague's different draft took its number (only this is mended by renumbering), or its
// document was released since and the draft holds work the remote never had (kept here, unsent).
export type RefusedDraftKind = RefusedDraft['kind']
