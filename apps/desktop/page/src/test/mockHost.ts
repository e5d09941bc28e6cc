// A stand-in for the desktop shell's page-side object. Calls stay pending until a test answers
// them, unless the test registered a standing answer or failure for that name.

export interface MockCall {
  name: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(failure: unknown): void;
  settled: boolean;
}

type Standing = { kind: 'answer'; value: (args: Record<string, unknown>) => unknown } | { kind: 'fail'; text: string };

export class MockHost {
  readonly calls: MockCall[] = [];
  private standing = new Map<string, Standing>();
  private listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();

  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return () => set.delete(handler);
  }

  /// Delivers a native event to whoever listens now; returns how many did.
  emit(event: string, payload: unknown): number {
    const set = this.listeners.get(event) ?? new Set();
    for (const handler of set) handler({ event, payload });
    return set.size;
  }

  answer(name: string, value: unknown | ((args: Record<string, unknown>) => unknown)): this {
    this.standing.set(name, { kind: 'answer', value: typeof value === 'function' ? (value as never) : () => value });
    return this;
  }

  fail(name: string, text: string): this {
    this.standing.set(name, { kind: 'fail', text });
    return this;
  }

  names(): string[] {
    return this.calls.map((call) => call.name);
  }

  /// The calls of that name still waiting for an answer, oldest first.
  pending(name: string): MockCall[] {
    return this.calls.filter((call) => call.name === name && !call.settled);
  }

  count(name: string): number {
    return this.calls.filter((call) => call.name === name).length;
  }

  call(name: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const call: MockCall = {
        name,
        args,
        settled: false,
        resolve: (value) => {
          call.settled = true;
          resolve(value);
        },
        reject: (failure) => {
          call.settled = true;
          reject(failure);
        },
      };
      this.calls.push(call);
      const standing = this.standing.get(name);
      if (standing?.kind === 'answer') call.resolve(standing.value(args));
      else if (standing?.kind === 'fail') call.reject(standing.text);
    });
  }
}

let current = new MockHost();

export function resetMockHost(): MockHost {
  current = new MockHost();
  return current;
}

/// The object the shell would define; it forwards to whichever MockHost is current.
export const delegatingHost = {
  native: true as const,
  invoke: (name: string, args: Record<string, unknown>) => current.call(name, args),
  shell: (operation: string, args: Record<string, unknown>) => current.call(operation, args),
  listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) =>
    Promise.resolve(current.listen(event, handler)),
};
