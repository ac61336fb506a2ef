// Compile-time checks of the error codes, read by the type check (vue-tsc) and never run: a branch
// on a code outside the table, or on one a command never answers, does not compile. Each
// `@ts-expect-error` fails the check as soon as the line below it compiles, so losing the typing
// cannot pass unnoticed.
import { commandRejectionCode, rejectionCode } from './errors'

export function branchesOnCodes(reason: unknown): boolean[] {
  return [
    rejectionCode(reason) === 'remote_auth',
    rejectionCode(reason) === 'unknown',
    // @ts-expect-error a misspelled code is no code of the table
    rejectionCode(reason) === 'remote_auht',
    commandRejectionCode('save_document', reason) === 'draft_changed_meanwhile',
    // @ts-expect-error saving a draft never answers a code of the accounts service
    commandRejectionCode('save_document', reason) === 'code_invalid',
    // @ts-expect-error no command has this name
    commandRejectionCode('save_documents', reason) === 'read_failed',
  ]
}
