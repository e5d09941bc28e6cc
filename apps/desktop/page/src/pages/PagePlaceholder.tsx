// Stands in for a page whose contents are not built yet.
export function PagePlaceholder({ name }: { name: string }) {
  return (
    <section className="panel page-placeholder" aria-label={name}>
      <p className="muted">This page is not part of this build yet.</p>
    </section>
  );
}
