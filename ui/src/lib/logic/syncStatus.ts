// What the top bar says of the company remote. "Synced" is only said right after a sync that
// answered well and left nothing the person must know of; later the words say when that was, so an
// old success never reads as the state of now. Pure: the store hands in the clock.
import type { Locale } from '../../languages'
import type { SyncReport } from '../types/review'
import type { Failure } from './errors'
import { formatLocalDate } from './localDate'

export type SyncState = 'idle' | 'syncing' | 'synced' | 'partial' | 'issue' | 'offline' | 'failed'

// How long after a sync the top bar still says it is synced, rather than when it last was.
export const FRESH_MS = 60_000

// The pause before an automatic sync that failed is tried again: doubling from the first, capped
// at a minute, so work saved while the server was down goes out within a minute of its return
// even when no network change tells the web view.
export const RETRY_FIRST_MS = 5_000
export const RETRY_MAX_MS = 60_000
export const nextRetryDelay = (delay: number) => Math.min(delay * 2, RETRY_MAX_MS)

// The state a failed sync leaves: a refused credential, no way to the remote, or a fault with a
// name of its own (a full disk, a read-only folder, a damaged remote), which is not "offline".
// A rejection that is no code at all counts as the way to the remote failing.
export function failedState(code: string): SyncState {
  if (code === 'remote_auth') return 'issue'
  if (code === 'remote_unreachable' || code === 'unknown') return 'offline'
  return 'failed'
}

// Failures another try of its own cannot mend: a refused credential waits for the person to give
// another one (the settings' change syncs again), and without a remote there is nothing to reach.
const NOT_RETRIED = new Set(['remote_auth', 'account_deactivated', 'no_remote'])
export const retriedAfter = (code: string) => !NOT_RETRIED.has(code)

// A sync that answered, yet held back something the person has to act on or know of: work that
// did not go out or come in, a released line or a release tag not taken.
export function reportNeedsAttention(r: SyncReport | null | undefined): boolean {
  if (!r) return false
  return (
    (r.rejected?.length ?? 0) > 0 ||
    (r.refused_drafts?.length ?? 0) > 0 ||
    (r.tag_conflicts?.length ?? 0) > 0 ||
    (r.behind?.length ?? 0) > 0 ||
    !!r.main_refused ||
    !!r.main_diverged
  )
}

// A catalogue text, or the error text of a code.
export type SyncLine = { key: string; params?: Record<string, string> } | { failure: Failure }

const MINUTE = 60_000
const pad = (n: number) => String(n).padStart(2, '0')
const localIso = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`

// When the last good sync was, in words of the interface language: a moment ago, minutes ago,
// at a time of today, or on an earlier day.
export function lastSyncedLine(at: number, now: number, locale: Locale): { key: string; params?: Record<string, string> } {
  const age = Math.max(0, now - at)
  if (age < MINUTE) return { key: 'sync.lastSyncedMoment' }
  if (age < 60 * MINUTE) {
    const ago = new Intl.RelativeTimeFormat(locale, { numeric: 'always' }).format(-Math.floor(age / MINUTE), 'minute')
    return { key: 'sync.lastSyncedAgo', params: { ago } }
  }
  const then = new Date(at)
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(then)
  if (localIso(then) === localIso(new Date(now))) return { key: 'sync.lastSyncedAt', params: { time } }
  return { key: 'sync.lastSyncedOn', params: { date: formatLocalDate(localIso(then), locale), time } }
}

// The lines of the sync status, the first one said as the state; none while idle. A failure of
// its own name is followed by its error text (`failure`, the refusal).
export function syncStatusLines(
  state: SyncState,
  lastSyncedAt: number | null,
  now: number,
  locale: Locale,
  failure: Failure | null = null,
): SyncLine[] {
  if (state === 'idle') return []
  const last = lastSyncedAt === null ? [] : [lastSyncedLine(lastSyncedAt, now, locale)]
  if (state === 'synced') {
    if (lastSyncedAt !== null && now - lastSyncedAt < FRESH_MS) return [{ key: 'sync.synced' }]
    return last.length > 0 ? last : [{ key: 'sync.synced' }]
  }
  const why = state === 'failed' && failure !== null ? [{ failure }] : []
  return [{ key: `sync.${state}` }, ...why, ...last]
}
