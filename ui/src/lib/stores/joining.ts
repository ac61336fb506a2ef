// Joining a company from the first screen: a code sent to the invited address, the code checked,
// and the company's repository cloned onto this computer.
import { call } from '../commands'

export const requestJoinCode = (args: { email: string; locale: string }) => call('join_request_code', args)
export const verifyJoinCode = (args: { email: string; code: string }) => call('join_verify_code', args)
export const joinCompany = (args: { today: string }) => call('join_company', args)
