import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { expect, it, vi } from "vitest";
import { Dialog } from "./Dialog";

function Harness({ children, onClose }: { children?: React.ReactNode; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <Dialog
        open={open}
        title="Clear all history?"
        description="This cannot be undone."
        onClose={() => {
          onClose?.();
          setOpen(false);
        }}
      >
        {children}
      </Dialog>
    </>
  );
}

function open(children?: React.ReactNode, onClose?: () => void) {
  render(<Harness onClose={onClose}>{children}</Harness>);
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  return { opener, dialog: screen.getByRole("dialog", { name: "Clear all history?" }) };
}

it("focuses the first control after the close button", () => {
  open(
    <>
      <input aria-label="name" />
      <button disabled>Disabled</button>
      <button>Clear history</button>
    </>,
  );
  expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "name" }));
});

it("focuses the close button when it is the only control", () => {
  open();
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
});

it("keeps Tab inside the dialog", () => {
  open(
    <>
      <button>First</button>
      <a href="#x">Last</a>
    </>,
  );
  const close = screen.getByRole("button", { name: "Close" });
  const last = screen.getByRole("link", { name: "Last" });
  last.focus();
  fireEvent.keyDown(last, { key: "Tab" });
  expect(document.activeElement).toBe(close);
  fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
  expect(document.activeElement).toBe(last);
});

it.each([
  ["Escape", (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: "Escape" })],
  ["the backdrop", (dialog: HTMLElement) => fireEvent.mouseDown(dialog.parentElement!)],
  ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
])("closes on %s and gives the focus back", (_name, close) => {
  const onClose = vi.fn();
  const { opener, dialog } = open(<button>Go</button>, onClose);
  close(dialog);
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(document.activeElement).toBe(opener);
});

it("does not close on a click inside the box", () => {
  const onClose = vi.fn();
  const { dialog } = open(<p>Body</p>, onClose);
  fireEvent.mouseDown(screen.getByText("Body"));
  expect(onClose).not.toHaveBeenCalled();
  expect(dialog.getAttribute("aria-modal")).toBe("true");
});
