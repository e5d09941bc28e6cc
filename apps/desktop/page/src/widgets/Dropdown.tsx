import * as Select from '@radix-ui/react-select';
import { Icon } from './Icon';

export interface DropdownOption {
  value: string;
  label: string;
  disabled?: boolean;
}

interface DropdownProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  options: readonly DropdownOption[];
  disabled?: boolean;
  invalid?: boolean;
}

const listGap = 6;
const windowMargin = 12;

export function Dropdown({ label, value, onChange, options, disabled = false, invalid = false }: DropdownProps) {
  const current = options.find((option) => option.value === value);
  return (
    <Select.Root value={value} onValueChange={onChange} disabled={disabled}>
      <Select.Trigger
        className={invalid ? 'dropdown-trigger is-invalid' : 'dropdown-trigger'}
        aria-label={label}
        aria-invalid={invalid}
      >
        <Select.Value>{current?.label}</Select.Value>
        <Select.Icon className="dropdown-icon">
          <Icon name="chevronDown" size={16} />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          className="dropdown-content"
          position="popper"
          side="bottom"
          align="end"
          sideOffset={listGap}
          collisionPadding={windowMargin}
        >
          <Select.ScrollUpButton className="dropdown-scroll">
            <Icon name="chevronUp" size={16} />
          </Select.ScrollUpButton>
          <Select.Viewport className="dropdown-options">
            {options.map((option) => (
              <Select.Item
                key={option.value}
                value={option.value}
                disabled={option.disabled ?? false}
                className="dropdown-option"
              >
                <Select.ItemText>{option.label}</Select.ItemText>
                <Select.ItemIndicator className="dropdown-check">
                  <Icon name="check" size={14} />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
          <Select.ScrollDownButton className="dropdown-scroll">
            <Icon name="chevronDown" size={16} />
          </Select.ScrollDownButton>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
