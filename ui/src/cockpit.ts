// What the window shows once a company is open, loaded as one chunk apart from the entry script:
// the first screen (the folder choice, or a company still opening) does not wait to parse it, and
// it is fetched right after that screen is drawn, while the company is opened.
export { default as DocumentTree } from './components/reader/DocumentTree.vue'
export { default as DocumentReader } from './components/reader/DocumentReader.vue'
export { default as ReadControls } from './components/reader/ReadControls.vue'
export { default as EditControls } from './components/editor/EditControls.vue'
export { default as RecordControls } from './components/records/RecordControls.vue'
export { default as ReviewControls } from './components/review/ReviewControls.vue'
export { default as ReviewPane } from './components/review/ReviewPane.vue'
export { default as RetireDialog } from './components/dialogs/RetireDialog.vue'
export { default as IdentitySetup } from './components/dialogs/IdentitySetup.vue'
export { default as AttentionInbox } from './components/homes/AttentionInbox.vue'
export { default as HandbookHome } from './components/homes/HandbookHome.vue'
export { default as ReadinessHome } from './components/homes/ReadinessHome.vue'
export { default as AuditCapaHome } from './components/homes/AuditCapaHome.vue'
export { default as KnowledgeView } from './components/homes/KnowledgeView.vue'
export { default as PaneSplitter } from './components/shared/PaneSplitter.vue'
// After every pane, so that it follows the review and comment blocks' own rules: on their outer
// box, which the pane marks as one of its blocks, the pane's spacing wins.
import './components/shared/controls.css'
