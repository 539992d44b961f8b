import { BookA, Boxes, History, House, Power, Settings, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Logo } from "../components/Logo";
import { joinClasses } from "../lib/format";
import type { Page } from "../stores/app-store";
import { useApi, useAppState } from "./page-context";
import { useTrayHostPresent } from "./tray-status";

const ICONS: Record<Page, LucideIcon> = {
  home: House,
  history: History,
  dictionary: BookA,
  models: Boxes,
  settings: Settings,
};

function NavItem({ page }: { page: Page }) {
  const { t } = useTranslation();
  const current = useAppState((s) => s.page === page);
  const go = useAppState((s) => s.go);
  const Icon = ICONS[page];
  return (
    <button
      type="button"
      aria-current={current ? "page" : undefined}
      onClick={() => go(page)}
      className={joinClasses(
        "group flex min-w-14 flex-col items-center gap-1 rounded-lg px-1 py-1 transition-colors",
        current ? "text-accent-text" : "text-fg-2 hover:text-fg",
      )}
    >
      <span
        className={joinClasses(
          "flex h-8 w-11 items-center justify-center rounded-lg transition-colors",
          current ? "bg-accent-soft" : "group-hover:bg-surface-2",
        )}
      >
        <Icon size={18} strokeWidth={current ? 2.2 : 1.9} aria-hidden="true" />
      </span>
      <span className={joinClasses("text-[11px] font-medium whitespace-nowrap", current ? "text-fg" : undefined)}>
        {t(`nav.${page}`)}
      </span>
    </button>
  );
}

/**
 * Quit, where no tray shows the program's menu (stock GNOME without the AppIndicator
 * extension): there nothing else would end it.
 */
function QuitItem() {
  const { t } = useTranslation();
  const api = useApi();
  const trayPresent = useTrayHostPresent();
  if (trayPresent !== false) return null;
  return (
    <button
      type="button"
      title={t("tray.quit")}
      onClick={() => void api.quitApp().catch(() => {})}
      className="group flex min-w-14 flex-col items-center gap-1 rounded-lg px-1 py-1 text-fg-2 transition-colors hover:text-fg"
    >
      <span className="flex h-8 w-11 items-center justify-center rounded-lg transition-colors group-hover:bg-surface-2">
        <Power size={18} strokeWidth={1.9} aria-hidden="true" />
      </span>
      <span className="text-[11px] font-medium whitespace-nowrap">{t("nav.quit")}</span>
    </button>
  );
}

export function SideBar() {
  const { t } = useTranslation();
  // As wide as its longest label, and no narrower than the icons need: a label such as
  // "Einstellungen" is one word and cannot wrap.
  return (
    <nav
      aria-label={t("nav.label")}
      className="flex h-full min-w-[76px] shrink-0 flex-col items-center gap-1.5 border-e border-line bg-surface px-1.5 pt-4 pb-3"
    >
      <div className="mb-3">
        <Logo size={30} title="Tobrin" />
      </div>
      <NavItem page="home" />
      <NavItem page="history" />
      <NavItem page="dictionary" />
      <NavItem page="models" />
      <div className="flex-1" />
      <NavItem page="settings" />
      <QuitItem />
    </nav>
  );
}
