import { useState } from "react";
import { errorText } from "../../../bridge/transport";
import type { UiUpdateCheck } from "../../../bridge/types";
import { translate } from "../../../i18n/page-language";
import { currentAppInfo } from "../../../stores/app-store";
import { useApi, usePageStores, useShowToast } from "../../../shell/page-context";

/** The detail of an "update available" toast: the version, and in a portable install how to update. */
export function updateDetail(answer: UiUpdateCheck, portable: boolean): string {
  const parts: string[] = [];
  if (answer.version) parts.push(answer.version);
  if (portable) parts.push(translate("app.portableUpdate"));
  return parts.join(" · ");
}

/** The manual update check: it only asks and says what it found; it never installs. */
export function useUpdateCheck(): { checking: boolean; check(): Promise<void> } {
  const api = useApi();
  const showToast = useShowToast();
  const app = usePageStores().app;
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    try {
      const answer = await api.checkForUpdates();
      if (answer.available) {
        const detail = updateDetail(answer, currentAppInfo(app).portable);
        showToast("info", translate("notice.update_available"), detail === "" ? undefined : detail);
      } else {
        showToast("success", translate("app.upToDate"));
      }
    } catch (error) {
      showToast("error", translate("app.updateFailed"), errorText(error));
    } finally {
      setChecking(false);
    }
  };
  return { checking, check };
}
