import type { CSSProperties } from 'react';
import {
  IconAdjustments,
  IconArrowLeft,
  IconArrowRight,
  IconArrowsHorizontal,
  IconBolt,
  IconChartBar,
  IconCheck,
  IconChevronDown,
  IconChevronUp,
  IconDevices,
  IconExclamationMark,
  IconInfoCircle,
  IconKeyboard,
  IconMinus,
  IconPhotoSensor,
  IconPlayerStop,
  IconPointer,
  IconSquare,
  IconX,
} from '@tabler/icons-react';

const pictures = {
  dashboard: IconChartBar,
  capture: IconPhotoSensor,
  devices: IconDevices,
  settings: IconAdjustments,
  keyboard: IconKeyboard,
  info: IconInfoCircle,
  alert: IconExclamationMark,
  mouse: IconPointer,
  stop: IconPlayerStop,
  minimize: IconMinus,
  maximize: IconSquare,
  close: IconX,
  previous: IconArrowLeft,
  next: IconArrowRight,
  actuation: IconArrowsHorizontal,
  rapidTrigger: IconBolt,
  check: IconCheck,
  chevronDown: IconChevronDown,
  chevronUp: IconChevronUp,
} as const;

export type IconName = keyof typeof pictures;

interface IconProps {
  name: IconName;
  size?: number;
  style?: CSSProperties;
}

// Pictures only: the control around an icon carries the name, so assistive technology skips it.
export function Icon({ name, size = 24, style }: IconProps) {
  const Picture = pictures[name];
  return <Picture size={size} stroke={1.5} style={style} aria-hidden="true" focusable="false" />;
}
