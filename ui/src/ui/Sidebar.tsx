import type { Account } from "../core/records";
import { DiscIcon, GamepadIcon, GearIcon, LogOutIcon, ShirtIcon } from "./icons";

export type SidePage = "main" | "skin" | "music" | "settings";

const PAGES = [
  { page: "main", label: "Играть", Icon: GamepadIcon },
  { page: "skin", label: "Скин", Icon: ShirtIcon },
  { page: "music", label: "Музыка", Icon: DiscIcon },
  { page: "settings", label: "Настройки", Icon: GearIcon },
] as const;

/** Pages this build of the page shows; the others are listed but not offered yet. */
const AVAILABLE: ReadonlySet<SidePage> = new Set(["main", "settings"]);

export function Sidebar({
  account,
  page,
  onSelect,
  onSwitchAccount,
}: {
  account: Account;
  page: SidePage;
  onSelect: (page: SidePage) => void;
  onSwitchAccount: () => void;
}) {
  return (
    <aside className="sidebar">
      <div className="profile-card">
        <div className="avatar" aria-hidden="true">
          {account.username.charAt(0).toUpperCase()}
        </div>
        <div>
          <strong>{account.username}</strong>
          <span>Локальный аккаунт</span>
        </div>
      </div>
      <nav aria-label="Основная навигация">
        {PAGES.map(({ page: target, label, Icon }) => (
          <button
            key={target}
            type="button"
            className={target === page ? "nav-item active" : "nav-item"}
            disabled={!AVAILABLE.has(target)}
            onClick={() => onSelect(target)}
          >
            <Icon />
            {label}
          </button>
        ))}
      </nav>
      <div className="sidebar-foot">
        <button type="button" className="nav-item" onClick={onSwitchAccount}>
          <LogOutIcon />
          Сменить аккаунт
        </button>
      </div>
    </aside>
  );
}
