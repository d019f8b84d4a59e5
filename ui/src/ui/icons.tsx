// The page's line icons: stroke 2 in the current colour, hidden from assistive technology. All come
// from one set except the product's emblem, which is ours, drawn on the same 24-pixel grid.
import type { LucideIcon, LucideProps } from "lucide-react";
import {
  ChevronLeft,
  CircleCheck,
  Copy,
  Cpu,
  Disc3,
  Download,
  FolderOpen,
  Gamepad2,
  LogOut,
  Monitor,
  Music,
  Play,
  RefreshCw,
  RotateCcw,
  Search,
  Settings,
  Shirt,
  TriangleAlert,
  Upload,
  WifiOff,
  X,
} from "lucide-react";

type IconProps = { size?: number; className?: string };

function icon(Shape: LucideIcon) {
  return function PageIcon({ size = 16, className }: IconProps) {
    const props: LucideProps = { size, strokeWidth: 2, "aria-hidden": true };
    if (className !== undefined) props.className = className;
    return <Shape {...props} />;
  };
}

export const BackIcon = icon(ChevronLeft);
export const CheckCircleIcon = icon(CircleCheck);
export const ChipIcon = icon(Cpu);
export const CopyIcon = icon(Copy);
export const DiscIcon = icon(Disc3);
export const DownloadIcon = icon(Download);
export const FolderIcon = icon(FolderOpen);
export const GamepadIcon = icon(Gamepad2);
export const LogOutIcon = icon(LogOut);
export const MonitorIcon = icon(Monitor);
export const NoteIcon = icon(Music);
export const PlayIcon = icon(Play);
export const RefreshIcon = icon(RefreshCw);
export const RetryIcon = icon(RotateCcw);
export const SearchIcon = icon(Search);
export const GearIcon = icon(Settings);
export const ShirtIcon = icon(Shirt);
export const WarningIcon = icon(TriangleAlert);
export const UploadIcon = icon(Upload);
export const OfflineIcon = icon(WifiOff);
export const CrossIcon = icon(X);

/** The product's emblem: a beamed pair of notes inside a rounded frame. */
export function EmblemIcon({ size = 16, className }: IconProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
    >
      <rect x="2" y="2" width="20" height="20" rx="5" />
      <path d="M10 16V7l6-1.5V15" />
      <circle cx="8.5" cy="16.5" r="1.5" />
      <circle cx="14.5" cy="15.5" r="1.5" />
    </svg>
  );
}
