// For the controls panes' tests: the pane of each mode chosen, fed and listened to as the window
// does, so that a case can set every value once and change the mode in between.
import { defineComponent, h, type Component } from 'vue'
import ReadControls from '../reader/ReadControls.vue'
import EditControls from '../editor/EditControls.vue'
import RecordControls from '../records/RecordControls.vue'
import ReviewControls from '../review/ReviewControls.vue'

const panes: { when: (p: Record<string, unknown>) => boolean; pane: Component; props: string[] }[] = [
  {
    when: (p) => !p.doc || p.mode === 'read',
    pane: ReadControls,
    props: [
      'doc',
      'home',
      'myRole',
      'editable',
      'versionable',
      'supersededBy',
      'requirements',
      'relatedBy',
      'comments',
      'canComment',
      'wizardDraft',
      'exporting',
      'remoteDraft',
      'remoteSameNumber',
      'history',
      'commentAdded',
      'commentTriaged',
    ],
  },
  {
    when: (p) => p.mode === 'edit',
    pane: EditControls,
    props: ['doc', 'myRole', 'dirty', 'saving', 'savedFlash', 'requirements', 'addresses', 'processNames', 'process', 'guidance'],
  },
  {
    when: (p) => p.mode === 'mr',
    pane: RecordControls,
    props: ['doc', 'myRole', 'dirty', 'saving', 'savedFlash', 'guidance', 'openStages', 'wizardKind'],
  },
  { when: () => true, pane: ReviewControls, props: ['doc', 'myRole', 'approvals', 'approving', 'releasing', 'guidance', 'retiring'] },
]

const allProps = [...new Set(['mode', ...panes.flatMap((p) => p.props)])]
const allEvents = [...new Set(panes.flatMap((p) => (p.pane as { emits?: string[] }).emits ?? []))]

export const ControlsByMode = defineComponent({
  props: Object.fromEntries(allProps.map((name) => [name, null])) as Record<string, null>,
  emits: allEvents,
  setup(props, { emit }) {
    return () => {
      const p = props as Record<string, unknown>
      const chosen = panes.find((c) => c.when(p))!
      const args: Record<string, unknown> = Object.fromEntries(chosen.props.filter((k) => p[k] !== undefined).map((k) => [k, p[k]]))
      for (const event of (chosen.pane as { emits?: string[] }).emits ?? []) {
        args[`on${event[0].toUpperCase()}${event.slice(1)}`] = (...values: unknown[]) => emit(event, ...values)
      }
      return h(chosen.pane, args)
    }
  },
})
