// How every stored body is written. The editor's serialiser and the import converter both use
// these settings, so a body reads back the same however it came in.
export interface WritingSettings {
  bullet: '-' | '*' | '+'
  bulletOther: '-' | '*' | '+'
  bulletOrdered: '.' | ')'
  emphasis: '_' | '*'
  strong: '_' | '*'
  fence: '`' | '~'
  fences: boolean
  rule: '-' | '*' | '_'
  ruleRepetition: number
  listItemIndent: 'one' | 'tab' | 'mixed'
  incrementListMarker: boolean
  resourceLink: boolean
  tightDefinitions: boolean
}

export const writingSettings: Readonly<WritingSettings> = Object.freeze({
  bullet: '-',
  bulletOther: '*',
  bulletOrdered: '.',
  emphasis: '_',
  strong: '*',
  fence: '`',
  fences: true,
  rule: '-',
  ruleRepetition: 3,
  listItemIndent: 'one',
  incrementListMarker: true,
  resourceLink: true,
  tightDefinitions: true,
})
