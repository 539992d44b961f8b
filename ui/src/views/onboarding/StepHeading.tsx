export function StepHeading({ title, body }: { title: string; body?: string }) {
  return (
    <div className="mb-6">
      <h1 className="text-[22px] font-semibold tracking-[-0.02em] text-fg">{title}</h1>
      {body !== undefined && <p className="mt-1.5 text-[14px] leading-relaxed text-fg-2">{body}</p>}
    </div>
  );
}
