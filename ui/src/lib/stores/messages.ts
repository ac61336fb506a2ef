// What the window tells the person about the last thing that went wrong: the last refusal, its
// code and detail (the banner words it), and whether this computer's access to the company has ended.
import { ref } from 'vue'
import { failureOf, type Failure } from '../logic/errors'

export function createMessages() {
  const errorCode = ref<Failure | null>(null)
  const offboarded = ref(false)
  // The folder that the end of access could not remove, for the person to remove herself.
  const offboardedFolderKept = ref<string | null>(null)

  function fail(reason: unknown) {
    errorCode.value = failureOf(reason)
  }

  return { errorCode, offboarded, offboardedFolderKept, fail }
}

export type Messages = ReturnType<typeof createMessages>
