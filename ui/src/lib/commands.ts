// The typed way to call the back end: the command's name, its arguments and its answer are checked
// against the command table (generated/commands.ts), so a misspelled name, a missing or misnamed
// argument and a read of a field the answer does not have fail the type check.
import { invoke } from './bridge'
import type { CommandName, Commands } from './generated/commands'

export type ArgsOf<N extends CommandName> = Commands[N]['args']

// Commands without arguments may be called with the name alone.
export function call<N extends CommandName>(
  name: N,
  ...args: ArgsOf<N> extends Record<string, never> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>]
): Promise<Commands[N]['answer']> {
  return invoke<Commands[N]['answer']>(name, (args[0] ?? {}) as Record<string, unknown>)
}
