// The one way the interface reaches the back end. Components never know how calls travel.
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  void name
  void args
  throw 'not_available'
}
