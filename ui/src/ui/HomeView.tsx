import { formatCheckedTime, formatNewsDate } from "../core/format";
import type { HomeSnapshot } from "../core/records";
import { GamepadIcon } from "./icons";

const SERVER_WORDS: Record<string, string> = {
  online: "Сервер онлайн",
  maintenance: "Технические работы",
  offline: "Сервер офлайн",
};

export function serverWord(home: HomeSnapshot | null): string {
  return (home && SERVER_WORDS[home.server.state]) ?? "Статус не проверен";
}

export function environmentLabel(home: HomeSnapshot | null): string {
  if (!home) return "Нет данных";
  return home.capabilities.environment === "mock" ? "Локальный контур" : home.capabilities.environment;
}

const count = (value: number | null) => (value === null ? "—" : String(value));

export function HomeView({
  home,
  installed,
  onPlay,
}: {
  home: HomeSnapshot;
  /** True in readyToPlay: files and Java are in place. */
  installed: boolean;
  onPlay: () => void;
}) {
  const checked = home.server.checkedAt ? formatCheckedTime(home.server.checkedAt) : null;
  return (
    <div className="home-grid">
      <section className="hero-panel">
        <div className="hero-top">
          <div>
            <span className="eyebrow">FABRIC</span>
            <h1>Тамсел</h1>
          </div>
          <span className="status-pill" {...(checked ? { title: `Проверено: ${checked}` } : {})}>
            <span className="status-dot" aria-hidden="true" />
            {serverWord(home)}
          </span>
        </div>
        <div className="server-metrics">
          <div>
            <strong>
              {count(home.server.onlinePlayers)}
              <small> / </small>
              {count(home.server.maxPlayers)}
            </strong>
            <span>игроков</span>
          </div>
          <div>
            <strong>1.21.1</strong>
            <span>версия</span>
          </div>
          <div>
            <strong>89</strong>
            <span>модов</span>
          </div>
        </div>
        <div className="play-row">
          <button type="button" className="play-button" data-focus-target onClick={onPlay}>
            <GamepadIcon size={18} />
            {installed ? "Играть" : "Проверить и играть"}
          </button>
          <p>
            {installed
              ? "Файлы и Java готовы к безопасному запуску."
              : "Сначала будет проверена подписанная установка."}
          </p>
        </div>
      </section>
      <section className="news-panel">
        <div className="section-heading">
          <div>
            <span className="eyebrow">НОВОСТИ</span>
            <h2>Что нового</h2>
          </div>
          <span className="environment">{environmentLabel(home)}</span>
        </div>
        {home.news.map((item) => (
          <article key={item.id}>
            <time>{formatNewsDate(item.publishedAt) ?? ""}</time>
            <div>
              <h3>{item.title}</h3>
              <p>{item.summary}</p>
            </div>
          </article>
        ))}
      </section>
    </div>
  );
}
