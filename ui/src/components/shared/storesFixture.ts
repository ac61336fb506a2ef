// For components' tests: the window's stores over the test's mocked bridge, provided to the mounted
// component as the window provides them, with a repository open and the person working here set.
import { createStores, storesKey, type Stores } from '../../lib/stores'
import { catalogue } from '../../i18n'
import type { Document, DocumentMeta, DocumentSummary, DraftSummary, SignerView } from '../../lib/types/repository'

export interface StoreSetup {
  // The open repository; null opens none.
  repoPath?: string | null
  documents?: DocumentSummary[]
  drafts?: DraftSummary[]
  currentBranch?: string | null
  identity?: SignerView | null
  signers?: SignerView[]
}

export function makeStores(setup: StoreSetup = {}): Stores {
  const stores = createStores()
  const path = setup.repoPath === undefined ? '/r' : setup.repoPath
  if (path !== null) {
    stores.repository.takeView(path, { documents: setup.documents ?? [], drafts: setup.drafts ?? [], current_branch: setup.currentBranch ?? 'main' })
  }
  stores.accounts.identity.value = setup.identity ?? null
  stores.accounts.signers.value = setup.signers ?? []
  return stores
}

// A document of the given head, as the reader has it in view.
export const docOf = (meta: Partial<DocumentMeta>): Document =>
  ({
    meta,
    body_html: '<p>x</p>',
    repo: { branch: 'main', short_commit: 'abc1234', changed_by: null, changed_at: null },
    file_name: `${meta.doc_id ?? 'doc'}.md`,
  }) as Document

// The mounting options that give a component the stores (and the catalogue).
export const withStores = (stores: Stores) => ({ plugins: [catalogue], provide: { [storesKey as symbol]: stores } })

// The identity whose role the window reads as managing (an administrator) or not, with the key it
// names as this computer's; none when neither is asked for.
export function identityFor(canManage: boolean, myPublicKey: string | null, signers: SignerView[] = []): SignerView | null {
  if (!canManage && myPublicKey === null) return null
  const own = signers.find((s) => s.public_key === myPublicKey)
  const base: SignerView = own ?? { name: 'This computer', role: 'admin', public_key: myPublicKey ?? 'ssh-ed25519 this-computer' }
  return { ...base, role: canManage ? 'admin' : base.role === 'admin' ? 'author' : base.role }
}
