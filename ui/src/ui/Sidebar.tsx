import type { Account } from "../bridge/generated";
import type { NativeApi } from "../bridge/nativeApi";
import { texts } from "../core/texts";
import { StudioButton } from "./StudioButton";
import { DiscIcon, GamepadIcon, GearIcon, LogOutIcon, ShirtIcon } from "./icons";

export type SidePage = "main" | "skin" | "music" | "settings";

const PAGES = [
  { page: "main", label: texts.sidebar.pages.main, Icon: GamepadIcon },
  { page: "skin", label: texts.sidebar.pages.skin, Icon: ShirtIcon },
  { page: "music", label: texts.sidebar.pages.music, Icon: DiscIcon },
  { page: "settings", label: texts.sidebar.pages.settings, Icon: GearIcon },
] as const;

export function Sidebar({
  api,
  account,
  page,
  onSelect,
  onSwitchAccount,
}: {
  api: NativeApi;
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
          <span>{texts.sidebar.account}</span>
        </div>
      </div>
      <nav aria-label={texts.sidebar.navigation}>
        {PAGES.map(({ page: target, label, Icon }) => (
          <button
            key={target}
            type="button"
            className={target === page ? "nav-item active" : "nav-item"}
            aria-current={target === page ? "page" : undefined}
            onClick={() => onSelect(target)}
          >
            <Icon />
            {label}
          </button>
        ))}
      </nav>
      <div className="sidebar-foot">
        <StudioButton api={api} />
        <button type="button" className="nav-item" onClick={onSwitchAccount}>
          <LogOutIcon />
          {texts.sidebar.switchAccount}
        </button>
      </div>
    </aside>
  );
}
