// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { accountFormError } from './accountForm';
import { progressState, updateButtonLabel, updateStateFrom, type UpdateState } from './updateState';

describe('accountFormError', () => {
  const bad = 'Enter a complete email address.';
  it.each([
    ['a complete address', 'ana@example.com', 'secret', false, ''],
    ['blanks around a complete address', '  ana@example.com ', 'secret', false, ''],
    ['no dot after the at sign', 'ana@example', 'secret', false, bad],
    ['nothing between the at sign and the dot', 'ana@.com', 'secret', false, bad],
    ['nothing before the at sign', '@example.com', 'secret', false, bad],
    ['two at signs', 'a@b@example.com', 'secret', false, bad],
    ['a blank inside', 'a na@example.com', 'secret', false, bad],
    ['nothing after the dot', 'ana@example.', 'secret', false, bad],
    ['short password signing in', 'ana@example.com', 'abc', false, ''],
    ['short password signing up', 'ana@example.com', 'abc', true, 'Use at least 6 characters.'],
    ['six characters signing up', 'ana@example.com', 'abcdef', true, ''],
    ['six characters outside the basic plane (twelve UTF-16 units)', 'ana@example.com', '😀😀😀😀😀😀', true, ''],
    ['three characters outside the basic plane (six UTF-16 units)', 'ana@example.com', '😀😀😀', true, 'Use at least 6 characters.'],
    ['the address is checked first', 'ana', 'abc', true, bad],
  ])('%s', (_name, email, password, signUp, error) => expect(accountFormError(email, password, signUp)).toBe(error));
});

describe('updateStateFrom', () => {
  it.each([
    ['a version is available', { checked: true, available: '0.2.0' }, { kind: 'available', version: '0.2.0' }],
    ['an empty version', { checked: true, available: '' }, { kind: 'current' }],
    ['checked without a version', { checked: true, available: null }, { kind: 'current' }],
    ['not checked', { checked: false, available: null }, { kind: 'unchecked' }],
    ['no answer', null, { kind: 'unchecked' }],
  ])('%s', (_name, status, state) => expect(updateStateFrom(status)).toEqual(state));
});

describe('progressState', () => {
  it.each([
    ['halfway', 50, 100, 50],
    ['rounds down', 999, 1000, 99],
    ['no total', 50, null, null],
    ['zero total', 50, 0, null],
    ['more than the total', 150, 100, 100],
  ])('%s', (_name, downloaded, total, percent) =>
    expect(progressState({ downloaded, total })).toEqual({ kind: 'downloading', percent }),
  );
});

describe('updateButtonLabel', () => {
  it.each<[UpdateState, string]>([
    [{ kind: 'unchecked' }, 'Check for updates'],
    [{ kind: 'checking' }, 'Checking'],
    [{ kind: 'current' }, 'Up to date'],
    [{ kind: 'available', version: '0.2.0' }, 'Install v0.2.0'],
    [{ kind: 'downloading', percent: null }, 'Downloading'],
    [{ kind: 'downloading', percent: 42 }, 'Downloading 42%'],
    [{ kind: 'installing' }, 'Installing'],
  ])('%o', (state, label) => expect(updateButtonLabel(state)).toBe(label));
});
