import { Component, type ReactNode } from 'react';

interface DrawingBoundaryProps {
  // Drawn in place of the children once their drawing failed, with the failure's sentence.
  fallback: (failure: string) => ReactNode;
  // The outside answers the children draw; a new one is drawn afresh, so a failure lasts only as
  // long as the answer that caused it.
  resetOn: readonly unknown[];
  children: ReactNode;
}

interface DrawingBoundaryState {
  failure: string | null;
  failedOn: readonly unknown[];
}

function sentence(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  const trimmed = text.trim();
  if (trimmed === '') return 'The page could not be drawn.';
  return /[.!?]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

const sameAnswers = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((value, i) => Object.is(value, b[i]));

/// Keeps a drawing failure inside the part of the window that failed: the rest of the window
/// (the shell, its title bar and window buttons) stays drawn and working.
export class DrawingBoundary extends Component<DrawingBoundaryProps, DrawingBoundaryState> {
  override state: DrawingBoundaryState = { failure: null, failedOn: [] };

  static getDerivedStateFromError(failure: unknown): Partial<DrawingBoundaryState> {
    return { failure: sentence(failure) };
  }

  static getDerivedStateFromProps(props: DrawingBoundaryProps, state: DrawingBoundaryState): Partial<DrawingBoundaryState> | null {
    if (state.failure === null) return sameAnswers(state.failedOn, props.resetOn) ? null : { failedOn: props.resetOn };
    return sameAnswers(state.failedOn, props.resetOn) ? null : { failure: null, failedOn: props.resetOn };
  }

  override render() {
    return this.state.failure === null ? this.props.children : this.props.fallback(this.state.failure);
  }
}
