import logoUrl from "../assets/logo.png";

export function Logo({ size = 28, title }: { size?: number; title?: string }) {
  return (
    <img
      src={logoUrl}
      width={size}
      height={size}
      alt=""
      title={title}
      draggable={false}
      className="shrink-0 select-none"
      style={{ width: size, height: size }}
    />
  );
}
