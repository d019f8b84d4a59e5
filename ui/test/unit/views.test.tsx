// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { AuthSession, HomeSnapshot, InstallationProgress } from "../../src/bridge/generated";
import { HomeView } from "../../src/ui/HomeView";
import { InstallProgressView } from "../../src/ui/InstallProgressView";
import { createPreviewApi } from "../../src/bridge/preview";
import { GameRunningCard, PreparingLaunchCard } from "../../src/ui/LaunchCards";
import { Sidebar } from "../../src/ui/Sidebar";
import { SignInView } from "../../src/ui/SignInView";
import { TitleBar } from "../../src/ui/TitleBar";
import { account, deferred, home } from "./fixtures";

const base: InstallationProgress = {
  stage: "downloading",
  progress: 45,
  receivedBytes: 17,
  totalBytes: 38,
  currentPath: null,
  attempt: null,
};

describe("the installation progress view", () => {
  it.each([
    [{}, "Скачиваем недостающие файлы", "0.0 МБ из 0.0 МБ", "45%", true],
    [{ totalBytes: 0 }, "Скачиваем недостающие файлы", "Проверяем целостность загруженных файлов", "Выполняется…", false],
    [{ stage: "checking" }, "Проверяем состав сборки", "Получаем список файлов и проверяем цифровую подпись", "Выполняется…", false],
    [{ stage: "installing" }, "Готовим установку", "Записываем проверенные файлы и подготавливаем Java", "Выполняется…", false],
    [{ stage: "verifying" }, "Проверяем целостность", "Проверяем целостность загруженных файлов", "Выполняется…", false],
  ] as const)("%j: heading, line, left text and bar", (change, heading, line, left, measured) => {
    const { container } = render(<InstallProgressView progress={{ ...base, ...change }} onCancel={() => undefined} />);
    expect(screen.getByRole("heading").textContent).toBe(heading);
    // The bar is named by the stage it measures.
    expect(screen.getByRole("progressbar", { name: heading })).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(container.querySelector(".progress-meta span")!.textContent).toBe(left);
    const track = container.querySelector(".progress-track")!;
    expect(track.classList.contains("indeterminate-progress")).toBe(!measured);
    if (measured) expect((track.firstElementChild as HTMLElement).style.width).toBe("45%");
  });

  it.each([
    [null, "Защищённое соединение HTTPS"],
    [1, "Защищённое соединение HTTPS"],
    [2, "Повторная попытка 2 из 5"],
    [5, "Повторная попытка 5 из 5"],
  ])("attempt %j reads %s", (attempt, text) => {
    const { container } = render(<InstallProgressView progress={{ ...base, attempt }} onCancel={() => undefined} />);
    expect(container.querySelector(".progress-meta span:last-child")!.textContent).toBe(text);
  });
});

describe("the home view", () => {
  const withServer = (server: Partial<HomeSnapshot["server"]>, environment?: string): HomeSnapshot => {
    const snapshot = home();
    return {
      ...snapshot,
      server: { ...snapshot.server, ...server },
      capabilities: { ...snapshot.capabilities, ...(environment ? { environment } : {}) } as HomeSnapshot["capabilities"],
    };
  };

  it.each([
    [{ state: "online" }, "Сервер онлайн"],
    [{ state: "maintenance" }, "Технические работы"],
    [{ state: "offline" }, "Сервер офлайн"],
    [{ state: "unknown" }, "Статус не проверен"],
  ] as const)("server %j shows %s", (server, word) => {
    const { container } = render(<HomeView home={withServer(server)} installed={false} onPlay={() => undefined} />);
    expect(container.querySelector(".status-pill")!.textContent).toBe(word);
  });

  it.each([
    [false, "Проверить и играть", "Сначала будет проверена подписанная установка."],
    [true, "Играть", "Файлы и Java готовы к безопасному запуску."],
  ])("installed %j: the play button reads %s, with its hint beside it", (installed, label, hint) => {
    const onPlay = vi.fn();
    const { container } = render(<HomeView home={home()} installed={installed} onPlay={onPlay} />);
    const button = screen.getByRole("button", { name: label });
    expect(container.querySelector(".play-row p")!.textContent).toBe(hint);
    act(() => button.click());
    expect(onPlay).toHaveBeenCalledOnce();
  });

  it("shows missing counts as dashes, no tooltip for an unreadable check time, and the environment label", () => {
    const { container } = render(
      <HomeView home={withServer({ onlinePlayers: null, maxPlayers: null, checkedAt: "недавно" }, "mock")} installed onPlay={() => undefined} />,
    );
    expect(container.querySelector(".server-metrics strong")!.textContent).toBe("— / —");
    expect(container.querySelector(".status-pill")!.hasAttribute("title")).toBe(false);
    expect(screen.getByText("Локальный контур")).toBeTruthy();
    expect(container.querySelector(".play-button")!.textContent).toBe("Играть");
  });
});

describe("the launch cards", () => {
  it.each([
    ["preparing the launch", PreparingLaunchCard, "Готовим запуск", "Проверяем установку, Java и одноразовый игровой допуск", true],
    [
      "the game running",
      GameRunningCard,
      "Minecraft запускается",
      "Java уже запущена. Загрузка модов продолжается; окно игры появится автоматически.",
      false,
    ],
  ] as const)("%s: its heading, its line, a loading bar or none, and no button", (_, Card, heading, line, loading) => {
    const { container } = render(<Card />);
    expect(screen.getByRole("heading").textContent).toBe(heading);
    expect(container.querySelector(".status-card > p")!.textContent).toBe(line);
    expect(screen.queryAllByRole("progressbar")).toHaveLength(loading ? 1 : 0);
    // Neither offers a way out: the launch and the game end on their own.
    expect(screen.queryAllByRole("button")).toHaveLength(0);
  });
});

describe("the fixed copy", () => {
  const api = createPreviewApi({
    storage: { getItem: () => null, setItem: () => undefined },
    now: () => new Date("2026-07-18T10:00:00Z"),
    sleep: async () => undefined,
  });

  it("the sign-in screen says what it is, whom it admits and what comes later", () => {
    const { container } = render(
      <SignInView
        api={api}
        connection={{ configured: true, mode: "production" }}
        registrationUrl="https://tamsel.example/register"
        writeClipboard={async () => undefined}
        onAuthenticated={() => undefined}
      />,
    );
    expect(container.querySelector(".auth-copy h1")!.textContent).toBe("Сервер по музыке");
    expect(container.querySelector(".auth-copy p")!.textContent).toBe("Артисты, битмейкеры, составы, концерты и тд.");
    const card = container.querySelector(".auth-card")!;
    expect(card.querySelector(".eyebrow")!.textContent).toBe("ДОБРО ПОЖАЛОВАТЬ");
    expect(card.querySelector("h2")!.textContent).toBe("Войти в Тамсел");
    expect(card.querySelector("p")!.textContent).toBe("Используйте аккаунт, созданный на нашем сайте.");
    expect([...card.querySelectorAll("button")].map((button) => button.textContent)).toEqual([
      "Войти",
      "Скопировать адрес регистрации",
      "Войти через Microsoft позже",
    ]);
    expect(card.querySelector(".microsoft-button .soon")!.textContent).toBe("позже");
  });

  it("the title bar names the authors' marks and the side bar the kind of account", () => {
    render(
      <>
        <TitleBar openUrl={null} />
        <Sidebar api={api} account={account} page="main" onSelect={() => undefined} onSwitchAccount={() => undefined} />
      </>,
    );
    expect(screen.getByRole("navigation", { name: "Авторы проекта" }).className).toBe("partner-links");
    expect(document.querySelector(".profile-card span")!.textContent).toBe("Локальный аккаунт");
  });
});

describe("the sign-in form", () => {
  const preview = createPreviewApi({
    storage: { getItem: () => null, setItem: () => undefined },
    now: () => new Date("2026-07-18T10:00:00Z"),
    sleep: async () => undefined,
  });

  it.each([
    [true, "Войти"],
    [false, "Войти в демо"],
  ] as const)("with a configured API %s reads %j, and \"Проверяем…\" while a sign-in runs", async (configured, idle) => {
    const answer = deferred<AuthSession>();
    const loginLocal = vi.fn(() => answer.promise);
    const { container } = render(
      <SignInView
        api={{ ...preview, loginLocal }}
        connection={{ configured, mode: configured ? "production" : "disabled" }}
        registrationUrl="https://tamsel.example/register"
        writeClipboard={async () => undefined}
        onAuthenticated={() => undefined}
      />,
    );
    const form = container.querySelector("form")!;
    const submit = () => container.querySelector<HTMLButtonElement>("button[type=submit]")!;
    expect([submit().textContent, submit().disabled]).toEqual([idle, false]);

    fireEvent.submit(form);
    expect([submit().textContent, submit().disabled]).toEqual(["Проверяем…", true]);
    // Sent while the first is answered: nothing.
    fireEvent.submit(form);
    expect(loginLocal).toHaveBeenCalledOnce();

    await act(async () => answer.reject("TMS-AUTH-0401: invalid credentials"));
    expect([submit().textContent, submit().disabled]).toEqual([idle, false]);
    expect(screen.getByRole("alert").textContent).toBe("Неверный ник или пароль.");
  });
});
