import { useState, type FormEvent } from 'react';
import type { AccountView } from '../types';
import { accountFormError } from './accountForm';

interface AccountSectionProps {
  account: AccountView | null;
  busy: boolean;
  error: string;
  onSignIn: (email: string, password: string) => void;
  onSignUp: (email: string, password: string) => void;
  onSignOut: () => void;
}

export function AccountSection({ account, busy, error, onSignIn, onSignUp, onSignOut }: AccountSectionProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [signUp, setSignUp] = useState(false);
  const [localError, setLocalError] = useState('');

  let body;
  if (account && !account.configured) {
    body = (
      <>
        <div className="settings-row">
          <span>Status</span>
          <span className="settings-value muted">Unavailable in this build</span>
        </div>
        <p className="account-note">
          This build has no account configuration, so analysis is unavailable. Capture is unaffected.
        </p>
      </>
    );
  } else if (account?.signedIn) {
    body = (
      <>
        <div className="settings-row">
          <span>Status</span>
          <span className="settings-value">
            <span className="status-dot online" /> Signed in
          </span>
        </div>
        <div className="settings-row">
          <span>Email</span>
          <span className="settings-value">{account.email ?? 'This account'}</span>
        </div>
        <div className="settings-row">
          <span>Session</span>
          <button type="button" className="link-button" disabled={busy} onClick={onSignOut}>
            Sign out
          </button>
        </div>
      </>
    );
  } else {
    const submit = (event: FormEvent) => {
      event.preventDefault();
      const problem = accountFormError(email, password, signUp);
      setLocalError(problem);
      if (problem !== '') return;
      (signUp ? onSignUp : onSignIn)(email, password);
      setPassword('');
    };
    const shown = localError !== '' ? localError : error;
    const submitText = busy ? (signUp ? 'Creating…' : 'Signing in…') : signUp ? 'Create account' : 'Sign in';
    body = (
      <>
        <div className="settings-row">
          <span>Status</span>
          <span className="settings-value">
            <span className="status-dot" /> Signed out
          </span>
        </div>
        <form className="account-form" noValidate onSubmit={submit}>
          <label className="settings-row">
            <span>Email</span>
            {/* A text field: an e-mail field would drop the blanks around the address, and the
                address is sent as typed. */}
            <input
              type="text"
              inputMode="email"
              autoComplete="username"
              value={email}
              onChange={(event) => {
                setEmail(event.target.value);
                setLocalError('');
              }}
            />
          </label>
          <label className="settings-row">
            <span>Password</span>
            <input
              type="password"
              autoComplete={signUp ? 'new-password' : 'current-password'}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </label>
          {shown !== '' && (
            <p className="notice error" role="alert">
              {shown}
            </p>
          )}
          <button type="submit" className="install-button" disabled={busy || email === '' || password === ''}>
            {submitText}
          </button>
          <button
            type="button"
            className="link-button"
            onClick={() => {
              setSignUp(!signUp);
              setLocalError('');
            }}
          >
            {signUp ? 'Sign in instead' : 'Create an account'}
          </button>
        </form>
      </>
    );
  }
  return (
    <div className="account-section">
      <h2 className="settings-group">Account</h2>
      {body}
    </div>
  );
}
