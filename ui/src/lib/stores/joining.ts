// Joining a company from the first screen: a code sent to the invited address, the code checked,
// and the company's repository cloned onto this computer.
import { invoke } from '../platform'

export const requestJoinCode = (args: { email: string; locale: string }) => invoke('join_request_code', args)
export const verifyJoinCode = <T>(args: { email: string; code: string }) => invoke<T>('join_verify_code', args)
export const joinCompany = (args: { today: string }) => invoke<string>('join_company', args)
