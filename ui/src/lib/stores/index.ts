// The interface's state, one store per domain. Each store is made from the stores above it and
// reads or calls only those; none calls back into one above it:
//
//   messages    dialogs    accounts
//       |          |          |
//   repository ----+          |
//       |                     |
//   status <------------------+          (company, readiness, records status, comments)
//   document                             (the document in view, its mode and buffers)
//       |
//   workspace                            (opening, branches, sync, account check, start-up)
//       |
//   editing          people              (the editor, drafts, the unsaved guard, export | identity, roles)
//       |
//   review   records                     (review, approval, comments | structured records)
//       |
//   homes                                (the homes, their gaps, exclusions and the search box)
//
// The window creates the stores once and provides them; a component below reads them with
// `useStores`. Only stores talk to the bridge.
import { inject, provide, type InjectionKey } from 'vue'
import { createAccounts } from './accounts'
import { createDialogs } from './dialogs'
import { createDocumentSession } from './document'
import { createEditing } from './editing'
import { createHomes } from './homes'
import { createMessages } from './messages'
import { createPeople } from './people'
import { createRecords } from './records'
import { createRepository } from './repository'
import { createReview } from './review'
import { createStatus } from './status'
import { createWorkspace } from './workspace'

export function createStores() {
  const messages = createMessages()
  const dialogs = createDialogs()
  const accounts = createAccounts()
  const repository = createRepository(messages)
  const status = createStatus(repository, accounts)
  const document = createDocumentSession(messages, dialogs, repository)
  const workspace = createWorkspace(messages, dialogs, repository, accounts, status, document)
  const editing = createEditing(messages, dialogs, repository, status, document, workspace)
  const people = createPeople(messages, dialogs, repository, accounts, document, workspace)
  const review = createReview(messages, dialogs, repository, accounts, status, document, workspace, editing)
  const records = createRecords(messages, dialogs, repository, status, document, workspace, editing)
  const homes = createHomes(messages, dialogs, repository, status, document, workspace, editing, records)
  return { messages, dialogs, accounts, repository, status, document, workspace, editing, people, review, records, homes }
}

export type Stores = ReturnType<typeof createStores>

export const storesKey: InjectionKey<Stores> = Symbol('stores')

export function provideStores(stores: Stores = createStores()): Stores {
  provide(storesKey, stores)
  return stores
}

export function useStores(): Stores {
  const stores = inject(storesKey)
  if (!stores) throw new Error('useStores: no stores provided above this component')
  return stores
}

// For a component that also stands alone: the stores when the window provided them.
export function useStoresIfProvided(): Stores | null {
  return inject(storesKey, null)
}
