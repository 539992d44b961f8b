import type { ComponentType } from "react";
import type { Page } from "../stores/app-store";
import { DictionaryView } from "../views/dictionary/DictionaryView";
import { HistoryView } from "../views/history/HistoryView";
import { HomeView } from "../views/home/HomeView";
import { ModelsView } from "../views/models/ModelsView";
import { SettingsView } from "../views/settings/SettingsView";
import { NoTrayNotice } from "./NoTrayNotice";
import { SideBar } from "./SideBar";
import { WaylandNotice } from "./WaylandNotice";
import { useAppState } from "./page-context";

/** The views of the five pages, filled in as they are built. */
export const PAGE_VIEWS: Partial<Record<Page, ComponentType>> = {
  home: HomeView,
  history: HistoryView,
  dictionary: DictionaryView,
  models: ModelsView,
  settings: SettingsView,
};

export function MainLayout() {
  const page = useAppState((s) => s.page);
  const View = PAGE_VIEWS[page];
  return (
    <div className="h-full overflow-auto">
      <div className="flex h-full min-h-[600px] min-w-[720px]">
        <SideBar />
        <div className="flex min-w-0 flex-1 flex-col">
          <NoTrayNotice />
          {/* A new element per page: the view starts fresh, scrolled to the top. */}
          <main key={page} className="min-h-0 flex-1 overflow-y-auto">
            <div className="animate-fade-in mx-auto max-w-[760px] px-6 pt-6 pb-10">
              <WaylandNotice />
              {View && <View />}
            </div>
          </main>
        </div>
      </div>
    </div>
  );
}
