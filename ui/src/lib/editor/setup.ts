// The editor framework set up to read and write the stored body dialect. The pane and the
// dialect tests build their editors here, so both run exactly the same serialiser.
import { Editor, defaultValueCtx, editorViewOptionsCtx, remarkStringifyOptionsCtx, rootCtx } from '@milkdown/kit/core'
import type { MilkdownPlugin } from '@milkdown/kit/ctx'
import { commonmark, imageSchema, paragraphSchema } from '@milkdown/kit/preset/commonmark'
import { gfm } from '@milkdown/kit/preset/gfm'
import { history } from '@milkdown/kit/plugin/history'
import { listener, listenerCtx } from '@milkdown/kit/plugin/listener'
import { getMarkdown } from '@milkdown/kit/utils'
import { defaultHandlers } from 'mdast-util-to-markdown'
import { writingSettings } from '../markdownDialect'

type Handler = (node: any, parent: any, state: any, info: any) => string

// The framework keeps the marker each emphasis was read with; the stored form takes its markers
// from the settings alone, so "*a*" and "__b__" come back as "_a_" and "**b**".
function attention(kind: 'emphasis' | 'strong', marker: string): Handler {
  const fence = kind === 'strong' ? marker + marker : marker
  return (node, _parent, state, info) => {
    const exit = state.enter(kind)
    const tracker = state.createTracker(info)
    let value = tracker.move(fence)
    value += tracker.move(state.containerPhrasing(node, { before: value, after: marker, ...tracker.current() }))
    value += tracker.move(fence)
    exit()
    return value
  }
}

// A container whose only paragraph was emptied reaches the writer with no children at all, which
// the writer cannot take; it is written as the empty container it is.
function orEmpty(kind: 'root' | 'blockquote' | 'listItem'): Handler {
  const write = (defaultHandlers as Record<string, Handler>)[kind]
  // The node itself is completed, not copied: list numbering finds an item by identity.
  return (node, parent, state, info) => {
    node.children ??= []
    return write(node, parent, state, info)
  }
}

// An emptied paragraph writes nothing: the framework's raw "<br />" would show as text in the
// reader, and blank lines carry no meaning in the dialect.
const paragraphDialect = paragraphSchema.extendSchema((prev) => (ctx) => {
  const base = prev(ctx)
  return {
    ...base,
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        if (node.content.size === 0) return
        base.toMarkdown.runner(state, node)
      },
    },
  }
})

// The framework passes a missing title or alternative text on as null, which its own image
// schema refuses; the image would vanish from the body without a word. Both read as empty.
const imageDialect = imageSchema.extendSchema((prev) => (ctx) => {
  const base = prev(ctx)
  return {
    ...base,
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const text = (v: unknown) => (typeof v === 'string' ? v : '')
        state.addNode(type, { src: text(node.url), alt: text(node.alt), title: text(node.title) })
      },
    },
  }
})

export interface EditorSetup {
  root: HTMLElement
  body: string
  // Plug-ins that must act before the framework's own (key overrides) and those after it (views).
  before?: MilkdownPlugin[]
  after?: MilkdownPlugin[]
  editable?: () => boolean
  attributes?: Record<string, string>
  onChange?: (markdown: string) => void
}

export async function createDialectEditor(setup: EditorSetup): Promise<Editor> {
  const editor = Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, setup.root)
      // The framework cannot build a document from no Markdown at all: an empty body opens as one
      // empty paragraph, which writes nothing.
      ctx.set(
        defaultValueCtx,
        setup.body.trim() === '' ? { type: 'json', value: { type: 'doc', content: [{ type: 'paragraph' }] } } : setup.body,
      )
      ctx.update(remarkStringifyOptionsCtx, (prev) => ({
        ...prev,
        ...writingSettings,
        handlers: {
          ...prev.handlers,
          emphasis: attention('emphasis', writingSettings.emphasis),
          strong: attention('strong', writingSettings.strong),
          root: orEmpty('root'),
          blockquote: orEmpty('blockquote'),
          listItem: orEmpty('listItem'),
        },
      }))
      ctx.update(editorViewOptionsCtx, (prev) => ({
        ...prev,
        ...(setup.editable ? { editable: setup.editable } : {}),
        attributes: { ...setup.attributes },
      }))
      if (setup.onChange) {
        const notify = setup.onChange
        ctx.get(listenerCtx).markdownUpdated((_ctx, markdown) => notify(markdown))
      }
    })
  for (const plugin of setup.before ?? []) editor.use(plugin)
  editor.use(commonmark).use(paragraphDialect).use(imageDialect).use(gfm).use(history).use(listener)
  for (const plugin of setup.after ?? []) editor.use(plugin)
  return editor.create()
}

export function markdownOf(editor: Editor): string {
  return editor.action(getMarkdown())
}
