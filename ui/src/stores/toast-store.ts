import { create } from "zustand";
import type { NoticeKind } from "../bridge/types";

export type ToastKind = NoticeKind;

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  detail?: string;
}

export interface ToastState {
  toasts: Toast[];
  push(kind: ToastKind, title: string, detail?: string): number;
  dismiss(id: number): void;
}

export const MAX_TOASTS = 3;
export const TOAST_MS = 3_200;
export const ERROR_TOAST_MS = 6_000;

export const createToastStore = () => {
  // Ids are never reused for the page's life, so a late timer can only ever
  // dismiss its own toast.
  let lastId = 0;
  return create<ToastState>()((set, get) => ({
    toasts: [],
    push(kind, title, detail) {
      const id = ++lastId;
      const toast: Toast = detail === undefined ? { id, kind, title } : { id, kind, title, detail };
      set({ toasts: [...get().toasts.slice(-(MAX_TOASTS - 1)), toast] });
      setTimeout(() => get().dismiss(id), kind === "error" ? ERROR_TOAST_MS : TOAST_MS);
      return id;
    },
    dismiss(id) {
      const toasts = get().toasts;
      if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
    },
  }));
};

export type ToastStore = ReturnType<typeof createToastStore>;

export type ShowToast = ToastState["push"];
