import type { HomeSnapshot } from "../bridge/generated";
import { formatCheckedTime, formatNewsDate } from "../core/format";
import { texts } from "../core/texts";
import { GamepadIcon } from "./icons";

const SERVER_WORDS: Readonly<Record<string, string>> = texts.home.serverStates;

export function serverWord(home: HomeSnapshot | null): string {
  return (home && SERVER_WORDS[home.server.state]) ?? texts.home.serverUnchecked;
}

export function environmentLabel(home: HomeSnapshot | null): string {
  if (!home) return texts.home.noData;
  return home.capabilities.environment === "mock" ? texts.home.localEnvironment : home.capabilities.environment;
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
            <span className="eyebrow">{texts.home.eyebrow}</span>
            <h1>{texts.home.title}</h1>
          </div>
          <span className="status-pill" {...(checked ? { title: texts.home.checkedAt(checked) } : {})}>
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
            <span>{texts.home.players}</span>
          </div>
          <div>
            <strong>1.21.1</strong>
            <span>{texts.home.version}</span>
          </div>
          <div>
            <strong>89</strong>
            <span>{texts.home.mods}</span>
          </div>
        </div>
        <div className="play-row">
          <button type="button" className="play-button" data-focus-target onClick={onPlay}>
            <GamepadIcon size={18} />
            {installed ? texts.home.play : texts.home.checkAndPlay}
          </button>
          <p>
            {installed ? texts.home.ready : texts.home.firstCheck}
          </p>
        </div>
      </section>
      <section className="news-panel">
        <div className="section-heading">
          <div>
            <span className="eyebrow">{texts.home.newsEyebrow}</span>
            <h2>{texts.home.newsTitle}</h2>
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
