import type { ReactNode } from "react";

/** One settings row: its icon, its title over a line about it, and its control. */
export function SettingRow({
  icon,
  title,
  description,
  descriptionId,
  children,
}: {
  icon: ReactNode;
  title: string;
  description: string;
  descriptionId?: string;
  children: ReactNode;
}) {
  return (
    <div className="setting-row">
      <div className="setting-icon">{icon}</div>
      <div className="setting-copy">
        <strong>{title}</strong>
        <span id={descriptionId}>{description}</span>
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}
