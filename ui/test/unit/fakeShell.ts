import type { TamselShell } from "../../src/bridge/nativeApi";

export type Answer = (args: Record<string, unknown> | undefined) => unknown;

/**
 * A stand-in for the shell's injected object: records every call with its arguments, answers from
 * a table (a thrown value becomes the rejection, as the shell rejects with plain text), and
 * delivers events through the registered callbacks as native code does.
 */
export class FakeShell implements TamselShell {
  calls: Array<[string, Record<string, unknown> | undefined]> = [];
  answers = new Map<string, Answer>();
  private callbacks = new Map<number, (message: unknown) => void>();
  private nextId = 1;

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push(args === undefined ? [cmd, undefined] : [cmd, args]);
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(args));
    } catch (reason) {
      return Promise.reject(reason);
    }
  }

  callback(fn: (message: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    return id;
  }

  run(id: number, message: unknown): void {
    this.callbacks.get(id)?.(message);
  }

  emit(handler: number, event: string, payload: unknown): void {
    this.run(handler, { event, id: 1, payload });
  }

  names(): string[] {
    return this.calls.map(([cmd]) => cmd);
  }
}
