// The one state behind the company, processes and review-policy tabs: an edit made on one tab is
// saved by the save button of any of them. It lives as long as the settings dialog is open.
import { computed, reactive, ref } from 'vue'
import { call, type ArgsOf } from '../commands'
import { emptyForm, formFrom, moveProcess, newDomain, newProcess, removeDomain, removeProcess, settingsArgument } from '../logic/company'
import { useDomainVerification } from './domainVerification'

// A failure as the command rejected it: usually a text, anything else shows the general text.
export interface Failure {
  reason: unknown
}

export function useCompanyState(repoPath: () => string, changed: () => void) {
  const form = reactive(emptyForm())
  const domainInput = ref('')
  const processInput = ref('')
  const processTier = ref('core')
  const error = ref<Failure | null>(null)
  const saved = ref(false)
  const saving = ref(false)
  // The settings as last read or saved, in the form they are sent: what the fields differ from
  // when they hold edits not yet saved.
  const baseline = ref<string | null>(null)
  const asSent = () => JSON.stringify(settingsArgument(form))
  const dirty = computed(() => baseline.value !== null && asSent() !== baseline.value)

  // A failed read keeps the fields as they are, so a later save writes what the form shows.
  async function load() {
    try {
      const settings = await call('read_company', { repoPath: repoPath() })
      Object.assign(form, formFrom(settings))
      baseline.value = asSent()
    } catch (e) {
      error.value = { reason: e }
    }
  }

  async function save() {
    if (saving.value) return
    saving.value = true
    error.value = null
    saved.value = false
    try {
      // The form's number fields travel as typed, an emptied one as "", for the back end's reader to
      // reject: what is sent is the settings as the person left them, not yet a CompanySettings.
      const sent = settingsArgument(form)
      await call('save_company', { repoPath: repoPath(), settings: sent as unknown as ArgsOf<'save_company'>['settings'] })
      baseline.value = JSON.stringify(sent)
      saved.value = true
      changed()
    } catch (e) {
      error.value = { reason: e }
    } finally {
      saving.value = false
    }
  }

  async function addDomain() {
    const entry = newDomain(form.domains, domainInput.value)
    if (!entry) return
    form.domains = [...form.domains, entry]
    domainInput.value = ''
    await save()
  }

  async function dropDomain(index: number) {
    form.domains = removeDomain(form.domains, index)
    await save()
  }

  // Process edits wait for a save button.
  function addProcess() {
    const entry = newProcess(form.processes, processInput.value, processTier.value)
    if (!entry) return
    form.processes = [...form.processes, entry]
    processInput.value = ''
  }

  function move(index: number, step: -1 | 1) {
    form.processes = moveProcess(form.processes, index, step)
  }

  function dropProcess(name: string) {
    form.processes = removeProcess(form.processes, name)
  }

  const verification = useDomainVerification({
    repoPath,
    setError: (reason) => (error.value = reason === null ? null : { reason }),
    reload: load,
    changed,
  })

  // One reactive object, so the tabs read and bind `state.saving` or `state.domainInput` directly.
  return reactive({
    form,
    domainInput,
    processInput,
    processTier,
    error,
    saved,
    saving,
    dirty,
    load,
    save,
    addDomain,
    dropDomain,
    addProcess,
    move,
    dropProcess,
    verification,
  })
}

export type CompanyState = ReturnType<typeof useCompanyState>
