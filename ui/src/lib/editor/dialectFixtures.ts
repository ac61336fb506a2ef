// Bodies as they may arrive and the one form each is stored in. The editor's dialect tests and
// the end-to-end check that the stored form renders like the original both read this table.
export const dialectFixtures: [name: string, body: string, stored: string][] = [
  ['star bullets and emphasis markers', '* a\n* b\n\n*em*, __strong__ and *__both__*\n', '- a\n- b\n\n_em_, **strong** and _**both**_\n'],
  ['ordered delimiter', '1) one\n2) two\n', '1. one\n2. two\n'],
  ['numbers count up from the first', '3. c\n3. d\n', '3. c\n4. d\n'],
  ['thematic break', 'a\n\n***\n\nb\n', 'a\n\n---\n\nb\n'],
  ['indented code becomes fenced', 'text\n\n    code line\n', 'text\n\n```\ncode line\n```\n'],
  ['fence longer than the backticks inside', '```\na ```` b\n```\n', '`````\na ```` b\n`````\n'],
  ['bare address becomes an inline link', 'see https://example.com/x now\n', 'see [https://example.com/x](https://example.com/x) now\n'],
  ['autolink becomes an inline link', 'mail <https://example.com>\n', 'mail [https://example.com](https://example.com)\n'],
  ['a list right after a list', '- a\n\n* b\n', '- a\n\n* b\n'],
  [
    'table cells padded and aligned',
    '|a|b|c|\n|:-|:-:|-:|\n|long cell|x|y|\n',
    '| a         |  b  |  c |\n| :-------- | :-: | -: |\n| long cell |  x  |  y |\n',
  ],
  ['task items', '* [ ] open\n* [x] done\n', '- [ ] open\n- [x] done\n'],
  ['strikethrough', 'was ~~gone~~ here\n', 'was ~~gone~~ here\n'],
  ['footnote', 'Text[^1].\n\n[^1]: The note.\n', 'Text[^1].\n\n[^1]: The note.\n'],
  ['diagram fence kept', '```mermaid\nflowchart LR\n  A --> B\n```\n', '```mermaid\nflowchart LR\n  A --> B\n```\n'],
  ['capitalised info string stays plain code', '```Mermaid\nflowchart LR\n```\n', '```Mermaid\nflowchart LR\n```\n'],
  ['image width and caption kept', '![Chart](assets/0a1b.png#w=50 "Quarterly figures")\n', '![Chart](assets/0a1b.png#w=50 "Quarterly figures")\n'],
  [
    'image without title or alternative text',
    '![](assets/0a1b.png) and ![x](assets/0a1b.png#w=25)\n',
    '![](assets/0a1b.png) and ![x](assets/0a1b.png#w=25)\n',
  ],
  ['empty body', '', ''],
  ['guidance prompt kept', '> ✎ Replace this with your scope.\n\n## Scope\n', '> ✎ Replace this with your scope.\n\n## Scope\n'],
  ['headings and nested list indent', '# T\n\n- a\n  continued\n  - b\n', '# T\n\n- a\n  continued\n  - b\n'],
]
