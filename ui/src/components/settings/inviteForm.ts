// The invite form of the people tab; kept by the tab so a re-invite can fill it.
import { reactive } from 'vue'
import type { Failure } from '../../lib/stores/companyState'

export function newInviteForm() {
  return reactive({
    open: false,
    name: '',
    email: '',
    role: 'author',
    sending: false,
    error: null as Failure | null,
  })
}

export type InviteForm = ReturnType<typeof newInviteForm>
