import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { noteKey, releaseNotes } from "./release-notes";

export interface WhatsNewDialogProps {
  open: boolean;
  version: string;
  onClose: () => void;
}

export function WhatsNewDialog({ open, version, onClose }: WhatsNewDialogProps) {
  const { t } = useTranslation();
  const notes = (releaseNotes(version) ?? []).flatMap((note) => {
    const key = noteKey(version, note);
    return key ? [{ note, key }] : [];
  });
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title={t("whatsNew.title", { version })}
      footer={
        <Button variant="primary" onClick={onClose}>
          {t("whatsNew.gotIt")}
        </Button>
      }
    >
      <ul className="flex flex-col gap-2.5">
        {notes.map(({ note, key }) => (
          <li key={note} className="flex items-start gap-2 text-[13.5px] leading-snug text-fg">
            <Check size={15} aria-hidden="true" className="mt-0.5 shrink-0 text-accent-text" />
            <span>{t(key)}</span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
