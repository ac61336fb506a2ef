// What the window shows once a company is open, loaded as one chunk apart from the entry script:
// the first screen (the folder choice, or a company still opening) does not wait to parse it, and
// it is fetched right after that screen is drawn, while the company is opened.
export { default as DocumentTree } from './components/DocumentTree.vue'
export { default as DocumentReader } from './components/DocumentReader.vue'
export { default as ControlsPane } from './components/ControlsPane.vue'
export { default as ReviewPane } from './components/ReviewPane.vue'
export { default as RetireDialog } from './components/RetireDialog.vue'
export { default as IdentitySetup } from './components/IdentitySetup.vue'
export { default as AttentionInbox } from './components/AttentionInbox.vue'
export { default as HandbookHome } from './components/HandbookHome.vue'
export { default as ReadinessHome } from './components/ReadinessHome.vue'
export { default as AuditCapaHome } from './components/AuditCapaHome.vue'
export { default as KnowledgeView } from './components/KnowledgeView.vue'
export { default as PaneSplitter } from './components/PaneSplitter.vue'
