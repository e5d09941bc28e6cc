// The account form's own checks, made before anything is sent.

export const minimumPasswordLength = 6;

/// No blanks, one at sign with something before it, and after it something, a dot and something.
export function isCompleteAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

/// The local error for what the form holds, or empty when it may be sent.
export function accountFormError(email: string, password: string, signUp: boolean): string {
  if (!isCompleteAddress(email.trim())) return 'Enter a complete email address.';
  // Characters, not UTF-16 units: a character outside the basic plane counts once.
  if (signUp && [...password].length < minimumPasswordLength) return `Use at least ${minimumPasswordLength} characters.`;
  return '';
}
