// The open repository: where it is, what its released line and drafts hold, and which branch is
// checked out; and a folder about to become a quality system.
import { computed, ref, shallowRef } from 'vue'
import { chooseFolder } from '../platform'
import { call } from '../commands'
import { repoNameOf } from '../logic/util'
import type { Messages } from './messages'
import type { DocumentSummary, DraftSummary, RepositoryView } from '../types/repository'

export function createRepository(messages: Messages) {
  const { fail } = messages
  const repoPath = ref<string | null>(null)
  // Replaced whole on every read, never changed in place: ten thousand summaries need no proxies.
  const documents = shallowRef<DocumentSummary[]>([])
  const drafts = shallowRef<DraftSummary[]>([])
  const currentBranch = ref<string | null>(null)
  const repoName = computed(() => repoNameOf(repoPath.value))
  const onDraftBranch = computed(() => (currentBranch.value ?? '').startsWith('wip/'))
  const draftId = computed(() => (onDraftBranch.value ? (currentBranch.value as string).slice(4) : null))

  // A folder that holds no quality system yet (no repository, or one without history) is
  // offered for starting instead of being opened empty.
  const startFolder = ref<string | null>(null)
  const starting = ref(false)

  function readView(path: string): Promise<RepositoryView> {
    return call('open_repository', { path })
  }

  function takeView(path: string, view: RepositoryView) {
    documents.value = view.documents ?? []
    drafts.value = view.drafts ?? []
    currentBranch.value = view.current_branch ?? null
    repoPath.value = path
  }

  function forget() {
    repoPath.value = null
    documents.value = []
    drafts.value = []
  }

  // An unborn HEAD names no branch; with nothing released and no draft there is nothing to open.
  function holdsNothing(view: RepositoryView): boolean {
    return (view.current_branch ?? null) === null && (view.documents ?? []).length === 0 && (view.drafts ?? []).length === 0
  }

  async function chooseStartFolder() {
    let folder: string | null
    try {
      folder = await chooseFolder()
    } catch {
      return
    }
    if (folder) startFolder.value = folder
  }

  // The released line is "main"; a repository made by a plain `git init` may still call it "master".
  // The first refusal is the one worth showing when neither name works.
  async function switchToReleasedBranch(path: string): Promise<boolean> {
    try {
      await call('switch_branch', { path, branch: 'main' })
      return true
    } catch (first) {
      try {
        await call('switch_branch', { path, branch: 'master' })
        return true
      } catch {
        fail(first)
        return false
      }
    }
  }

  function switchBranch(path: string, branch: string): Promise<unknown> {
    return call('switch_branch', { path, branch })
  }

  return {
    repoPath,
    documents,
    drafts,
    currentBranch,
    repoName,
    onDraftBranch,
    draftId,
    startFolder,
    starting,
    readView,
    takeView,
    forget,
    holdsNothing,
    chooseStartFolder,
    switchToReleasedBranch,
    switchBranch,
  }
}

export type Repository = ReturnType<typeof createRepository>
