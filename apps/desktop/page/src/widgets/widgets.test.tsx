import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CursorTip } from './CursorTip';
import { Dropdown } from './Dropdown';
import { Icon } from './Icon';
import { InfoTip } from './InfoTip';

const options = [
  { value: 'unknown', label: 'Unknown' },
  { value: 'valorant', label: 'VALORANT' },
  { value: 'cs2', label: 'CS2', disabled: true },
];

function openWithKeyboard(trigger: HTMLElement) {
  act(() => {
    trigger.focus();
    fireEvent.keyDown(trigger, { key: 'Enter' });
  });
}

describe('Dropdown', () => {
  it('shows the chosen label, lists the options with a check on the chosen one, and reports a pick', () => {
    const onChange = vi.fn();
    render(<Dropdown label="Game" value="unknown" onChange={onChange} options={options} />);
    const trigger = screen.getByRole('combobox', { name: 'Game' });
    expect(trigger).toHaveProperty('className', 'dropdown-trigger');
    expect(trigger.textContent).toBe('Unknown');
    expect(trigger.getAttribute('aria-invalid')).toBe('false');

    openWithKeyboard(trigger);
    const listed = screen.getAllByRole('option');
    expect(listed.map((option) => option.textContent)).toEqual(['Unknown', 'VALORANT', 'CS2']);
    expect(listed.map((option) => option.querySelector('.dropdown-check') !== null)).toEqual([true, false, false]);
    expect(document.querySelector('.dropdown-content .dropdown-options')).not.toBeNull();

    act(() => {
      fireEvent.click(listed[2]!);
    });
    expect(onChange).not.toHaveBeenCalled();
    act(() => {
      fireEvent.click(listed[1]!);
    });
    expect(onChange).toHaveBeenCalledWith('valorant');
    expect(screen.queryAllByRole('option')).toEqual([]);
  });

  it('does not open while disabled, and marks an invalid choice', () => {
    render(<Dropdown label="Game" value="cs2" onChange={() => {}} options={options} disabled invalid />);
    const trigger = screen.getByRole('combobox', { name: 'Game' });
    expect(trigger.className).toBe('dropdown-trigger is-invalid');
    expect(trigger.getAttribute('aria-invalid')).toBe('true');
    openWithKeyboard(trigger);
    expect(screen.queryAllByRole('option')).toEqual([]);
  });
});

describe('InfoTip', () => {
  it('describes its icon by the text and shows it while the pointer is over it', () => {
    render(<InfoTip id="sdk-notice" text="Includes the SDK." />);
    const tip = document.querySelector('.info-tip')!;
    expect(tip.getAttribute('aria-describedby')).toBe('sdk-notice');
    expect(document.getElementById('sdk-notice')!.textContent).toBe('Includes the SDK.');
    expect(document.querySelector('.info-tip-text')).toBeNull();
    fireEvent.mouseEnter(tip);
    expect(document.querySelector('.cursor-tip.info-tip-text')!.textContent).toBe('Includes the SDK.');
    fireEvent.mouseLeave(tip);
    expect(document.querySelector('.info-tip-text')).toBeNull();
  });

  it('inside a button does not press it', () => {
    const pressed = vi.fn();
    render(
      <button type="button" onClick={pressed}>
        Install SDK
        <InfoTip id="note" text="A note." />
      </button>,
    );
    fireEvent.click(document.querySelector('.info-tip')!);
    expect(pressed).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button'));
    expect(pressed).toHaveBeenCalledTimes(1);
  });
});

describe('CursorTip', () => {
  it('adds nothing without a text', () => {
    render(
      <CursorTip id="capture-hint" text={null}>
        <button type="button">Start Capture</button>
      </CursorTip>,
    );
    expect(document.querySelector('.tip-anchor')!.children).toHaveLength(1);
    fireEvent.mouseEnter(document.querySelector('.tip-anchor')!, { clientX: 10, clientY: 10 });
    expect(document.querySelector('.cursor-tip')).toBeNull();
  });

  it('follows the pointer with its text while over the children', () => {
    render(
      <CursorTip id="capture-hint" text="Install SDK to continue">
        <button type="button">Start Capture</button>
      </CursorTip>,
    );
    expect(document.getElementById('capture-hint')!.textContent).toBe('Install SDK to continue');
    const anchor = document.querySelector('.tip-anchor')!;
    fireEvent.mouseEnter(anchor, { clientX: 100, clientY: 100 });
    fireEvent.mouseMove(anchor, { clientX: 120, clientY: 140 });
    const tip = document.querySelector<HTMLElement>('.cursor-tip')!;
    expect(tip.textContent).toBe('Install SDK to continue');
    expect([tip.style.left, tip.style.top]).toEqual(['136px', '160px']);
    fireEvent.mouseLeave(anchor);
    expect(document.querySelector('.cursor-tip')).toBeNull();
  });
});

describe('Icon', () => {
  it('is a picture hidden from assistive technology and never focused', () => {
    const { container } = render(<Icon name="keyboard" size={44} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('focusable')).toBe('false');
    expect(svg.getAttribute('width')).toBe('44');
    expect(svg.getAttribute('stroke-width')).toBe('1.5');
  });
});
