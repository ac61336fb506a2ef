// What the window tells the person about the last thing that went wrong: the code of the last
// refusal (the banner words it) and whether this computer's access to the company has ended.
import { ref } from 'vue'
import { rejectionCode } from '../logic/errors'

export function createMessages() {
  const errorCode = ref<string | null>(null)
  const offboarded = ref(false)
  // The folder that the end of access could not remove, for the person to remove herself.
  const offboardedFolderKept = ref<string | null>(null)

  function fail(reason: unknown) {
    errorCode.value = rejectionCode(reason)
  }

  return { errorCode, offboarded, offboardedFolderKept, fail }
}

export type Messages = ReturnType<typeof createMessages>
