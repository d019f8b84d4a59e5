import type { Account, AuthSession, HomeSnapshot } from "../../src/bridge/generated";

export const account: Account = {
  id: "0f8fad5b-d9cb-469f-a165-70867728950e",
  username: "Player_One",
  minecraftUuid: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
};

export const otherAccount: Account = {
  id: "16fd2706-8baf-433b-82eb-8c7fada847da",
  username: "second",
  minecraftUuid: "886313e1-3b8a-4372-9b90-0c9aee199e5d",
};

export function home(title = "Первая новость"): HomeSnapshot {
  return {
    capabilities: {
      localAccounts: true,
      microsoftAccounts: false,
      registrationUrl: "https://tamsel.dev/register",
      environment: "staging",
    },
    server: { state: "online", onlinePlayers: 12, maxPlayers: 100, checkedAt: "2026-07-18T10:00:00Z" },
    news: [{ id: "n1", title, summary: "Кратко", publishedAt: "2026-07-18T10:00:00Z" }],
  };
}

export const session = (who: Account = account, title?: string): AuthSession => ({
  account: who,
  home: home(title),
});

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
