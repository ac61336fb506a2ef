// How this application writes Markdown: the editor and the import converter serialise with the
// same settings, so a converted body reads like one the editor saved.
import type { Options } from 'mdast-util-to-markdown'

export const markdownWriteOptions = {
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
} as const satisfies Options
