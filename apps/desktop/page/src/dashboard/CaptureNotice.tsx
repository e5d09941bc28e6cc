import type { FinishedCapture } from '../types';
import { captureNoticeText, captureWasDisturbed } from './deviceText';

export function CaptureNotice({ session }: { session: FinishedCapture | null }) {
  if (!session || !captureWasDisturbed(session.diagnostics)) return null;
  return <p className="notice">{captureNoticeText}</p>;
}
